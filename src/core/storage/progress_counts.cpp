// The progress counts: what is due, what is new and what was reviewed today.
// Days are UTC days as SQLite's date() gives them, compared as text with
// stored times, unless a frame gives the learner's day.
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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

// The counting queries of one deck, as text.
struct DeckCountQueries {
    // The due count; or, with `due_less_held`, the ids of the due cards,
    // counted here less the held ones of a deck that has the file to itself.
    std::string due;
    bool due_less_held = false;
    // The reviews of today and the cards first reviewed today, in one pass
    // over today's reviews.
    std::string today;
    std::string fresh_up_to;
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

// The counts of a deck under its plan: walking the deck's cards (small
// decks), walking a file-wide index and checking the deck (large ones), or
// over the deck's id range (?3 to ?4), checked in the index walked rather
// than walked itself, with ?1 bound but unused. `cut` is what makes a
// reviewed card due, `holds` whether held cards are left out (at the time
// ?6), and `today` is what makes a review today's.
DeckCountQueries count_queries(DeckPlan::Kind kind, std::string_view cut, bool holds,
                               std::string_view today) {
    const auto text = [](std::initializer_list<std::string_view> parts) {
        std::string out;
        for (auto part : parts) out += part;
        return out;
    };
    const std::string held = holds ? not_held("s.card_id", 6) : std::string();
    switch (kind) {
        case DeckPlan::Small:
            return {
                text({"SELECT COUNT(*) FROM cards c CROSS JOIN card_state s ON s.card_id = c.id "
                      "WHERE c.deck_id = ?1 AND s.reps > 0 AND ",
                      cut, held}),
                false,
                text({"SELECT COUNT(*), " KESTRUNE_FIRST_OF_ITS_CARD
                      " FROM cards c CROSS JOIN review_log r ON r.card_id = c.id "
                      "WHERE c.deck_id = ?1 AND ",
                      today}),
                text({"SELECT COUNT(*) FROM (SELECT 1 FROM cards c CROSS JOIN card_state s ON "
                      "s.card_id = c.id WHERE c.deck_id = ?1 AND s.reps = 0",
                      held, " LIMIT ?2)"}),
            };
        case DeckPlan::Large:
            return {
                text({"SELECT COUNT(*) FROM card_state s CROSS JOIN cards c ON c.id = s.card_id "
                      "WHERE s.reps > 0 AND ",
                      cut, " AND c.deck_id = ?1", held}),
                false,
                text({"SELECT COUNT(*), " KESTRUNE_FIRST_OF_ITS_CARD
                      " FROM review_log r CROSS JOIN cards c INDEXED BY idx_cards_deck_id "
                      "ON c.deck_id = ?1 AND c.id = r.card_id WHERE ",
                      today}),
                text({"SELECT COUNT(*) FROM (SELECT 1 FROM card_state s CROSS JOIN cards c "
                      "ON c.id = s.card_id WHERE s.reps = 0 AND c.deck_id = ?1",
                      held, " LIMIT ?2)"}),
            };
        case DeckPlan::Span:
            return {
                text({holds ? "SELECT s.card_id" : "SELECT COUNT(*)",
                      " FROM card_state s WHERE s.reps > 0 AND ", cut,
                      " AND +s.card_id BETWEEN ?3 AND ?4"}),
                holds,
                text({"SELECT COUNT(*), " KESTRUNE_FIRST_OF_ITS_CARD " FROM review_log r WHERE ",
                      today, " AND r.card_id BETWEEN ?3 AND ?4"}),
                text({"SELECT COUNT(*) FROM (SELECT 1 FROM card_state s WHERE s.reps = 0 "
                      "AND s.card_id BETWEEN ?3 AND ?4",
                      held, " LIMIT ?2)"}),
            };
    }
    return {};
}

#undef KESTRUNE_FIRST_OF_ITS_CARD

// A review of the UTC day of now (?9).
constexpr std::string_view kReviewedToday = "date(r.reviewed_at) = date(?9)";

// The plain counts, at or before now (?9) and on its UTC day; built once.
const DeckCountQueries& counts_for(const DeckPlan& plan) {
    static const DeckCountQueries small =
        count_queries(DeckPlan::Small, "s.due <= ?9", false, kReviewedToday);
    static const DeckCountQueries large =
        count_queries(DeckPlan::Large, "s.due <= ?9", false, kReviewedToday);
    static const DeckCountQueries span =
        count_queries(DeckPlan::Span, "s.due <= ?9", false, kReviewedToday);
    switch (plan.kind) {
        case DeckPlan::Small:
            return small;
        case DeckPlan::Large:
            return large;
        case DeckPlan::Span:
            return span;
    }
    return large;
}

// The same counts under a frame: the due cut is ?5 (the day's end, strictly
// before; else now, at or before), held cards are left out at the time ?6,
// and the learner's day is the range ?7 to ?8 of review times, read through
// the day index over the UTC days it touches.
DeckCountQueries framed_counts(const DeckPlan& plan, const DayFrame& frame) {
    return count_queries(plan.kind, frame.day ? "s.due < ?5" : "s.due <= ?5", frame.holds,
                         frame.day ? "date(r.reviewed_at) BETWEEN date(?7) AND date(?8) AND "
                                     "r.reviewed_at >= ?7 AND r.reviewed_at < ?8"
                                   : kReviewedToday);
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
        if (!queries().due_less_held) return single_count(queries().due);
        KESTRUNE_ASSIGN(const auto held, held_ids_between(*conn_, plan_.lo, plan_.hi, now_text_));
        KESTRUNE_ASSIGN(auto stmt, prepare(queries().due));
        std::int64_t n = 0;
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) return n;
            KESTRUNE_ASSIGN(const auto id, stmt.integer(0));
            if (!std::binary_search(held.begin(), held.end(), id)) ++n;
        }
    }

    Result<TodayCounts> today() {
        KESTRUNE_ASSIGN(auto stmt, prepare(queries().today));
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
        KESTRUNE_ASSIGN(auto stmt, prepare(queries().fresh_up_to));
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

    const DeckCountQueries& queries() const { return framed_ ? *framed_ : q_; }

    Result<std::int64_t> single_count(std::string_view sql) {
        KESTRUNE_ASSIGN(auto stmt, prepare(sql));
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return 0;
        return stmt.integer(0);
    }

    Result<sql::Statement> prepare(std::string_view sql) {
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
    std::optional<DeckCountQueries> framed_;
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
