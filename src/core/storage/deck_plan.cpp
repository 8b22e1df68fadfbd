#include "storage/deck_plan.hpp"

namespace kestrune {

Result<DeckPlan> plan_for(sql::Connection& conn, std::int64_t deck_id) {
    // Three probes of the deck index tell whether another deck has cards;
    // only if none has are the ids counted, from the smallest index of the
    // file, which then holds just this deck.
    KESTRUNE_ASSIGN(auto span, conn.prepare("SELECT CASE WHEN EXISTS (SELECT 1 FROM cards WHERE "
                                            "deck_id < ?1) OR EXISTS (SELECT 1 FROM cards WHERE "
                                            "deck_id > ?1) OR EXISTS (SELECT 1 FROM cards WHERE "
                                            "deck_id IS NULL) THEN 0 ELSE (SELECT MAX(id) FROM "
                                            "cards) - (SELECT MIN(id) FROM cards) + 1 = "
                                            "(SELECT COUNT(*) FROM cards) END, "
                                            "(SELECT MIN(id) FROM cards), (SELECT MAX(id) FROM "
                                            "cards)"));
    KESTRUNE_TRY(span.bind(1, deck_id));
    KESTRUNE_ASSIGN(bool row, span.step());
    if (row && !span.is_null(0) && !span.is_null(1)) {
        KESTRUNE_ASSIGN(auto whole, span.integer(0));
        if (whole) {
            KESTRUNE_ASSIGN(auto lo, span.integer(1));
            KESTRUNE_ASSIGN(auto hi, span.integer(2));
            return DeckPlan{DeckPlan::Span, lo, hi};
        }
    }
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM cards "
                                            "WHERE deck_id = ?1 LIMIT ?2)"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, kSmallDeck + 1));
    KESTRUNE_ASSIGN(row, stmt.step());
    if (!row) return DeckPlan{};
    KESTRUNE_ASSIGN(auto n, stmt.integer(0));
    return DeckPlan{n > kSmallDeck ? DeckPlan::Large : DeckPlan::Small};
}
}  // namespace kestrune
