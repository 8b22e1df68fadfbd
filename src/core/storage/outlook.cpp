// What lies ahead for a deck: when its next review falls due and how many
// never-reviewed cards are left.
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

// Answers both questions from card_state joined to the deck's cards, with reps telling reviewed
// cards from new ones; MIN over no rows still yields one row, holding NULL, so a deck without
// reviewed cards gives an empty optional.
Result<std::optional<std::string>> Storage::next_due_by_deck(std::int64_t deck_id) {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT MIN(s.due) FROM card_state s "
                                              "JOIN cards c ON c.id = s.card_id "
                                              "WHERE c.deck_id = ?1 AND s.reps > 0"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<std::string>();
    return stmt.optional_text(0);
}

// The inner LIMIT stops the walk at `cap` rows: with cap 5, 12 new cards count as 5 and 3 as 3.
Result<std::int64_t> Storage::new_card_count_by_deck(std::int64_t deck_id, std::int64_t cap) {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT COUNT(*) FROM (SELECT 1 FROM card_state s "
                                              "JOIN cards c ON c.id = s.card_id "
                                              "WHERE c.deck_id = ?1 AND s.reps = 0 LIMIT ?2)"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, cap));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::int64_t{0};
    return stmt.integer(0);
}

}  // namespace kestrune
