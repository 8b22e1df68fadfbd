// How the queries of one deck find its cards. The candidate scan, the
// counts and the statistics each choose their query text by it.
#pragma once

#include <cstdint>

#include "error.hpp"
#include "storage/sqlite.hpp"

namespace kestrune {

// A deck that shares the file with others is read card by card up to this
// size (a walk of the deck costs less than a walk of an index over the whole
// file); a larger one through the file-wide indexes of what is due, new or
// reviewed today, looking up each card's deck.
inline constexpr std::int64_t kSmallDeck = 1000;

// How the queries find a deck's cards.
struct DeckPlan {
    enum Kind {
        // Walk the deck's own cards.
        Small,
        // Walk a file-wide index and look each card's deck up.
        Large,
        // Walk a file-wide index over the id range [lo, hi]: every card of
        // the file is in the deck and no id in the range is missing, so a
        // row belongs to one of the deck's cards exactly when its card id is
        // in the range. The usual case of a file holding one deck, of any size.
        Span,
    };
    Kind kind = Small;
    std::int64_t lo = 0;
    std::int64_t hi = 0;

    // Binds the range to the parameters `first` and `first + 1`.
    Result<void> bind_span(sql::Statement& stmt, int first) const {
        if (kind != Span) return {};
        KESTRUNE_TRY(stmt.bind(first, lo));
        return stmt.bind(first + 1, hi);
    }
};

// Which plan the deck's queries take, from a few probes of the card indexes.
Result<DeckPlan> plan_for(sql::Connection& conn, std::int64_t deck_id);

}  // namespace kestrune
