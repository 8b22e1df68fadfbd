// Protocol records of the card editing commands (card add, show, edit,
// delete, find) and of backup, with their constructors and JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "card.hpp"
#include "deck.hpp"
#include "error.hpp"
#include "protocol/records.hpp"
#include "review_log.hpp"

namespace kestrune {

namespace schema {
// Each id is the default of its response's schema member, so editing a string here changes the id
// that record carries.
inline constexpr std::string_view kCardAdd = "kestrune.protocol.card_add.v1";
inline constexpr std::string_view kCardShow = "kestrune.protocol.card_show.v1";
inline constexpr std::string_view kCardEdit = "kestrune.protocol.card_edit.v1";
inline constexpr std::string_view kCardDelete = "kestrune.protocol.card_delete.v1";
inline constexpr std::string_view kCardFind = "kestrune.protocol.card_find.v1";
inline constexpr std::string_view kBackup = "kestrune.protocol.backup.v1";
}  // namespace schema

// Held as an optional in CardShowResponse, so a card without a state has no object of this type
// rather than one full of zero defaults.
struct CardStateFields {
    std::string state;
    std::string due;
    double stability = 0.0;
    double difficulty = 0.0;
    std::int64_t reps = 0;
    std::int64_t lapses = 0;
    std::optional<double> retrievability;  // null before the first review
};

struct ReviewLogFields {
    std::string reviewed_at;
    std::string rating;
    std::int64_t elapsed_days = 0;
    std::int64_t scheduled_days = 0;
};

// Here id is the number. In the ProtocolCard that the add, show, edit and find records hold, id is
// text and the number is db_id.
struct CardDeletedFields {
    std::int64_t id = 0;
    std::string word;
    DeckFields deck;
    std::int64_t reviews = 0;
};

struct CardAddResponse {
    // The braces are needed: std::string's constructor from a string_view is explicit, so an =
    // initializer would not compile. The name before :: is looked up among namespaces and types
    // only, so the member called schema does not hide the namespace.
    std::string schema{schema::kCardAdd};
    ProtocolCard card;

    static CardAddResponse make(const Card& card, const Deck& deck);
};

struct CardShowResponse {
    std::string schema{schema::kCardShow};
    ProtocolCard card;
    std::string created_at;
    std::optional<CardStateFields> state;  // null for a card without a state row
    std::vector<ReviewLogFields> reviews;

    // Although state and retrievability are passed separately, the record has room for
    // retrievability only inside state, so a value given without a state has nowhere to go.
    static CardShowResponse make(const Card& card, const Deck& deck,
                                 const std::optional<CardState>& state,
                                 std::optional<double> retrievability,
                                 std::span<const ReviewLogEntry> reviews);
};

struct CardEditResponse {
    std::string schema{schema::kCardEdit};
    bool changed = false;
    ProtocolCard card;

    // Only one version of the card is passed, so changed cannot be worked out here; the caller has
    // to compare and say.
    static CardEditResponse make(const Card& card, const Deck& deck, bool changed);
};

struct CardDeleteResponse {
    std::string schema{schema::kCardDelete};
    CardDeletedFields deleted;

    static CardDeleteResponse make(const Card& card, const Deck& deck, std::int64_t reviews);
};

struct CardFindResponse {
    std::string schema{schema::kCardFind};
    std::string query;
    std::optional<DeckFields> deck;  // the --deck scope; null for all decks
    std::vector<ProtocolCard> cards;
    // There is no parameter for this in make, unlike CardListResponse::make, where the caller
    // supplies the total.
    std::int64_t total = 0;

    // `decks` holds the deck of every card.
    static CardFindResponse make(std::string_view query, const std::optional<Deck>& scope,
                                 std::span<const Card> cards, std::span<const Deck> decks);
};

struct BackupResponse {
    std::string schema{schema::kBackup};
    std::string path;
    std::int64_t bytes = 0;

    static BackupResponse make(std::string path, std::int64_t bytes);
};

// These return the JSON value, while nlohmann's own hook takes the target as its first argument.
// Where json_writer.hpp is included too, its to_json template fits the same calls; a plain
// function beats a template on an equal match, so these overloads are chosen.
nlohmann::ordered_json to_json(const CardStateFields& v);
nlohmann::ordered_json to_json(const ReviewLogFields& v);
nlohmann::ordered_json to_json(const CardDeletedFields& v);
nlohmann::ordered_json to_json(const CardAddResponse& v);
nlohmann::ordered_json to_json(const CardShowResponse& v);
nlohmann::ordered_json to_json(const CardEditResponse& v);
nlohmann::ordered_json to_json(const CardDeleteResponse& v);
nlohmann::ordered_json to_json(const CardFindResponse& v);
nlohmann::ordered_json to_json(const BackupResponse& v);

// Compact text; a Json error for text that is not valid UTF-8.
Result<std::string> serialize(const CardAddResponse& v);
// The same ranking puts these ahead of the serialize template in json_writer.hpp, although the
// records have the schema member it asks for.
Result<std::string> serialize(const CardShowResponse& v);
Result<std::string> serialize(const CardEditResponse& v);
Result<std::string> serialize(const CardDeleteResponse& v);
Result<std::string> serialize(const CardFindResponse& v);
Result<std::string> serialize(const BackupResponse& v);

}  // namespace kestrune
