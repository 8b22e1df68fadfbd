// Card ids by a conjunction of simple conditions, as word-mining tools search
// for notes. Each condition's value is bound as a parameter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.hpp"
#include "timestamp.hpp"

namespace kestrune {

namespace sql {
class Connection;
}

struct CardCondition {
    enum class Kind {
        Text,     // the word or a meaning's definition contains value (ASCII case-insensitive)
        Word,     // the whole word matches value: ASCII case-insensitive, '*' any run, '_' one char
        Meaning,  // the first definition matches, as Word
        Deck,     // the deck named value, or one below it ("value::…")
        DeckId,   // in the deck with id `number`
        ExactWord,     // the word is exactly value
        Tag,           // the tag value (ASCII case-insensitive) or one below it
        New,           // never reviewed
        Due,           // reviewed, due at or before the time text `value`, and not held at `now`
        Suspended,     // suspended
        CreatedSince,  // created at or after the time text `value`
        Ids,           // the card ids listed in `ids`
        None,          // matches nothing (a field the note type does not have)
    };
    Kind kind = Kind::Text;
    std::string value;
    std::int64_t number = 0;
    std::vector<std::int64_t> ids;
};

// Ids of the cards meeting every condition, ascending.
Result<std::vector<std::int64_t>> find_card_ids_on(sql::Connection& conn,
                                                   const std::vector<CardCondition>& conditions,
                                                   Instant now);

// Review-log rows written in [from, to).
Result<std::int64_t> count_reviews_between_on(sql::Connection& conn, Instant from, Instant to);

}  // namespace kestrune
