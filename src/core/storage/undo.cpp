/*
 * Saves the state a rating is about to replace and puts it back on request. save_undo_on copies
 * the card's card_state row into review_undo under the id of the rating's log row;
 * undo_last_review finds the deck's newest log row, copies the saved values back and deletes both
 * rows. Each creates the table first, so neither needs the other to have run. With foreign keys
 * on, the log row must be inserted before its undo row.
 */
#include "storage/undo.hpp"

#include "storage/storage.hpp"

namespace kestrune {

namespace {

// Made on first use rather than at open, so that opening never writes. The
// columns copy card_state's; values are copied by SQL, so they come back
// exactly as they were stored.
constexpr const char* kUndoTable = R"sql(
CREATE TABLE IF NOT EXISTS review_undo (
    log_id INTEGER PRIMARY KEY REFERENCES review_log(id) ON DELETE CASCADE,
    card_id INTEGER NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
    stability REAL NOT NULL,
    difficulty REAL NOT NULL,
    due TEXT NOT NULL,
    reps INTEGER NOT NULL,
    lapses INTEGER NOT NULL,
    state TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_review_undo_card ON review_undo(card_id);
)sql";

}  // namespace

// A card with no card_state row makes the SELECT empty, so nothing is saved and a later undo of
// that rating ends in NotUndoable.
Result<void> save_undo_on(sql::Connection& conn, std::int64_t log_id, std::int64_t card_id) {
    KESTRUNE_TRY(conn.execute(kUndoTable));
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("INSERT INTO review_undo (log_id, card_id, stability, "
                                            "difficulty, due, reps, lapses, state) "
                                            "SELECT ?1, card_id, stability, difficulty, due, "
                                            "reps, lapses, state FROM card_state "
                                            "WHERE card_id = ?2"));
    KESTRUNE_TRY(stmt.bind(1, log_id));
    KESTRUNE_TRY(stmt.bind(2, card_id));
    return stmt.run();
}

Result<UndoneReview> Storage::undo_last_review(std::int64_t deck_id) {
    // Taking the write lock before the query keeps another run from adding a rating between
    // finding the newest one and removing it.
    KESTRUNE_ASSIGN(auto tx, sql::Transaction::begin(*conn_, sql::Transaction::Mode::Immediate));
    // The query below names review_undo and could not be prepared if the table did not exist yet.
    KESTRUNE_TRY(conn_->execute(kUndoTable));
    UndoneReview out;
    std::int64_t log_id = 0;
    {
        // The LEFT JOIN keeps a log row that has no saved state. If row 8 has none and row 7 has
        // one, the result is row 8 with a last column of 0; an inner join would pick row 7 and
        // undo the wrong rating.
        KESTRUNE_ASSIGN(auto last,
                        conn_->prepare("SELECT l.id, l.card_id, l.rating, l.reviewed_at, "
                                       "u.log_id IS NOT NULL FROM review_log l "
                                       "JOIN cards c ON c.id = l.card_id "
                                       "LEFT JOIN review_undo u ON u.log_id = l.id "
                                       "WHERE c.deck_id = ?1 ORDER BY l.id DESC LIMIT 1"));
        KESTRUNE_TRY(last.bind(1, deck_id));
        KESTRUNE_ASSIGN(bool row, last.step());
        if (!row) {
            out.outcome = UndoneReview::Outcome::NothingToUndo;
            return out;
        }
        KESTRUNE_ASSIGN(log_id, last.integer(0));
        KESTRUNE_ASSIGN(out.card_id, last.integer(1));
        KESTRUNE_ASSIGN(auto rating, last.integer(2));
        out.rating = Rating(static_cast<Rating::Value>(rating));
        KESTRUNE_ASSIGN(out.reviewed_at, last.text(3));
        KESTRUNE_ASSIGN(auto undoable, last.integer(4));
        if (!undoable) {
            out.outcome = UndoneReview::Outcome::NotUndoable;
            return out;
        }
    }
    // This must run before the deletes: with the undo row gone the subquery yields NULLs, which
    // card_state's NOT NULL columns refuse. Deleting the log row first would also cascade to the
    // undo row.
    KESTRUNE_ASSIGN(auto restore,
                    conn_->prepare("UPDATE card_state SET (stability, difficulty, due, reps, "
                                   "lapses, state) = (SELECT stability, difficulty, due, reps, "
                                   "lapses, state FROM review_undo WHERE log_id = ?1) "
                                   "WHERE card_id = ?2"));
    KESTRUNE_TRY(restore.bind(1, log_id));
    KESTRUNE_TRY(restore.bind(2, out.card_id));
    KESTRUNE_TRY(restore.run());
    KESTRUNE_ASSIGN(auto forget, conn_->prepare("DELETE FROM review_undo WHERE log_id = ?1"));
    KESTRUNE_TRY(forget.bind(1, log_id));
    KESTRUNE_TRY(forget.run());
    // With this row gone the deck's previous rating is the newest, so repeated calls step back one
    // rating at a time.
    KESTRUNE_ASSIGN(auto remove, conn_->prepare("DELETE FROM review_log WHERE id = ?1"));
    KESTRUNE_TRY(remove.bind(1, log_id));
    KESTRUNE_TRY(remove.run());
    // The card is shown again, as it was before it was rated.
    KESTRUNE_TRY(set_current_card_id(out.card_id));
    KESTRUNE_TRY(tx.commit());
    return out;
}

}  // namespace kestrune
