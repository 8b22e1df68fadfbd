// A card's review state: reading it, and writing a rating's new state with
// its log row. Times are bound in the text form they are stored in.
#include <fmt/format.h>

#include <limits>

#include "storage/cards.hpp"
#include "storage/sqlite.hpp"
#include "storage/state_rows.hpp"
#include "storage/storage.hpp"
#include "storage/undo.hpp"

namespace kestrune {

Result<std::int32_t> int32_column(const sql::Statement& row, int column) {
    KESTRUNE_ASSIGN(auto v, row.integer(column));
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(
            Error::db(fmt::format("Integer {} out of range at index {}", v, column)));
    return static_cast<std::int32_t>(v);
}

// card_id, stability, difficulty, due, reps, lapses, state from `first`.
Result<CardState> state_from_row(const sql::Statement& row, int first) {
    CardState s;
    KESTRUNE_ASSIGN(s.card_id, row.integer(first));
    KESTRUNE_ASSIGN(s.stability, row.real(first + 1));
    KESTRUNE_ASSIGN(s.difficulty, row.real(first + 2));
    KESTRUNE_ASSIGN(s.due, row.text(first + 3));
    KESTRUNE_ASSIGN(s.reps, int32_column(row, first + 4));
    KESTRUNE_ASSIGN(s.lapses, int32_column(row, first + 5));
    KESTRUNE_ASSIGN(auto state_text, row.text(first + 6));
    // An unknown state name is read as new rather than failing the read.
    s.state = ReviewState::from_str(state_text).value_or(ReviewState::New);
    return s;
}

Result<std::optional<CardState>> Storage::get_card_state(std::int64_t card_id) {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT card_id, stability, difficulty, due, reps, "
                                              "lapses, state FROM card_state WHERE card_id = ?1"));
    KESTRUNE_TRY(stmt.bind(1, card_id));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<CardState>();
    KESTRUNE_ASSIGN(auto state, state_from_row(stmt, 0));
    return std::optional<CardState>(std::move(state));
}

// The new state and its log row are written in one transaction, so a card can
// never advance without its log row (which would skew elapsed days and stats).
// The transaction takes the write lock at once and so waits for other writers.
Result<void> Storage::record_review(const ScheduledReview& review) {
    KESTRUNE_ASSIGN(auto tx, sql::Transaction::begin(*conn_, sql::Transaction::Mode::Immediate));
    {
        KESTRUNE_ASSIGN(
            auto insert,
            conn_->prepare("INSERT INTO review_log (card_id, rating, reviewed_at, "
                           "elapsed_days, scheduled_days) VALUES (?1, ?2, ?3, ?4, ?5)"));
        KESTRUNE_TRY(insert.bind(1, review.card_id));
        KESTRUNE_TRY(insert.bind(2, std::int64_t{static_cast<int>(review.rating.value)}));
        KESTRUNE_TRY(insert.bind(3, std::string_view(review.reviewed_at)));
        KESTRUNE_TRY(insert.bind(4, review.elapsed_days));
        KESTRUNE_TRY(insert.bind(5, review.scheduled_days));
        KESTRUNE_TRY(insert.run());
    }
    // The state as it was, so that this rating can be taken back exactly.
    KESTRUNE_TRY(save_undo_on(*conn_, conn_->last_insert_rowid(), review.card_id));
    {
        KESTRUNE_ASSIGN(auto update,
                        conn_->prepare("UPDATE card_state SET stability = ?1, difficulty = ?2, "
                                       "due = ?3, reps = reps + 1, lapses = lapses + ?4, "
                                       "state = ?5 WHERE card_id = ?6"));
        KESTRUNE_TRY(update.bind(1, review.stability));
        KESTRUNE_TRY(update.bind(2, review.difficulty));
        KESTRUNE_TRY(update.bind(3, std::string_view(review.due)));
        KESTRUNE_TRY(update.bind(4, std::int64_t{review.rating == Rating::Again ? 1 : 0}));
        KESTRUNE_TRY(update.bind(5, review.state.text()));
        KESTRUNE_TRY(update.bind(6, review.card_id));
        KESTRUNE_TRY(update.run());
    }
    return tx.commit();
}

Result<std::optional<std::string>> Storage::last_reviewed_at(std::int64_t card_id) {
    KESTRUNE_ASSIGN(auto stmt,
                    conn_->prepare("SELECT MAX(reviewed_at) FROM review_log WHERE card_id = ?1"));
    KESTRUNE_TRY(stmt.bind(1, card_id));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<std::string>();
    return stmt.optional_text(0);
}

Result<std::optional<Card>> Storage::get_current_card_in_deck(std::int64_t deck_id) {
    KESTRUNE_ASSIGN(auto id, get_current_card_id());
    if (!id) return std::optional<Card>();
    KESTRUNE_ASSIGN(auto card, get_card_by_id(*id));
    if (!card || card->deck_id != deck_id) return std::optional<Card>();
    return card;
}

// Every card of the deck (or of every deck) with its state and last review,
// by card id: the pool a session limited to tags chooses from.
Result<std::vector<CardWithState>> Storage::list_cards_with_state_filtered(
    std::optional<std::int64_t> deck_id) {
    KESTRUNE_ASSIGN(
        auto stmt,
        conn_->prepare(
            "SELECT c.id, c.deck_id, c.word, c.language, c.meanings, c.pronunciations, c.tags, "
            "c.source_name, c.source_license, c.created_at, s.card_id, s.stability, "
            "s.difficulty, s.due, s.reps, s.lapses, s.state, "
            "(SELECT MAX(reviewed_at) FROM review_log r WHERE r.card_id = c.id) AS "
            "last_reviewed_at FROM cards c JOIN card_state s ON s.card_id = c.id "
            "WHERE (?1 IS NULL OR c.deck_id = ?1) ORDER BY c.id"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    std::vector<CardWithState> out;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        CardWithState item;
        KESTRUNE_ASSIGN(item.card, card_from_row(stmt, 0));
        KESTRUNE_ASSIGN(item.state, state_from_row(stmt, 10));
        KESTRUNE_ASSIGN(item.last_reviewed_at, stmt.optional_text(17));
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace kestrune
