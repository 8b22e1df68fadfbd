// The progress counts: what is due, what is new and what was reviewed today.
// Days are UTC days as SQLite's date() gives them, compared as text with
// stored times, unless a frame gives the learner's day.
#include <algorithm>
#include <limits>

#include "storage/card_holds.hpp"
#include "storage/deck_plan.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace {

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

}  // namespace kestrune
