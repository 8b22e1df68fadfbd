/*
 * Builds response records from cards, decks and reviews and turns them into compact JSON text. A
 * make function copies the values into a record, a to_json overload lays out its keys, and
 * serialize passes the record to dump_compact, which runs that overload and turns a JSON exception
 * into an Error. Nested records go through their own to_json. Keys come out in the order they are
 * assigned, because ordered_json keeps insertion order.
 */
#include "protocol/card_records.hpp"

#include <cmath>

#include "protocol/json_writer.hpp"
#include "protocol/presentation.hpp"

namespace kestrune {

using nlohmann::ordered_json;

namespace {

// Absent, NaN and infinite values all come out as null, since JSON has no way to write the last
// two.
ordered_json number_or_null(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json number(double v) {
    return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
}

// The overload of to_json is picked by T. Both the conversion and the dump sit inside the try:
// dump in its default mode throws on invalid UTF-8, so such text fails the call here, whereas the
// file writers replace the bad bytes.
template <class T>
Result<std::string> dump_compact(const T& record) {
    try {
        return to_json(record).dump();
    } catch (const nlohmann::json::exception& e) {
        std::string_view what = e.what();
        // The library starts its messages with a bracketed tag such as
        // "[json.exception.type_error.316] ". Cutting just past the first "] " leaves the plain
        // description, and brackets later in the message stay.
        if (auto end = what.find("] "); end != what.npos) what.remove_prefix(end + 2);
        return std::unexpected(Error::json(std::string(what)));
    }
}

// A number outside Again to Easy is given as its digits, so the reader still sees what was stored;
// review_log_csv writes "unknown" for the same case.
std::string rating_text(int rating) {
    if (rating < Rating::Again || rating > Rating::Easy) return std::to_string(rating);
    return std::string(Rating(static_cast<Rating::Value>(rating)).text());
}

}  // namespace

// Like the other make functions, this leaves schema as the new record initialises it, and to_json
// writes that value.
CardAddResponse CardAddResponse::make(const Card& card, const Deck& deck) {
    CardAddResponse r;
    r.card = protocol_card(card, deck);
    return r;
}

CardShowResponse CardShowResponse::make(const Card& card, const Deck& deck,
                                        const std::optional<CardState>& state,
                                        std::optional<double> retrievability,
                                        std::span<const ReviewLogEntry> reviews) {
    CardShowResponse r;
    r.card = protocol_card(card, deck);
    r.created_at = card.created_at;
    // Without a state the field stays unset and is written as null, and a retrievability passed in
    // is then dropped. The initialisers are positional and must follow the order of
    // CardStateFields.
    if (state)
        r.state = CardStateFields{std::string(state->state.text()),
                                  state->due,
                                  state->stability,
                                  state->difficulty,
                                  state->reps,
                                  state->lapses,
                                  retrievability};
    // Reviews keep the order in which the caller gives them.
    for (const auto& e : reviews)
        r.reviews.push_back(ReviewLogFields{e.reviewed_at, rating_text(e.rating), e.elapsed_days,
                                            e.scheduled_days});
    return r;
}

CardEditResponse CardEditResponse::make(const Card& card, const Deck& deck, bool changed) {
    CardEditResponse r;
    r.changed = changed;
    r.card = protocol_card(card, deck);
    return r;
}

CardDeleteResponse CardDeleteResponse::make(const Card& card, const Deck& deck,
                                            std::int64_t reviews) {
    CardDeleteResponse r;
    r.deleted = CardDeletedFields{card.id, card.word, deck_fields(deck), reviews};
    return r;
}

CardFindResponse CardFindResponse::make(std::string_view query, const std::optional<Deck>& scope,
                                        std::span<const Card> cards, std::span<const Deck> decks) {
    CardFindResponse r;
    r.query = std::string(query);
    if (scope) r.deck = deck_fields(*scope);
    // Pairs each card with the first deck that has its deck_id; the break stops a repeated deck
    // from listing the card twice. A card whose deck is not among decks is left out. The cards
    // keep their order.
    for (const Card& card : cards) {
        for (const Deck& deck : decks) {
            if (deck.id != card.deck_id) continue;
            r.cards.push_back(protocol_card(card, deck));
            break;
        }
    }
    // Counts the cards kept, not those passed in: three cards, one of them with an unlisted deck,
    // give 2.
    r.total = static_cast<std::int64_t>(r.cards.size());
    return r;
}

BackupResponse BackupResponse::make(std::string path, std::int64_t bytes) {
    BackupResponse r;
    r.path = std::move(path);
    r.bytes = bytes;
    return r;
}

ordered_json to_json(const CardStateFields& v) {
    ordered_json j;
    j["state"] = v.state;
    j["due"] = v.due;
    // Stability and difficulty are plain doubles, so only a non-finite value makes them null;
    // retrievability below may also be absent.
    j["stability"] = number(v.stability);
    j["difficulty"] = number(v.difficulty);
    j["reps"] = v.reps;
    j["lapses"] = v.lapses;
    j["retrievability"] = number_or_null(v.retrievability);
    return j;
}

ordered_json to_json(const ReviewLogFields& v) {
    ordered_json j;
    j["reviewed_at"] = v.reviewed_at;
    j["rating"] = v.rating;
    j["elapsed_days"] = v.elapsed_days;
    j["scheduled_days"] = v.scheduled_days;
    return j;
}

ordered_json to_json(const CardDeletedFields& v) {
    ordered_json j;
    j["id"] = v.id;
    j["word"] = v.word;
    j["deck"] = to_json(v.deck);
    j["reviews"] = v.reviews;
    return j;
}

ordered_json to_json(const CardAddResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["card"] = to_json(v.card);
    return j;
}

ordered_json to_json(const CardShowResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["card"] = to_json(v.card);
    j["created_at"] = v.created_at;
    j["state"] = v.state ? to_json(*v.state) : ordered_json(nullptr);
    // Made an array up front so that a card without reviews gives [] and not null.
    ordered_json reviews = ordered_json::array();
    for (const auto& r : v.reviews) reviews.push_back(to_json(r));
    j["reviews"] = std::move(reviews);
    return j;
}

ordered_json to_json(const CardEditResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["changed"] = v.changed;
    j["card"] = to_json(v.card);
    return j;
}

ordered_json to_json(const CardDeleteResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["deleted"] = to_json(v.deleted);
    return j;
}

ordered_json to_json(const CardFindResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["query"] = v.query;
    // Null when the search was given no deck as its scope.
    j["deck"] = v.deck ? to_json(*v.deck) : ordered_json(nullptr);
    ordered_json cards = ordered_json::array();
    for (const auto& c : v.cards) cards.push_back(to_json(c));
    j["cards"] = std::move(cards);
    j["total"] = v.total;
    return j;
}

ordered_json to_json(const BackupResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["path"] = v.path;
    j["bytes"] = v.bytes;
    return j;
}

// These plain overloads keep the dump_compact template private to this file. A new response type
// needs its own to_json and an overload here.
Result<std::string> serialize(const CardAddResponse& v) {
    return dump_compact(v);
}
Result<std::string> serialize(const CardShowResponse& v) {
    return dump_compact(v);
}
Result<std::string> serialize(const CardEditResponse& v) {
    return dump_compact(v);
}
Result<std::string> serialize(const CardDeleteResponse& v) {
    return dump_compact(v);
}
Result<std::string> serialize(const CardFindResponse& v) {
    return dump_compact(v);
}
Result<std::string> serialize(const BackupResponse& v) {
    return dump_compact(v);
}

}  // namespace kestrune
