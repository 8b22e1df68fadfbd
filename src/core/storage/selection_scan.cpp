// The candidate scan: the cards of a deck among which a selection can
// differ, read by the deck's plan, under a frame when one is given. "now" is
// always the caller's, bound in the text form times are stored in, so a due
// time compares with it exactly as with SQLite's own datetime('now').
#include "storage/selection_scan.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/card_holds.hpp"
#include "storage/deck_plan.hpp"
#include "storage/indexes.hpp"
#include "storage/sqlite.hpp"
#include "storage/state_rows.hpp"
#include "storage/storage.hpp"

namespace kestrune {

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

// What leaves held cards out of a subquery, by the column holding its card
// id (?6 the time a burial must outlast); nothing when no card is held.
std::string held_clause(bool holds, std::string_view column) {
    return holds ? not_held(column, 6) : std::string();
}

// The candidates of a deck read card by card: every reviewed card, the two
// lowest-id never-reviewed ones and one card other than ?2, held cards left
// out when `holds`.
std::string small_candidates(bool holds) {
    return fmt::format(
        "SELECT c.id, c.deck_id, s.card_id, s.stability, s.difficulty, s.due, s.reps, "
        "s.lapses, s.state, (SELECT MAX(reviewed_at) FROM review_log r "
        "WHERE r.card_id = c.id) AS last_reviewed_at FROM cards c "
        "JOIN card_state s ON s.card_id = c.id WHERE c.deck_id = ?1{} AND (s.reps > 0 "
        "OR c.id IN (SELECT n.id FROM cards n JOIN card_state ns ON ns.card_id = n.id "
        "WHERE n.deck_id = ?1 AND ns.reps = 0{} ORDER BY n.id LIMIT 2) "
        "OR c.id = (SELECT o.id FROM cards o JOIN card_state os ON os.card_id = o.id "
        "WHERE o.deck_id = ?1 AND o.id IS NOT ?2{} LIMIT 1))",
        held_clause(holds, "c.id"), held_clause(holds, "n.id"), held_clause(holds, "o.id"));
}

const std::string kAllReviewedCandidates = small_candidates(false);

// The candidates of a large deck that shares the file, due at or before ?3,
// through the file-wide indexes, held cards left out when `holds`.
//
// A plain due text that reads as an instant at or before the cut compares
// as text at or before the cut's text; any other due text is in the unusual
// index and handed to the selector to read itself. The union gives the
// cards in id order, so the state, deck and log lookups that follow walk
// their indexes forward. The deck is checked in its small card index, not
// in the table of whole cards.
std::string large_candidates(bool holds) {
    return fmt::format(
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
        held_clause(holds, "card_id"), kStateUnusual, held_clause(holds, "s.card_id"),
        held_clause(holds, "o.id"));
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
    a.with_last = with_last;
    auto c = with_last ? candidate_from_row(stmt) : candidate_state_from_row(stmt);
    if (!c) {
        // Column 0 is a state table's integer key or a picked card id: it
        // reads even when a later column of its row does not.
        a.id = stmt.integer(0).value_or(0);
        a.error = static_cast<std::int32_t>(errors.size());
        errors.push_back(std::move(c.error()));
        return a;
    }
    a.id = c->id;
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
// deck), due at or before ?3, held cards left out when `hold_time` is given
// (?6, the time a burial must outlast): by `held` in the query of the few
// other candidates, and by the held ids of the span among the due ones.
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
    const std::string due_sql =
        "SELECT card_id, ?1, card_id, stability, difficulty, due, reps, lapses, state "
        "FROM card_state INDEXED BY ix_card_state_due_choice WHERE reps > 0 AND due <= ?3 "
        "AND +card_id BETWEEN ?4 AND ?5";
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
    // The held cards of the span are left out of the due ones by id.
    std::vector<std::int64_t> held_ids;
    if (hold_time) {
        KESTRUNE_ASSIGN(held_ids, held_ids_between(conn, plan.lo, plan.hi, *hold_time));
    }
    std::vector<ReadAhead> rows;
    std::string texts;
    std::vector<Error> errors;
    for (const auto* sql : {&due_sql, &others_sql}) {
        KESTRUNE_ASSIGN(auto stmt, conn.prepare(*sql));
        KESTRUNE_TRY(stmt.bind(1, deck_id));
        KESTRUNE_TRY(stmt.bind(2, excluded));
        KESTRUNE_TRY(stmt.bind(3, due_cut));
        KESTRUNE_TRY(plan.bind_span(stmt, 4));
        const bool due = sql == &due_sql;
        if (hold_time && !due) KESTRUNE_TRY(stmt.bind(6, *hold_time));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            // Column 0 is the state table's integer key, so it always reads;
            // a held card's other columns are never read, as the query that
            // left it out never read them.
            if (due && !held_ids.empty() &&
                std::binary_search(held_ids.begin(), held_ids.end(), stmt.integer(0).value_or(0)))
                continue;
            rows.push_back(read_ahead(stmt, !due, texts, errors));
        }
    }
    // The visiting order, sorted as small keys: the records themselves are
    // several times larger.
    std::vector<std::pair<std::int64_t, std::uint32_t>> order;
    order.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        order.emplace_back(rows[i].id, static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end());
    KESTRUNE_ASSIGN(auto last, conn.prepare("SELECT reviewed_at FROM review_log WHERE card_id = ?1 "
                                            "ORDER BY reviewed_at DESC LIMIT 1"));
    const std::string_view all(texts);
    for (const auto& [id, at] : order) {
        const ReadAhead& a = rows[at];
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
            // A value that is not text fails as it would in column 9 of a
            // candidate row, where the other candidates have it.
            if (row && !last.is_null(0)) {
                KESTRUNE_ASSIGN(c.last_reviewed_at, last.text_view_as(0, 9));
            }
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
    // Built on first use, once kStateUnusual (another file's constant) is.
    static const std::string large = large_candidates(false);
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
    const std::string due_cut = frame.day ? format_utc(frame.day->end) : format_utc(frame.now);
    KESTRUNE_ASSIGN(const auto plan, plan_for(*conn_, deck_id));
    std::string sql;
    if (plan.kind == DeckPlan::Small) {
        sql = small_candidates(frame.holds);
    } else if (plan.kind == DeckPlan::Large) {
        sql = large_candidates(frame.holds);
    } else {
        const std::string hold_time = format_utc(frame.now);
        std::optional<std::string_view> holds;
        if (frame.holds) holds = hold_time;
        return scan_span(*conn_, deck_id, excluded, due_cut, plan,
                         held_clause(frame.holds, "card_id"), holds, visit);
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

}  // namespace kestrune
