// What the review log tells: a deck's reviews day by day, the log of a card
// or a deck as the card view and exports list it, and the rows the parameter
// fit reads. Days are UTC days as SQLite's date() gives them, compared as
// text with stored times, unless a day-start gives the learner's day.
#include <date/date.h>
#include <fmt/format.h>

#include "storage/deck_plan.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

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

// The day buckets of a range's reviews: what each of its plans selects, and
// how it groups them.
#define KESTRUNE_DAY_BUCKETS                                   \
    "SELECT date(r.reviewed_at) AS day, COUNT(*) AS reviews, " \
    "SUM(CASE WHEN r.rating = 1 THEN 1 ELSE 0 END) AS again, " \
    "SUM(CASE WHEN r.rating = 2 THEN 1 ELSE 0 END) AS hard, "  \
    "SUM(CASE WHEN r.rating = 3 THEN 1 ELSE 0 END) AS good, "  \
    "SUM(CASE WHEN r.rating = 4 THEN 1 ELSE 0 END) AS easy "
#define KESTRUNE_BY_DAY " GROUP BY day ORDER BY day"

Result<std::vector<DailyReviewBucket>> Storage::review_stats_by_deck_and_day_range(
    std::int64_t deck_id, std::string_view first_day, std::string_view last_day) {
    // The same query in three plans: the deck's cards first for a small deck,
    // the reviews of the range (through the day index) for a large one. The
    // large plans are used only for a range that is not a run of calendar
    // days; a week is read a day at a time (below).
    static constexpr const char* kSmall = KESTRUNE_DAY_BUCKETS
        "FROM cards c CROSS JOIN review_log r ON r.card_id = c.id "
        "WHERE c.deck_id = ?1 AND date(r.reviewed_at) >= ?2 "
        "AND date(r.reviewed_at) <= ?3" KESTRUNE_BY_DAY;
    static constexpr const char* kLarge = KESTRUNE_DAY_BUCKETS
        "FROM review_log r CROSS JOIN cards c ON c.id = r.card_id "
        "WHERE date(r.reviewed_at) >= ?2 AND date(r.reviewed_at) <= ?3 "
        "AND c.deck_id = ?1" KESTRUNE_BY_DAY;
    // Over the deck's id range, the day index holds every column read.
    static constexpr const char* kSpan = KESTRUNE_DAY_BUCKETS
        "FROM review_log r WHERE date(r.reviewed_at) >= ?2 AND date(r.reviewed_at) <= ?3 "
        "AND r.card_id BETWEEN ?4 AND ?5" KESTRUNE_BY_DAY;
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

#undef KESTRUNE_BY_DAY
#undef KESTRUNE_DAY_BUCKETS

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

namespace {

Result<std::vector<ReviewLogEntry>> review_rows(sql::Statement& stmt) {
    std::vector<ReviewLogEntry> entries;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        ReviewLogEntry e;
        KESTRUNE_ASSIGN(e.card_id, stmt.integer(0));
        KESTRUNE_ASSIGN(e.word, stmt.text(1));
        KESTRUNE_ASSIGN(e.reviewed_at, stmt.text(2));
        KESTRUNE_ASSIGN(auto rating, stmt.integer(3));
        e.rating = static_cast<int>(rating);
        KESTRUNE_ASSIGN(e.elapsed_days, stmt.integer(4));
        KESTRUNE_ASSIGN(e.scheduled_days, stmt.integer(5));
        entries.push_back(std::move(e));
    }
    return entries;
}

constexpr const char* kReviewColumns =
    "SELECT r.card_id, c.word, r.reviewed_at, r.rating, r.elapsed_days, r.scheduled_days "
    "FROM review_log r JOIN cards c ON c.id = r.card_id ";

}  // namespace

Result<std::vector<ReviewLogEntry>> Storage::review_log_for_card(std::int64_t card_id) {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(std::string(kReviewColumns) +
                                              "WHERE r.card_id = ?1 ORDER BY r.reviewed_at, r.id"));
    KESTRUNE_TRY(stmt.bind(1, card_id));
    return review_rows(stmt);
}

Result<std::vector<ReviewLogEntry>> Storage::review_log_by_deck(std::int64_t deck_id) {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(std::string(kReviewColumns) +
                                              "WHERE c.deck_id = ?1 ORDER BY r.reviewed_at, r.id"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    return review_rows(stmt);
}

Result<DeckReviewLog> Storage::fit_reviews_by_deck(std::int64_t deck_id) {
    KESTRUNE_ASSIGN(auto stmt,
                    conn_->prepare("SELECT r.card_id, r.reviewed_at, r.rating FROM review_log r "
                                   "JOIN cards c ON c.id = r.card_id WHERE c.deck_id = ?1 "
                                   "ORDER BY r.id"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    DeckReviewLog log;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        LoggedReview review;
        KESTRUNE_ASSIGN(review.card_id, stmt.integer(0));
        KESTRUNE_ASSIGN(auto when, stmt.text(1));
        KESTRUNE_ASSIGN(auto rating, stmt.integer(2));
        auto instant = parse_utc(when);
        if (!instant || rating < Rating::Again || rating > Rating::Easy) {
            ++log.unreadable;
            continue;
        }
        review.reviewed_at = *instant;
        review.rating = static_cast<Rating::Value>(rating);
        log.rows.push_back(review);
    }
    return log;
}

}  // namespace kestrune
