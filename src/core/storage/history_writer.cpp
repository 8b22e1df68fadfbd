/*
 * Reads and writes decks, review-log rows and card states through five statements that prepare()
 * compiles once on the caller's connection. Each method takes its own statement, resets it, binds
 * afresh and steps or runs it, so calls may come in any order and repeat for many cards. Nothing
 * here computes a schedule or opens a transaction: values go in as given, and grouping several
 * writes into one unit is up to the caller.
 */
#include "storage/history_writer.hpp"

#include "storage/sqlite.hpp"

namespace kestrune {

// All five members have the same type, so the order here must match the initializer in prepare();
// a swapped pair would compile and run the wrong SQL.
struct HistoryWriter::Impl {
    sql::Statement deck_by_name, reviews, insert, days, state;
};

// Defined here, where Impl is complete, because unique_ptr needs the full type to destroy it. A
// moved-from writer holds a null impl_ and must not be used for further calls.
HistoryWriter::HistoryWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HistoryWriter::HistoryWriter(HistoryWriter&&) noexcept = default;
HistoryWriter::~HistoryWriter() = default;

Result<HistoryWriter> HistoryWriter::prepare(sql::Connection& conn) {
    KESTRUNE_ASSIGN(
        auto deck_by_name,
        conn.prepare("SELECT id, name, description, created_at FROM decks WHERE name = ?1"));
    KESTRUNE_ASSIGN(auto reviews,
                    conn.prepare("SELECT id, reviewed_at, rating, elapsed_days, scheduled_days "
                                 "FROM review_log WHERE card_id = ?1 ORDER BY reviewed_at, id"));
    KESTRUNE_ASSIGN(auto insert,
                    conn.prepare("INSERT INTO review_log (card_id, rating, reviewed_at, "
                                 "elapsed_days, scheduled_days) VALUES (?1, ?2, ?3, ?4, ?5)"));
    KESTRUNE_ASSIGN(auto days, conn.prepare("UPDATE review_log SET elapsed_days = ?1, "
                                            "scheduled_days = ?2 WHERE id = ?3"));
    KESTRUNE_ASSIGN(auto state,
                    conn.prepare("UPDATE card_state SET stability = ?1, difficulty = ?2, "
                                 "due = ?3, reps = ?4, lapses = ?5, state = ?6 "
                                 "WHERE card_id = ?7"));
    return HistoryWriter(
        std::make_unique<Impl>(Impl{std::move(deck_by_name), std::move(reviews), std::move(insert),
                                    std::move(days), std::move(state)}));
}

Result<std::optional<Deck>> HistoryWriter::deck_named(std::string_view name) {
    auto& stmt = impl_->deck_by_name;
    // The lookup steps at most once and leaves the statement on its row, so the reset has to come
    // before the next bind: SQLite refuses to bind to a statement still in progress.
    stmt.reset();
    KESTRUNE_TRY(stmt.bind(1, name));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<Deck>();
    Deck d;
    // Columns count from 0 in the order of the SELECT, while bound parameters count from 1.
    KESTRUNE_ASSIGN(d.id, stmt.integer(0));
    KESTRUNE_ASSIGN(d.name, stmt.text(1));
    KESTRUNE_ASSIGN(d.description, stmt.optional_text(2));
    KESTRUNE_ASSIGN(d.created_at, stmt.text(3));
    return std::optional<Deck>(std::move(d));
}

// Reviews with equal times come in id order, so the result is the same on each call. A card
// without log rows gives an empty vector, not an error.
Result<std::vector<StoredReview>> HistoryWriter::reviews_of(std::int64_t card_id) {
    auto& stmt = impl_->reviews;
    stmt.reset();
    KESTRUNE_TRY(stmt.bind(1, card_id));
    std::vector<StoredReview> out;
    while (true) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        StoredReview r;
        KESTRUNE_ASSIGN(r.id, stmt.integer(0));
        KESTRUNE_ASSIGN(r.reviewed_at, stmt.text(1));
        KESTRUNE_ASSIGN(auto rating, stmt.integer(2));
        r.rating = static_cast<Rating::Value>(rating);
        KESTRUNE_ASSIGN(r.elapsed_days, stmt.integer(3));
        KESTRUNE_ASSIGN(r.scheduled_days, stmt.integer(4));
        out.push_back(std::move(r));
    }
    return out;
}

Result<void> HistoryWriter::add_review(const ScheduledReview& review) {
    auto& stmt = impl_->insert;
    stmt.reset();
    KESTRUNE_TRY(stmt.bind(1, review.card_id));
    KESTRUNE_TRY(stmt.bind(2, std::int64_t{static_cast<int>(review.rating.value)}));
    KESTRUNE_TRY(stmt.bind(3, std::string_view(review.reviewed_at)));
    KESTRUNE_TRY(stmt.bind(4, review.elapsed_days));
    KESTRUNE_TRY(stmt.bind(5, review.scheduled_days));
    return stmt.run();
}

Result<void> HistoryWriter::set_review_days(std::int64_t log_id, std::int64_t elapsed_days,
                                            std::int64_t scheduled_days) {
    auto& stmt = impl_->days;
    stmt.reset();
    // Parameters follow the SQL, not the argument list: log_id comes first in the call but is ?3.
    KESTRUNE_TRY(stmt.bind(1, elapsed_days));
    KESTRUNE_TRY(stmt.bind(2, scheduled_days));
    KESTRUNE_TRY(stmt.bind(3, log_id));
    return stmt.run();
}

// An UPDATE only, so a card without a state row does not gain one here.
Result<void> HistoryWriter::set_state(const CardState& state) {
    auto& stmt = impl_->state;
    stmt.reset();
    KESTRUNE_TRY(stmt.bind(1, state.stability));
    KESTRUNE_TRY(stmt.bind(2, state.difficulty));
    KESTRUNE_TRY(stmt.bind(3, std::string_view(state.due)));
    KESTRUNE_TRY(stmt.bind(4, std::int64_t{state.reps}));
    KESTRUNE_TRY(stmt.bind(5, std::int64_t{state.lapses}));
    KESTRUNE_TRY(stmt.bind(6, state.state.text()));
    KESTRUNE_TRY(stmt.bind(7, state.card_id));
    return stmt.run();
}

}  // namespace kestrune
