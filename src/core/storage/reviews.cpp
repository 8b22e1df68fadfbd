// Review state, the review log and the progress queries. Days are UTC days
// as SQLite's date() gives them, compared as text with stored times; "now" is
// always the caller's, bound in the text form times are stored in, so a due
// time compares with it exactly as with SQLite's own datetime('now').
#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "storage/card_holds.hpp"
#include "storage/cards.hpp"
#include "storage/indexes.hpp"
#include "storage/selection_scan.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "storage/undo.hpp"

namespace kestrune {

namespace {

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

// ?1 the deck (or none for every deck), ?2 now when the query reads it.
Result<std::int64_t> count(sql::Connection& conn, const char* sql,
                           std::optional<std::int64_t> deck_id, std::string_view now) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    if (stmt.parameter_count() >= 2) KESTRUNE_TRY(stmt.bind(2, now));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return 0;
    return stmt.integer(0);
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return r;
}

}  // namespace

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

namespace {

// A candidate query's row up to its state columns: card id, deck id, the
// state's card id and the state, each read with the same checks as a full
// state row.
Result<CandidateRow> candidate_state_from_row(const sql::Statement& row) {
    CandidateRow c;
    KESTRUNE_ASSIGN(c.id, row.integer(0));
    KESTRUNE_ASSIGN(c.deck_id, row.integer(1));
    // Column 2, the state's card id, is the state table's integer key: it
    // always reads, so it is not read.
    KESTRUNE_ASSIGN(c.stability, row.real(3));
    KESTRUNE_ASSIGN(c.difficulty, row.real(4));
    KESTRUNE_ASSIGN(c.due, row.text_view(5));
    KESTRUNE_ASSIGN(c.reps, int32_column(row, 6));
    KESTRUNE_ASSIGN(c.lapses, int32_column(row, 7));
    KESTRUNE_ASSIGN(auto state_text, row.text_view(8));
    // An unknown state name is read as new rather than failing the read.
    c.state = ReviewState::from_str(state_text).value_or(ReviewState::New);
    return c;
}

// The last review time, column 9 of a candidate row.
Result<void> read_last_review(const sql::Statement& row, CandidateRow& c) {
    if (!row.is_null(9)) {
        KESTRUNE_ASSIGN(c.last_reviewed_at, row.text_view(9));
    }
    return {};
}

// A candidate query's whole row: the state and the last review time.
Result<CandidateRow> candidate_from_row(const sql::Statement& row) {
    KESTRUNE_ASSIGN(auto c, candidate_state_from_row(row));
    KESTRUNE_TRY(read_last_review(row, c));
    return c;
}

Result<void> visit_rows(sql::Statement& stmt, const CandidateVisitor& visit) {
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return {};
        KESTRUNE_ASSIGN(auto candidate, candidate_from_row(stmt));
        visit(candidate);
    }
}

constexpr const char* kAllReviewedCandidates =
    "SELECT c.id, c.deck_id, s.card_id, s.stability, s.difficulty, s.due, s.reps, "
    "s.lapses, s.state, (SELECT MAX(reviewed_at) FROM review_log r "
    "WHERE r.card_id = c.id) AS last_reviewed_at FROM cards c "
    "JOIN card_state s ON s.card_id = c.id WHERE c.deck_id = ?1 AND (s.reps > 0 "
    "OR c.id IN (SELECT n.id FROM cards n JOIN card_state ns ON ns.card_id = n.id "
    "WHERE n.deck_id = ?1 AND ns.reps = 0 ORDER BY n.id LIMIT 2) "
    "OR c.id = (SELECT o.id FROM cards o JOIN card_state os ON os.card_id = o.id "
    "WHERE o.deck_id = ?1 AND o.id IS NOT ?2 LIMIT 1))";

// A deck that shares the file with others is read card by card up to this
// size (a walk of the deck costs less than a walk of an index over the whole
// file); a larger one through the file-wide indexes of what is due, new or
// reviewed today, looking up each card's deck.
constexpr std::int64_t kSmallDeck = 1000;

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

}  // namespace

Result<void> scan_all_reviewed_on(sql::Connection& conn, std::int64_t deck_id,
                                  std::optional<std::int64_t> excluded,
                                  const CandidateVisitor& visit) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(kAllReviewedCandidates));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, excluded));
    return visit_rows(stmt, visit);
}

namespace {

// A candidate read ahead of its visit: its checked values, their texts kept
// in a shared buffer, or the failure its row gave, reported when its turn
// comes so that the first faulty card in id order fails the scan, as a
// single query's rows would. Kept small: a large deck has thousands, and
// fresh memory costs more to touch than the rows cost to read.
struct ReadAhead {
    std::int64_t id = 0;
    double stability = 0.0, difficulty = 0.0;
    std::int32_t reps = 0, lapses = 0;
    ReviewState state;
    std::size_t due_at = 0, last_at = 0;
    std::uint32_t due_size = 0, last_size = 0;
    // In the list of failures, or none.
    std::int32_t error = -1;
    bool has_last = false;
    // Whether the last review time was read with the row.
    bool with_last = false;
};

ReadAhead read_ahead(const sql::Statement& stmt, bool with_last, std::string& texts,
                     std::vector<Error>& errors) {
    ReadAhead a;
    a.id = stmt.integer(0).value_or(0);
    a.with_last = with_last;
    auto c = with_last ? candidate_from_row(stmt) : candidate_state_from_row(stmt);
    if (!c) {
        a.error = static_cast<std::int32_t>(errors.size());
        errors.push_back(std::move(c.error()));
        return a;
    }
    a.stability = c->stability;
    a.difficulty = c->difficulty;
    a.reps = c->reps;
    a.lapses = c->lapses;
    a.state = c->state;
    a.due_at = texts.size();
    a.due_size = static_cast<std::uint32_t>(c->due.size());
    texts.append(c->due);
    if (c->last_reviewed_at) {
        a.has_last = true;
        a.last_at = texts.size();
        a.last_size = static_cast<std::uint32_t>(c->last_reviewed_at->size());
        texts.append(*c->last_reviewed_at);
    }
    return a;
}

// The candidates of a deck that has the file to itself, its id range bound
// to ?4 and ?5 (only checked, "+card_id": walked, it would be a walk of the
// deck), due at or before ?3, held cards left out when `held` says how
// (?6 the time a burial must outlast).
//
// A plain due text that reads as an instant at or before the cut compares
// as text at or before the cut's text; any other due text is in the unusual
// index and handed to the selector to read itself. The due cards come from
// an index that holds every state column a candidate has, so no state row
// is read for them; their ids are then sorted here, and each one's last
// review is looked up in id order, walking the log's card index forward.
// A sort of a few thousand small records in memory costs far less than
// SQLite's own sort or set of the same rows. The few other candidates
// (unusual rows, the first new cards, any card but the excluded one) are
// read in one query and take their place in the same order; a card found
// by both is visited twice, with the same values.
Result<void> scan_span(sql::Connection& conn, std::int64_t deck_id,
                       std::optional<std::int64_t> excluded, std::string_view due_cut,
                       const DeckPlan& plan, const std::string& held,
                       std::optional<std::string_view> hold_time, const CandidateVisitor& visit) {
    const std::string due_sql = fmt::format(
        "SELECT card_id, ?1, card_id, stability, difficulty, due, reps, lapses, state "
        "FROM card_state INDEXED BY ix_card_state_due_choice WHERE reps > 0 AND due <= ?3 "
        "AND +card_id BETWEEN ?4 AND ?5{}",
        held);
    const std::string others_sql = fmt::format(
        "WITH picked(id) AS ("
        "SELECT card_id FROM card_state WHERE {1}"
        " AND +card_id BETWEEN ?4 AND ?5{0} "
        "UNION SELECT id FROM (SELECT card_id AS id FROM card_state WHERE reps = 0 "
        "AND card_id BETWEEN ?4 AND ?5{0} ORDER BY card_id LIMIT 2) "
        "UNION SELECT id FROM (SELECT card_id AS id FROM card_state "
        "WHERE card_id BETWEEN ?4 AND ?5 AND card_id IS NOT ?2{0} LIMIT 1)) "
        "SELECT p.id, ?1, s.card_id, s.stability, s.difficulty, s.due, s.reps, "
        "s.lapses, s.state, (SELECT r.reviewed_at FROM review_log r "
        "WHERE r.card_id = p.id ORDER BY r.reviewed_at DESC LIMIT 1) AS last_reviewed_at "
        "FROM picked p CROSS JOIN card_state s ON s.card_id = p.id",
        held, kStateUnusual);
    // One read transaction for the whole scan: each lookup on its own would
    // take and release the file's read lock.
    KESTRUNE_ASSIGN(auto tx, sql::Transaction::begin(conn, sql::Transaction::Mode::Deferred));
    std::vector<ReadAhead> rows;
    std::string texts;
    std::vector<Error> errors;
    for (const auto* sql : {&due_sql, &others_sql}) {
        KESTRUNE_ASSIGN(auto stmt, conn.prepare(*sql));
        KESTRUNE_TRY(stmt.bind(1, deck_id));
        KESTRUNE_TRY(stmt.bind(2, excluded));
        KESTRUNE_TRY(stmt.bind(3, due_cut));
        KESTRUNE_TRY(plan.bind_span(stmt, 4));
        if (hold_time) KESTRUNE_TRY(stmt.bind(6, *hold_time));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            rows.push_back(read_ahead(stmt, sql == &others_sql, texts, errors));
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const ReadAhead& a, const ReadAhead& b) { return a.id < b.id; });
    // The last review in the column a candidate row has it in, so that a
    // value that is not text fails as it does there.
    KESTRUNE_ASSIGN(auto last,
                    conn.prepare("SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                                 "(SELECT r.reviewed_at FROM review_log r WHERE r.card_id = ?1 "
                                 "ORDER BY r.reviewed_at DESC LIMIT 1)"));
    const std::string_view all(texts);
    for (const auto& a : rows) {
        if (a.error >= 0) return std::unexpected(std::move(errors[a.error]));
        CandidateRow c;
        c.id = a.id;
        c.deck_id = deck_id;
        c.stability = a.stability;
        c.difficulty = a.difficulty;
        c.due = all.substr(a.due_at, a.due_size);
        c.reps = a.reps;
        c.lapses = a.lapses;
        c.state = a.state;
        if (a.with_last) {
            if (a.has_last) c.last_reviewed_at = all.substr(a.last_at, a.last_size);
        } else {
            last.reset();
            KESTRUNE_TRY(last.bind(1, a.id));
            KESTRUNE_ASSIGN(bool row, last.step());
            if (row) KESTRUNE_TRY(read_last_review(last, c));
        }
        visit(c);
    }
    return tx.commit();
}

}  // namespace

Result<void> Storage::scan_selection_candidates(std::int64_t deck_id,
                                                std::optional<std::int64_t> excluded, Instant now,
                                                const CandidateVisitor& visit) {
    KESTRUNE_ASSIGN(const auto plan, plan_for(*conn_, deck_id));
    if (plan.kind == DeckPlan::Small) return scan_all_reviewed_on(*conn_, deck_id, excluded, visit);
    if (plan.kind == DeckPlan::Span)
        return scan_span(*conn_, deck_id, excluded, format_utc(now), plan, std::string(),
                         std::nullopt, visit);
    // A plain due text that reads as an instant at or before now compares as
    // text at or before now's text; any other due text is in the unusual
    // index and handed to the selector to read itself. The union gives the
    // cards in id order, so the state, deck and log lookups that follow walk
    // their indexes forward. The deck is checked in its small card index,
    // not in the table of whole cards.
    static const std::string large =
        "WITH picked(id) AS ("
        "SELECT card_id FROM card_state WHERE reps > 0 AND due <= ?3 "
        "UNION SELECT card_id FROM card_state WHERE " +
        kStateUnusual +
        " UNION SELECT id FROM (SELECT s.card_id AS id FROM card_state s "
        "CROSS JOIN cards c ON c.id = s.card_id WHERE s.reps = 0 AND c.deck_id = ?1 "
        "ORDER BY s.card_id LIMIT 2) "
        "UNION SELECT id FROM (SELECT o.id AS id FROM cards o CROSS JOIN card_state os "
        "ON os.card_id = o.id WHERE o.deck_id = ?1 AND o.id IS NOT ?2 LIMIT 1)) "
        "SELECT p.id, ?1, s.card_id, s.stability, s.difficulty, s.due, s.reps, "
        "s.lapses, s.state, (SELECT r.reviewed_at FROM review_log r "
        "WHERE r.card_id = p.id ORDER BY r.reviewed_at DESC LIMIT 1) AS last_reviewed_at "
        "FROM picked p CROSS JOIN cards c INDEXED BY idx_cards_deck_id "
        "ON c.deck_id = ?1 AND c.id = p.id CROSS JOIN card_state s ON s.card_id = p.id";
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(large));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, excluded));
    KESTRUNE_TRY(stmt.bind(3, std::string_view(format_utc(now))));
    KESTRUNE_TRY(plan.bind_span(stmt, 4));
    return visit_rows(stmt, visit);
}

Result<void> Storage::scan_selection_candidates(std::int64_t deck_id,
                                                std::optional<std::int64_t> excluded,
                                                const DayFrame& frame,
                                                const CandidateVisitor& visit) {
    if (frame.plain()) return scan_selection_candidates(deck_id, excluded, frame.now, visit);
    // The queries above with every subquery leaving out held cards (?6 the
    // time a burial must outlast), and the due cut at the day's end.
    const std::string held = frame.holds ? not_held("card_id", 6) : std::string();
    const std::string held_n = frame.holds ? not_held("n.id", 6) : std::string();
    const std::string held_o = frame.holds ? not_held("o.id", 6) : std::string();
    const std::string held_c = frame.holds ? not_held("c.id", 6) : std::string();
    const std::string due_cut = frame.day ? format_utc(frame.day->end) : format_utc(frame.now);
    KESTRUNE_ASSIGN(const auto plan, plan_for(*conn_, deck_id));
    std::string sql;
    if (plan.kind == DeckPlan::Small) {
        sql = fmt::format(
            "SELECT c.id, c.deck_id, s.card_id, s.stability, s.difficulty, s.due, s.reps, "
            "s.lapses, s.state, (SELECT MAX(reviewed_at) FROM review_log r "
            "WHERE r.card_id = c.id) AS last_reviewed_at FROM cards c "
            "JOIN card_state s ON s.card_id = c.id WHERE c.deck_id = ?1{} AND (s.reps > 0 "
            "OR c.id IN (SELECT n.id FROM cards n JOIN card_state ns ON ns.card_id = n.id "
            "WHERE n.deck_id = ?1 AND ns.reps = 0{} ORDER BY n.id LIMIT 2) "
            "OR c.id = (SELECT o.id FROM cards o JOIN card_state os ON os.card_id = o.id "
            "WHERE o.deck_id = ?1 AND o.id IS NOT ?2{} LIMIT 1))",
            held_c, held_n, held_o);
    } else if (plan.kind == DeckPlan::Large) {
        sql = fmt::format(
            "WITH picked(id) AS ("
            "SELECT card_id FROM card_state WHERE reps > 0 AND due <= ?3{0} "
            "UNION SELECT card_id FROM card_state WHERE {1}{0}"
            " UNION SELECT id FROM (SELECT s.card_id AS id FROM card_state s "
            "CROSS JOIN cards c ON c.id = s.card_id WHERE s.reps = 0 AND c.deck_id = ?1{2} "
            "ORDER BY s.card_id LIMIT 2) "
            "UNION SELECT id FROM (SELECT o.id AS id FROM cards o CROSS JOIN card_state os "
            "ON os.card_id = o.id WHERE o.deck_id = ?1 AND o.id IS NOT ?2{3} LIMIT 1)) "
            "SELECT p.id, ?1, s.card_id, s.stability, s.difficulty, s.due, s.reps, "
            "s.lapses, s.state, (SELECT r.reviewed_at FROM review_log r "
            "WHERE r.card_id = p.id ORDER BY r.reviewed_at DESC LIMIT 1) AS last_reviewed_at "
            "FROM picked p CROSS JOIN cards c INDEXED BY idx_cards_deck_id "
            "ON c.deck_id = ?1 AND c.id = p.id CROSS JOIN card_state s ON s.card_id = p.id",
            held, kStateUnusual, frame.holds ? not_held("s.card_id", 6) : std::string(), held_o);
    } else {
        const std::string hold_time = format_utc(frame.now);
        std::optional<std::string_view> holds;
        if (frame.holds) holds = hold_time;
        return scan_span(*conn_, deck_id, excluded, due_cut, plan, held, holds, visit);
    }
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, excluded));
    if (plan.kind != DeckPlan::Small) {
        KESTRUNE_TRY(stmt.bind(3, std::string_view(due_cut)));
        KESTRUNE_TRY(plan.bind_span(stmt, 4));
    }
    if (frame.holds) KESTRUNE_TRY(stmt.bind(6, std::string_view(format_utc(frame.now))));
    return visit_rows(stmt, visit);
}

namespace {

// The counting queries for one deck, in two plans: walking the deck's cards
// (small decks) or walking a file-wide index and checking the deck.
struct DeckCountQueries {
    const char* due;
    // The reviews of today and the cards first reviewed today, in one pass
    // over today's reviews.
    const char* today;
    const char* fresh_up_to;
};

// Whether review r is its card's first: no review of the card sorts before
// it by time text, then by id. Exactly one review of a card passes, the one
// holding the card's earliest time (its MIN), so counting the reviews of
// today that pass counts the cards whose earliest review is today, with one
// probe of the card's time index per review and no grouping.
#define KESTRUNE_FIRST_OF_ITS_CARD                                                     \
    "COALESCE(SUM(NOT EXISTS (SELECT 1 FROM review_log m WHERE m.card_id = r.card_id " \
    "AND m.reviewed_at <= r.reviewed_at AND (m.reviewed_at < r.reviewed_at "           \
    "OR m.id < r.id))), 0)"

constexpr DeckCountQueries kSmallDeckCounts = {
    "SELECT COUNT(*) FROM cards c CROSS JOIN card_state s ON s.card_id = c.id "
    "WHERE c.deck_id = ?1 AND s.reps > 0 AND s.due <= ?9",
    "SELECT COUNT(*), " KESTRUNE_FIRST_OF_ITS_CARD
    " FROM cards c CROSS JOIN review_log r ON r.card_id = c.id "
    "WHERE c.deck_id = ?1 AND date(r.reviewed_at) = date(?9)",
    "SELECT COUNT(*) FROM (SELECT 1 FROM cards c CROSS JOIN card_state s ON s.card_id = c.id "
    "WHERE c.deck_id = ?1 AND s.reps = 0 LIMIT ?2)",
};

constexpr DeckCountQueries kLargeDeckCounts = {
    "SELECT COUNT(*) FROM card_state s CROSS JOIN cards c ON c.id = s.card_id "
    "WHERE s.reps > 0 AND s.due <= ?9 AND c.deck_id = ?1",
    "SELECT COUNT(*), " KESTRUNE_FIRST_OF_ITS_CARD
    " FROM review_log r CROSS JOIN cards c INDEXED BY idx_cards_deck_id "
    "ON c.deck_id = ?1 AND c.id = r.card_id WHERE date(r.reviewed_at) = date(?9)",
    "SELECT COUNT(*) FROM (SELECT 1 FROM card_state s CROSS JOIN cards c ON c.id = s.card_id "
    "WHERE s.reps = 0 AND c.deck_id = ?1 LIMIT ?2)",
};

// Over the deck's id range (?3 to ?4), checked in the index walked rather than
// walked itself; ?1 is bound but unused. In all three plans ?9 is now.
constexpr DeckCountQueries kSpanDeckCounts = {
    "SELECT COUNT(*) FROM card_state s WHERE s.reps > 0 AND s.due <= ?9 "
    "AND +s.card_id BETWEEN ?3 AND ?4",
    "SELECT COUNT(*), " KESTRUNE_FIRST_OF_ITS_CARD
    " FROM review_log r WHERE date(r.reviewed_at) = date(?9) "
    "AND r.card_id BETWEEN ?3 AND ?4",
    "SELECT COUNT(*) FROM (SELECT 1 FROM card_state s WHERE s.reps = 0 "
    "AND s.card_id BETWEEN ?3 AND ?4 LIMIT ?2)",
};

// The same counts under a frame, as text: the due cut is ?5 (the day's end,
// strictly before; else now, at or before), held cards are left out at the
// time ?6, and the learner's day is the range ?7 to ?8 of review times, read
// through the day index over the UTC days it touches.
struct FramedCountQueries {
    std::string due;
    std::string today;
    std::string fresh_up_to;
};

FramedCountQueries framed_counts(const DeckPlan& plan, const DayFrame& frame) {
    const DeckCountQueries& plain = plan.kind == DeckPlan::Small   ? kSmallDeckCounts
                                    : plan.kind == DeckPlan::Large ? kLargeDeckCounts
                                                                   : kSpanDeckCounts;
    const std::string cut = frame.day ? "s.due < ?5" : "s.due <= ?5";
    const std::string held = frame.holds ? not_held("s.card_id", 6) : std::string();
    FramedCountQueries q;
    switch (plan.kind) {
        case DeckPlan::Small:
            q.due =
                "SELECT COUNT(*) FROM cards c CROSS JOIN card_state s ON s.card_id = c.id "
                "WHERE c.deck_id = ?1 AND s.reps > 0 AND " +
                cut + held;
            q.fresh_up_to =
                "SELECT COUNT(*) FROM (SELECT 1 FROM cards c CROSS JOIN card_state s ON "
                "s.card_id = c.id WHERE c.deck_id = ?1 AND s.reps = 0" +
                held + " LIMIT ?2)";
            break;
        case DeckPlan::Large:
            q.due =
                "SELECT COUNT(*) FROM card_state s CROSS JOIN cards c ON c.id = s.card_id "
                "WHERE s.reps > 0 AND " +
                cut + " AND c.deck_id = ?1" + held;
            q.fresh_up_to =
                "SELECT COUNT(*) FROM (SELECT 1 FROM card_state s CROSS JOIN cards c ON c.id = "
                "s.card_id WHERE s.reps = 0 AND c.deck_id = ?1" +
                held + " LIMIT ?2)";
            break;
        case DeckPlan::Span:
            q.due = "SELECT COUNT(*) FROM card_state s WHERE s.reps > 0 AND " + cut +
                    " AND +s.card_id BETWEEN ?3 AND ?4" + held;
            q.fresh_up_to =
                "SELECT COUNT(*) FROM (SELECT 1 FROM card_state s WHERE s.reps = 0 "
                "AND s.card_id BETWEEN ?3 AND ?4" +
                held + " LIMIT ?2)";
            break;
    }
    q.today = plain.today;
    if (frame.day) {
        const std::string_view from = "date(r.reviewed_at) = date(?9)";
        const std::string to =
            "date(r.reviewed_at) BETWEEN date(?7) AND date(?8) AND r.reviewed_at >= ?7 "
            "AND r.reviewed_at < ?8";
        q.today.replace(q.today.find(from), from.size(), to);
    }
    return q;
}

#undef KESTRUNE_FIRST_OF_ITS_CARD

const DeckCountQueries& counts_for(const DeckPlan& plan) {
    switch (plan.kind) {
        case DeckPlan::Small:
            return kSmallDeckCounts;
        case DeckPlan::Large:
            return kLargeDeckCounts;
        case DeckPlan::Span:
            return kSpanDeckCounts;
    }
    return kLargeDeckCounts;
}

struct TodayCounts {
    std::int64_t reviews = 0;
    std::int64_t first_reviews = 0;
};

// The counting queries of one deck under its plan, and under a frame when
// one other than the plain one is given.
class DeckCounter {
public:
    static Result<DeckCounter> plan(sql::Connection& conn, std::int64_t deck_id, Instant now) {
        KESTRUNE_ASSIGN(auto plan, plan_for(conn, deck_id));
        return DeckCounter(conn, deck_id, plan, now);
    }
    static Result<DeckCounter> plan(sql::Connection& conn, std::int64_t deck_id,
                                    const DayFrame& frame) {
        KESTRUNE_ASSIGN(auto counter, plan(conn, deck_id, frame.now));
        if (!frame.plain()) {
            counter.framed_ = framed_counts(counter.plan_, frame);
            counter.frame_ = frame;
        }
        return counter;
    }

    Result<std::int64_t> due() {
        KESTRUNE_ASSIGN(auto stmt, prepare(framed_ ? framed_->due.c_str() : q_.due));
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return 0;
        return stmt.integer(0);
    }

    Result<TodayCounts> today() {
        KESTRUNE_ASSIGN(auto stmt, prepare(framed_ ? framed_->today.c_str() : q_.today));
        TodayCounts out;
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return out;
        KESTRUNE_ASSIGN(out.reviews, stmt.integer(0));
        KESTRUNE_ASSIGN(out.first_reviews, stmt.integer(1));
        return out;
    }

    // The never-reviewed count only ever shows capped by the allowance left,
    // so it is counted no further than that.
    Result<std::int64_t> remaining_new(std::int64_t new_limit, std::int64_t new_today) {
        const std::int64_t allowance = saturating_sub(new_limit, new_today);
        if (allowance <= 0) return allowance;
        KESTRUNE_ASSIGN(auto stmt,
                        prepare(framed_ ? framed_->fresh_up_to.c_str() : q_.fresh_up_to));
        KESTRUNE_TRY(stmt.bind(2, allowance));
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return 0;
        return stmt.integer(0);
    }

private:
    DeckCounter(sql::Connection& conn, std::int64_t deck_id, DeckPlan plan, Instant now)
        : conn_(&conn),
          deck_id_(deck_id),
          plan_(plan),
          q_(counts_for(plan)),
          now_text_(format_utc(now)) {}

    Result<sql::Statement> prepare(const char* sql) {
        KESTRUNE_ASSIGN(auto stmt, conn_->prepare(sql));
        KESTRUNE_TRY(stmt.bind(1, deck_id_));
        KESTRUNE_TRY(plan_.bind_span(stmt, 3));
        // Only the parameters the statement has are bound.
        const int n = stmt.parameter_count();
        if (n >= 9) KESTRUNE_TRY(stmt.bind(9, std::string_view(now_text_)));
        if (frame_) {
            const auto& now = now_text_;
            if (n >= 5)
                KESTRUNE_TRY(stmt.bind(
                    5, std::string_view(frame_->day ? format_utc(frame_->day->end) : now)));
            if (n >= 6 && frame_->holds) KESTRUNE_TRY(stmt.bind(6, std::string_view(now)));
            if (n >= 8 && frame_->day) {
                KESTRUNE_TRY(stmt.bind(7, std::string_view(format_utc(frame_->day->start))));
                KESTRUNE_TRY(stmt.bind(8, std::string_view(format_utc(frame_->day->end))));
            }
        }
        return stmt;
    }

    sql::Connection* conn_;
    std::optional<FramedCountQueries> framed_;
    std::optional<DayFrame> frame_;
    std::int64_t deck_id_;
    DeckPlan plan_;
    const DeckCountQueries& q_;
    std::string now_text_;
};

}  // namespace

Result<std::int64_t> Storage::new_today_remaining(std::int64_t deck_id, std::int64_t new_limit,
                                                  Instant now) {
    KESTRUNE_ASSIGN(auto counter, DeckCounter::plan(*conn_, deck_id, now));
    KESTRUNE_ASSIGN(auto today, counter.today());
    return counter.remaining_new(new_limit, today.first_reviews);
}

Result<ProgressCounts> Storage::progress_counts_filtered(std::optional<std::int64_t> deck_id,
                                                         std::int64_t new_limit, Instant now) {
    ProgressCounts counts;
    if (deck_id) {
        KESTRUNE_ASSIGN(auto counter, DeckCounter::plan(*conn_, *deck_id, now));
        KESTRUNE_ASSIGN(counts.due_count, counter.due());
        KESTRUNE_ASSIGN(auto today, counter.today());
        counts.reviewed_today = today.reviews;
        counts.new_today = today.first_reviews;
        KESTRUNE_ASSIGN(counts.new_today_remaining,
                        counter.remaining_new(new_limit, counts.new_today));
        return counts;
    }
    const std::string now_text = format_utc(now);
    KESTRUNE_ASSIGN(auto due,
                    count(*conn_,
                          "SELECT COUNT(*) FROM card_state s JOIN cards c ON c.id = s.card_id "
                          "WHERE (?1 IS NULL OR c.deck_id = ?1) AND s.reps > 0 "
                          "AND s.due <= ?2",
                          deck_id, now_text));
    KESTRUNE_ASSIGN(auto fresh,
                    count(*conn_,
                          "SELECT COUNT(*) FROM card_state s JOIN cards c ON c.id = s.card_id "
                          "WHERE (?1 IS NULL OR c.deck_id = ?1) AND s.reps = 0",
                          deck_id, now_text));
    KESTRUNE_ASSIGN(auto reviewed,
                    count(*conn_,
                          "SELECT COUNT(*) FROM review_log r JOIN cards c ON c.id = r.card_id "
                          "WHERE (?1 IS NULL OR c.deck_id = ?1) "
                          "AND date(r.reviewed_at) = date(?2)",
                          deck_id, now_text));
    KESTRUNE_ASSIGN(auto new_today,
                    count(*conn_,
                          "SELECT COUNT(*) FROM (SELECT r.card_id FROM review_log r "
                          "JOIN cards c ON c.id = r.card_id WHERE (?1 IS NULL OR c.deck_id = ?1) "
                          "GROUP BY r.card_id HAVING date(MIN(r.reviewed_at)) = date(?2))",
                          deck_id, now_text));
    counts.due_count = due;
    counts.new_today = new_today;
    counts.reviewed_today = reviewed;
    counts.new_today_remaining = std::min(fresh, saturating_sub(new_limit, new_today));
    return counts;
}

Result<ProgressCounts> Storage::progress_counts_by_deck(std::int64_t deck_id,
                                                        std::int64_t new_limit, Instant now) {
    KESTRUNE_ASSIGN(const auto frame, day_frame(now));
    return progress_counts_in(deck_id, new_limit, frame);
}

Result<ProgressCounts> Storage::progress_counts_in(std::int64_t deck_id, std::int64_t new_limit,
                                                   const DayFrame& frame) {
    ProgressCounts counts;
    KESTRUNE_ASSIGN(auto counter, DeckCounter::plan(*conn_, deck_id, frame));
    KESTRUNE_ASSIGN(counts.due_count, counter.due());
    KESTRUNE_ASSIGN(auto today, counter.today());
    counts.reviewed_today = today.reviews;
    counts.new_today = today.first_reviews;
    KESTRUNE_ASSIGN(counts.new_today_remaining, counter.remaining_new(new_limit, counts.new_today));
    return counts;
}

Result<std::int64_t> Storage::new_today_remaining_in(std::int64_t deck_id, std::int64_t new_limit,
                                                     const DayFrame& frame) {
    KESTRUNE_ASSIGN(auto counter, DeckCounter::plan(*conn_, deck_id, frame));
    KESTRUNE_ASSIGN(auto today, counter.today());
    return counter.remaining_new(new_limit, today.first_reviews);
}

namespace {

// The calendar days from `first` to `last`, both included, when both are
// valid dates in the form date() gives ("YYYY-MM-DD") and at most a year
// apart; otherwise none. date() only ever gives that form, so the days
// whose text lies between two such dates are exactly these.
std::optional<std::vector<std::string>> calendar_days(std::string_view first,
                                                      std::string_view last) {
    const auto read = [](std::string_view t) -> std::optional<date::sys_days> {
        constexpr std::string_view shape = "dddd-dd-dd";
        if (t.size() != shape.size()) return std::nullopt;
        for (std::size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? t[i] < '0' || t[i] > '9' : t[i] != shape[i]) return std::nullopt;
        const auto num = [&](std::size_t at, std::size_t len) {
            unsigned v = 0;
            for (std::size_t i = at; i < at + len; ++i) v = v * 10 + unsigned(t[i] - '0');
            return v;
        };
        const date::year_month_day day{date::year{static_cast<int>(num(0, 4))},
                                       date::month{num(5, 2)}, date::day{num(8, 2)}};
        if (!day.ok()) return std::nullopt;
        return date::sys_days(day);
    };
    const auto from = read(first), to = read(last);
    if (!from || !to || (*to - *from).count() > 366) return std::nullopt;
    std::vector<std::string> days;
    for (auto d = *from; d <= *to; d += date::days{1}) days.push_back(date::format("%F", d));
    return days;
}

// One day's reviews of the deck as the day index lists them, rating by
// rating; a rating counts as again, hard, good or easy exactly when it
// equals 1, 2, 3 or 4 as a number, as "rating = 1" compares.
Result<void> add_day(sql::Statement& stmt, DailyReviewBucket& b) {
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return {};
        ++b.reviews;
        const auto rating = stmt.real(0);
        if (!rating) continue;
        if (*rating == 1.0)
            ++b.again;
        else if (*rating == 2.0)
            ++b.hard;
        else if (*rating == 3.0)
            ++b.good;
        else if (*rating == 4.0)
            ++b.easy;
    }
}

}  // namespace

Result<std::vector<DailyReviewBucket>> Storage::review_stats_by_deck_and_day_range(
    std::int64_t deck_id, std::string_view first_day, std::string_view last_day) {
    // The same query in three plans: the deck's cards first for a small deck,
    // the reviews of the range (through the day index) for a large one. The
    // large plans are used only for a range that is not a run of calendar
    // days; a week is read a day at a time (below).
    static constexpr const char* kSmall =
        "SELECT date(r.reviewed_at) AS day, COUNT(*) AS reviews, "
        "SUM(CASE WHEN r.rating = 1 THEN 1 ELSE 0 END) AS again, "
        "SUM(CASE WHEN r.rating = 2 THEN 1 ELSE 0 END) AS hard, "
        "SUM(CASE WHEN r.rating = 3 THEN 1 ELSE 0 END) AS good, "
        "SUM(CASE WHEN r.rating = 4 THEN 1 ELSE 0 END) AS easy "
        "FROM cards c CROSS JOIN review_log r ON r.card_id = c.id "
        "WHERE c.deck_id = ?1 AND date(r.reviewed_at) >= ?2 "
        "AND date(r.reviewed_at) <= ?3 GROUP BY day ORDER BY day";
    static constexpr const char* kLarge =
        "SELECT date(r.reviewed_at) AS day, COUNT(*) AS reviews, "
        "SUM(CASE WHEN r.rating = 1 THEN 1 ELSE 0 END) AS again, "
        "SUM(CASE WHEN r.rating = 2 THEN 1 ELSE 0 END) AS hard, "
        "SUM(CASE WHEN r.rating = 3 THEN 1 ELSE 0 END) AS good, "
        "SUM(CASE WHEN r.rating = 4 THEN 1 ELSE 0 END) AS easy "
        "FROM review_log r CROSS JOIN cards c ON c.id = r.card_id "
        "WHERE date(r.reviewed_at) >= ?2 AND date(r.reviewed_at) <= ?3 "
        "AND c.deck_id = ?1 GROUP BY day ORDER BY day";
    // Over the deck's id range, the day index holds every column read.
    static constexpr const char* kSpan =
        "SELECT date(r.reviewed_at) AS day, COUNT(*) AS reviews, "
        "SUM(CASE WHEN r.rating = 1 THEN 1 ELSE 0 END) AS again, "
        "SUM(CASE WHEN r.rating = 2 THEN 1 ELSE 0 END) AS hard, "
        "SUM(CASE WHEN r.rating = 3 THEN 1 ELSE 0 END) AS good, "
        "SUM(CASE WHEN r.rating = 4 THEN 1 ELSE 0 END) AS easy "
        "FROM review_log r WHERE date(r.reviewed_at) >= ?2 AND date(r.reviewed_at) <= ?3 "
        "AND r.card_id BETWEEN ?4 AND ?5 GROUP BY day ORDER BY day";
    KESTRUNE_ASSIGN(const auto plan, plan_for(*conn_, deck_id));
    // Through the day index a day at a time, so that date() is never worked
    // out for a review: the index holds it, and equality finds the day's rows.
    const auto days =
        plan.kind == DeckPlan::Small ? std::nullopt : calendar_days(first_day, last_day);
    if (days) {
        KESTRUNE_ASSIGN(auto stmt,
                        conn_->prepare(plan.kind == DeckPlan::Span
                                           ? "SELECT r.rating FROM review_log r WHERE "
                                             "date(r.reviewed_at) = ?1 AND r.card_id BETWEEN "
                                             "?2 AND ?3"
                                           : "SELECT r.rating FROM review_log r CROSS JOIN "
                                             "cards c INDEXED BY idx_cards_deck_id ON "
                                             "c.deck_id = ?4 AND c.id = r.card_id WHERE "
                                             "date(r.reviewed_at) = ?1"));
        std::vector<DailyReviewBucket> out;
        for (const auto& day : *days) {
            stmt.reset();
            KESTRUNE_TRY(stmt.bind(1, std::string_view(day)));
            if (plan.kind == DeckPlan::Span) {
                KESTRUNE_TRY(plan.bind_span(stmt, 2));
            } else {
                KESTRUNE_TRY(stmt.bind(4, deck_id));
            }
            DailyReviewBucket b;
            b.day = day;
            KESTRUNE_TRY(add_day(stmt, b));
            if (b.reviews > 0) out.push_back(std::move(b));
        }
        return out;
    }
    const char* sql = plan.kind == DeckPlan::Small   ? kSmall
                      : plan.kind == DeckPlan::Large ? kLarge
                                                     : kSpan;
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, first_day));
    KESTRUNE_TRY(stmt.bind(3, last_day));
    KESTRUNE_TRY(plan.bind_span(stmt, 4));
    std::vector<DailyReviewBucket> out;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        DailyReviewBucket b;
        KESTRUNE_ASSIGN(b.day, stmt.text(0));
        KESTRUNE_ASSIGN(b.reviews, stmt.integer(1));
        KESTRUNE_ASSIGN(b.again, stmt.integer(2));
        KESTRUNE_ASSIGN(b.hard, stmt.integer(3));
        KESTRUNE_ASSIGN(b.good, stmt.integer(4));
        KESTRUNE_ASSIGN(b.easy, stmt.integer(5));
        out.push_back(std::move(b));
    }
    return out;
}

Result<std::optional<Storage::LearnerDayStats>> Storage::review_stats_by_learner_day(
    std::int64_t deck_id, Instant now, std::int64_t days) {
    KESTRUNE_ASSIGN(const auto start_text, get_setting("day-start"));
    if (!start_text) return std::optional<LearnerDayStats>();
    const auto minutes = parse_day_start(*start_text);
    if (!minutes)
        return std::unexpected(Error::invalid_input(
            fmt::format("invalid day-start '{}': expected HH:MM, 00:00 to 23:59", *start_text)));
    // The local date a learner's day begins on.
    const auto date_of = [&](const LearnerDay& day) {
        const auto local = zone_.local_at(day.start.time_since_epoch().count());
        return std::chrono::floor<std::chrono::days>(
            date::sys_seconds(std::chrono::seconds(local - std::int64_t{*minutes} * 60)));
    };
    // Each day read through the day index over the UTC dates it touches.
    KESTRUNE_ASSIGN(auto stmt,
                    conn_->prepare("SELECT r.rating FROM review_log r JOIN cards c ON c.id = "
                                   "r.card_id WHERE date(r.reviewed_at) BETWEEN date(?2) AND "
                                   "date(?3) AND r.reviewed_at >= ?2 AND r.reviewed_at < ?3 "
                                   "AND c.deck_id = ?1"));
    LearnerDayStats out;
    auto day = learner_day_at(now, *minutes, zone_);
    out.today = std::chrono::year_month_day(date_of(day));
    std::vector<DailyReviewBucket> newest_first;
    for (std::int64_t i = 0; i < days; ++i) {
        stmt.reset();
        KESTRUNE_TRY(stmt.bind(1, deck_id));
        KESTRUNE_TRY(stmt.bind(2, std::string_view(format_utc(day.start))));
        KESTRUNE_TRY(stmt.bind(3, std::string_view(format_utc(day.end))));
        DailyReviewBucket b;
        b.day = date::format("%F", date_of(day));
        KESTRUNE_TRY(add_day(stmt, b));
        if (b.reviews > 0) newest_first.push_back(std::move(b));
        day = learner_day_at(day.start - std::chrono::seconds(1), *minutes, zone_);
    }
    out.buckets.assign(newest_first.rbegin(), newest_first.rend());
    return std::optional<LearnerDayStats>(std::move(out));
}

}  // namespace kestrune
