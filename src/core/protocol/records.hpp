// The records of the stable JSON protocol. Each top-level response starts with
// its schema id; each record's members are declared in the order its keys are
// written. The records are plain data: filling is done by the make/from_*
// functions (presentation.cpp, responses.cpp), writing by json_writer.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "deck.hpp"
#include "scheduled_review.hpp"
#include "selector.hpp"
#include "timestamp.hpp"

namespace kestrune {

// Defined with the storage layer; the protocol only reads them.
struct ProgressCounts;
// Incomplete types are enough here because they appear only in function declarations, by reference
// or inside a span. Code that defines or calls those functions needs the full definitions from
// storage/storage.hpp.
struct DailyReviewBucket;

namespace schema {
// These ids are the default values of the schema members below, except kNext: CardResponse starts
// with kCurrent, and its filling function puts in the id it is given.
inline constexpr std::string_view kError = "kestrune.protocol.error.v1";
inline constexpr std::string_view kDecks = "kestrune.protocol.decks.v1";
inline constexpr std::string_view kDeckCreate = "kestrune.protocol.deck_create.v1";
inline constexpr std::string_view kDeckRename = "kestrune.protocol.deck_rename.v1";
inline constexpr std::string_view kDeckDelete = "kestrune.protocol.deck_delete.v1";
inline constexpr std::string_view kDeckUse = "kestrune.protocol.deck_use.v1";
inline constexpr std::string_view kCardList = "kestrune.protocol.card_list.v1";
inline constexpr std::string_view kCurrent = "kestrune.protocol.current.v1";
inline constexpr std::string_view kNext = "kestrune.protocol.next.v1";
inline constexpr std::string_view kRate = "kestrune.protocol.rate.v1";
inline constexpr std::string_view kStatus = "kestrune.protocol.status.v1";
inline constexpr std::string_view kStats = "kestrune.protocol.stats.v1";
}  // namespace schema

// --- nested records ---

struct ErrorFields {
    std::string code;
    std::string message;
};

// Like many records here, this one is filled by position from a braced list. Reordering members of
// the same type would still compile and silently swap their values.
struct DeckItem {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    bool active = false;
};

// Shared by the create and rename responses, so a member added here appears in both.
struct DeckMutationFields {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::string created_at;
};

struct DeckDeletedFields {
    std::int64_t id = 0;
    std::string name;
};

// Here id is text and db_id is the number, unlike DeckItem, whose id is the number.
struct DeckFields {
    std::string id;    // the deck's name: its stable text id
    std::string name;  // the deck label
    std::int64_t db_id = 0;
};

// The region prefix is removed from us and uk, while entries in other keep their notation
// unchanged. A present but empty us still takes precedence over uk when a pronunciation is chosen.
struct PhoneticFields {
    std::optional<std::string> us;
    std::optional<std::string> uk;
    std::vector<std::string> other;
};

struct MeaningFields {
    std::string part_of_speech;
    std::string definition;
    std::optional<std::string> example;  // the one key left out, not null, when absent
};

struct SourceFields {
    std::string name;
    std::optional<std::string> license;
};

struct ProtocolCard {
    // Deck name and word joined by a colon, so it changes when the deck is renamed.
    std::string id;
    std::int64_t db_id = 0;
    std::string term;
    std::string language;
    PhoneticFields phonetic;
    std::vector<MeaningFields> meanings;
    DeckFields deck;
    std::vector<std::string> tags;
    // Null when the card has no source. A source without a license is still written, with only its
    // license null.
    std::optional<SourceFields> source;
};

// The texts are complete lines built from the same card. The first three contain the word and its
// definitions; masked contains neither, but does keep the pronunciation when there is one.
struct DisplayFields {
    std::string plain;
    std::string compact;
    std::string status;
    std::string masked;
};

// Three counts of one type, filled by position, so their order must match the braced lists in
// CardResponse::from_selected and RateResponse::make.
struct ProgressFields {
    std::int64_t due_count = 0;
    std::int64_t new_today_remaining = 0;
    std::int64_t reviewed_today = 0;
};

struct SelectionFields {
    std::string reason;
};

// The numbers and the due text are copied from the scheduled review without rounding or
// reformatting; rating and state are the text names of their values.
struct ReviewFields {
    std::string rating;
    std::string due;
    std::int64_t elapsed_days = 0;
    std::int64_t scheduled_days = 0;
    double stability = 0.0;
    double difficulty = 0.0;
    std::string state;
};

// Pages count from 1. A page beyond the last one has has_previous true and has_next false,
// provided there are cards at all.
struct PaginationFields {
    std::int64_t page = 0;
    std::int64_t page_size = 0;
    std::int64_t total = 0;
    std::int64_t page_count = 0;
    bool has_previous = false;
    bool has_next = false;
};

// new_remaining is what is left of today's new cards, and new_today is a separate count taken from
// the same progress record.
struct TodayStatusFields {
    std::int64_t due = 0;
    std::int64_t new_remaining = 0;
    std::int64_t new_today = 0;
    std::int64_t reviewed = 0;
};

// statusline contains the compact text, preceded by the deck label, so a change to compact shows
// up in both.
struct StatusDisplayFields {
    std::string plain;
    std::string compact;
    std::string statusline;
};

// kind is "review" when cards are due or new ones remain in a deck that has cards, else "none".
// The command is filled in either way, so readers must decide by kind.
struct NextActionFields {
    std::string kind;
    std::string label;
    std::string command;
};

struct StatsRangeFields {
    std::string kind;
    std::int64_t days = 0;
};

// The rate is computed from the summed counts, not averaged over the days, and is null when the
// range has no reviews.
struct StatsSummaryFields {
    std::int64_t reviews = 0;
    std::int64_t reviewed_today = 0;
    std::optional<double> good_or_easy_rate;
};

// A day without a bucket keeps these zeros and a null rate, so the series has no gaps. reviews is
// copied from the bucket, not summed from the four rating counts.
struct DailyStatsFields {
    std::string date;
    std::int64_t reviews = 0;
    std::int64_t again = 0;
    std::int64_t hard = 0;
    std::int64_t good = 0;
    std::int64_t easy = 0;
    std::optional<double> good_or_easy_rate;
};

// --- top-level responses ---

struct ErrorResponse {
    std::string schema{schema::kError};
    ErrorFields error;

    // Both strings are taken by value and moved into the record, so a caller passing temporaries
    // pays for no copy.
    static ErrorResponse make(std::string code, std::string message);
};

struct DeckListResponse {
    std::string schema{schema::kDecks};
    std::vector<DeckItem> decks;

    // "active" marks the deck whose id equals active_deck_id, if any.
    static DeckListResponse make(std::span<const Deck> decks,
                                 std::optional<std::int64_t> active_deck_id);
};

struct DeckCreateResponse {
    std::string schema{schema::kDeckCreate};
    DeckMutationFields deck;

    static DeckCreateResponse make(const Deck& deck);
};

struct DeckRenameResponse {
    std::string schema{schema::kDeckRename};
    DeckMutationFields deck;

    // The deck as it is after renaming.
    static DeckRenameResponse make(const Deck& deck);
};

struct DeckDeleteResponse {
    std::string schema{schema::kDeckDelete};
    DeckDeletedFields deleted;

    static DeckDeleteResponse make(const Deck& deck);
};

// Unlike the other deck responses, this one puts the name and description at the top level, with
// no nested deck object.
struct DeckUseResponse {
    std::string schema{schema::kDeckUse};
    std::string name;
    std::optional<std::string> description;
    std::string message;

    static DeckUseResponse make(const Deck& deck);
};

struct CardResponse {
    // Only a default: next() and the card nested in a rating response carry kNext instead.
    std::string schema{schema::kCurrent};
    ProtocolCard card;
    DisplayFields display;
    ProgressFields progress;
    SelectionFields selection;

    static CardResponse from_selected(std::string_view schema_id, const SelectedCard& selected,
                                      const Deck& deck, const ProgressCounts& counts);
    static CardResponse current(const SelectedCard& selected, const Deck& deck,
                                const ProgressCounts& counts);
    static CardResponse next(const SelectedCard& selected, const Deck& deck,
                             const ProgressCounts& counts);
};

struct CardListResponse {
    std::string schema{schema::kCardList};
    DeckFields deck;
    std::vector<ProtocolCard> cards;
    PaginationFields pagination;

    // The caller guarantees page_size >= 1.
    static CardListResponse make(const Deck& deck, std::span<const Card> cards, std::int64_t page,
                                 std::int64_t page_size, std::int64_t total);
};

struct RateResponse {
    std::string schema{schema::kRate};
    ProtocolCard card;
    DisplayFields display;
    ProgressFields progress;
    ReviewFields review;
    // Holds a whole response with its own schema id, not just a card. CardResponse must be defined
    // above this struct, since std::optional needs a complete type.
    std::optional<CardResponse> next;  // null when no next card (or its deck) is given

    static RateResponse make(const Card& card, const Deck& deck, const ScheduledReview& review,
                             const ProgressCounts& counts,
                             const std::optional<SelectedCard>& next_card,
                             const std::optional<Deck>& next_deck);
};

struct StatusResponse {
    std::string schema{schema::kStatus};
    DeckFields deck;
    // One of "empty", "review" or "complete", tested in that order, so a deck without cards is
    // "empty" whatever its counts say.
    std::string mode;
    TodayStatusFields today;
    StatusDisplayFields display;
    NextActionFields next_action;

    static StatusResponse make(const Deck& deck, const ProgressCounts& counts,
                               std::int64_t card_count);
};

struct StatsResponse {
    std::string schema{schema::kStats};
    DeckFields deck;
    StatsRangeFields range;
    StatsSummaryFields summary;
    // Has exactly `days` entries when days is positive, else none.
    std::vector<DailyStatsFields> series;

    // One entry per UTC day, the `days` days ending with `today`, oldest first.
    static StatsResponse make(const Deck& deck, std::int64_t days,
                              std::span<const DailyReviewBucket> buckets,
                              std::chrono::year_month_day today);
};

// --- shared fillings ---

// The deck's description when it has one, else its name.
std::string deck_label(const Deck& deck);
// The single place where a deck becomes its nested record; the card, list, status and statistics
// responses all take it from here.
DeckFields deck_fields(const Deck& deck);

}  // namespace kestrune
