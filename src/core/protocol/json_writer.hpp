// Writing protocol records as compact JSON. Key order follows the records;
// absent values are null except a meaning's "example", which is left out.
// Doubles are written in their shortest round-trip form ("1.0", "0.5"), and
// non-finite ones as null (nlohmann's own rule).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "error.hpp"
#include "protocol/records.hpp"

// An absent optional value is written as null.
NLOHMANN_JSON_NAMESPACE_BEGIN
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class Json>
    static void to_json(Json& j, const std::optional<T>& v) {
        if (v) {
            j = *v;
        } else {
            j = nullptr;
        }
    }
};
NLOHMANN_JSON_NAMESPACE_END

// nlohmann's NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE, writing only, for
// ordered_json: one key per member, named and ordered as the members are.
#define KESTRUNE_JSON_RECORD(Type, ...)                                                         \
    inline void to_json(nlohmann::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) { \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                \
    }

namespace kestrune {

// The one key left out rather than written as null.
void to_json(nlohmann::ordered_json& j, const MeaningFields& v);

KESTRUNE_JSON_RECORD(ErrorFields, code, message)
KESTRUNE_JSON_RECORD(DeckItem, id, name, description, active)
KESTRUNE_JSON_RECORD(DeckMutationFields, id, name, description, created_at)
KESTRUNE_JSON_RECORD(DeckDeletedFields, id, name)
KESTRUNE_JSON_RECORD(DeckFields, id, name, db_id)
KESTRUNE_JSON_RECORD(PhoneticFields, us, uk, other)
KESTRUNE_JSON_RECORD(SourceFields, name, license)
KESTRUNE_JSON_RECORD(ProtocolCard, id, db_id, term, language, phonetic, meanings, deck, tags,
                     source)
KESTRUNE_JSON_RECORD(DisplayFields, plain, compact, status, masked)
KESTRUNE_JSON_RECORD(ProgressFields, due_count, new_today_remaining, reviewed_today)
KESTRUNE_JSON_RECORD(SelectionFields, reason)
KESTRUNE_JSON_RECORD(ReviewFields, rating, due, elapsed_days, scheduled_days, stability, difficulty,
                     state)
KESTRUNE_JSON_RECORD(PaginationFields, page, page_size, total, page_count, has_previous, has_next)
KESTRUNE_JSON_RECORD(TodayStatusFields, due, new_remaining, new_today, reviewed)
KESTRUNE_JSON_RECORD(StatusDisplayFields, plain, compact, statusline)
KESTRUNE_JSON_RECORD(NextActionFields, kind, label, command)
KESTRUNE_JSON_RECORD(StatsRangeFields, kind, days)
KESTRUNE_JSON_RECORD(StatsSummaryFields, reviews, reviewed_today, good_or_easy_rate)
KESTRUNE_JSON_RECORD(DailyStatsFields, date, reviews, again, hard, good, easy, good_or_easy_rate)

KESTRUNE_JSON_RECORD(ErrorResponse, schema, error)
KESTRUNE_JSON_RECORD(DeckListResponse, schema, decks)
KESTRUNE_JSON_RECORD(DeckCreateResponse, schema, deck)
KESTRUNE_JSON_RECORD(DeckRenameResponse, schema, deck)
KESTRUNE_JSON_RECORD(DeckDeleteResponse, schema, deleted)
KESTRUNE_JSON_RECORD(DeckUseResponse, schema, name, description, message)
KESTRUNE_JSON_RECORD(CardResponse, schema, card, display, progress, selection)
KESTRUNE_JSON_RECORD(CardListResponse, schema, deck, cards, pagination)
KESTRUNE_JSON_RECORD(RateResponse, schema, card, display, progress, review, next)
KESTRUNE_JSON_RECORD(StatusResponse, schema, deck, mode, today, display, next_action)
KESTRUNE_JSON_RECORD(StatsResponse, schema, deck, range, summary, series)

// Any record as a JSON value.
template <class Record>
nlohmann::ordered_json to_json(const Record& v) {
    return nlohmann::ordered_json(v);
}

// The compact text of a JSON value; bytes that are not valid UTF-8 are a
// Json error.
Result<std::string> dump_compact(const nlohmann::ordered_json& j);

// The compact text of a response, without a trailing newline. Text that is
// not valid UTF-8 (a deck name taken from the command line, say) cannot be
// written as JSON: the result is then a Json error.
template <class Response>
requires requires(const Response& v) {
    v.schema;
}
Result<std::string> serialize(const Response& v) {
    return dump_compact(to_json(v));
}
// Never fails: an error report must always get out, so bytes that are not
// valid UTF-8 are written as U+FFFD instead (the message may quote a value
// the user typed).
Result<std::string> serialize(const ErrorResponse& v);

}  // namespace kestrune
