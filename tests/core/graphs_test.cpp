#include "protocol/graphs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "scheduler/fsrs.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using namespace std::chrono;
using testing::exec;
using testing::word_card;

// A Tuesday, mid-day.
const Instant kNow = sys_days(2026y / March / 10) + hours(12);

struct Review {
    int card;  // index into the deck's cards
    int rating;
    Instant at;
    int scheduled_days;
};

class GraphsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Storage::open(dir.path() / "kestrune.db");
        ASSERT_TRUE(s.has_value()) << s.error().display();
        storage.emplace(std::move(*s));
        deck = add_deck("words", 8);
        other = add_deck("other", 2);
    }

    Deck add_deck(const std::string& name, int cards) {
        auto d = storage->insert_deck(name, std::nullopt);
        EXPECT_TRUE(d.has_value());
        std::vector<ImportCard> records;
        for (int i = 0; i < cards; ++i) records.push_back(word_card(name + std::to_string(i)));
        EXPECT_TRUE(storage->import_cards(d->id, records, DuplicateStrategy::Skip));
        return *d;
    }

    std::int64_t card_id(const Deck& d, int index) {
        return testing::query_int(*storage,
                                  "SELECT id FROM cards WHERE deck_id = " + std::to_string(d.id) +
                                      " ORDER BY id LIMIT 1 OFFSET " + std::to_string(index));
    }

    void log(const Deck& d, const std::vector<Review>& reviews) {
        for (const auto& r : reviews)
            exec(*storage,
                 "INSERT INTO review_log (card_id, rating, reviewed_at, scheduled_days) "
                 "VALUES (" +
                     std::to_string(card_id(d, r.card)) + ", " + std::to_string(r.rating) + ", '" +
                     format_utc(r.at) + "', " + std::to_string(r.scheduled_days) + ")");
    }

    void set_state(const Deck& d, int card, int reps, double stability, double difficulty,
                   Instant due) {
        exec(*storage,
             "UPDATE card_state SET reps = " + std::to_string(reps) +
                 ", stability = " + std::to_string(stability) +
                 ", difficulty = " + std::to_string(difficulty) + ", due = '" + format_utc(due) +
                 "', state = 'review' WHERE card_id = " + std::to_string(card_id(d, card)));
    }

    testing::TempDir dir;
    std::optional<Storage> storage;
    Deck deck, other;
    LearnerDays days;  // UTC
};

Instant at(int days_ago, int h, int m = 0, int s = 0) {
    return sys_days(floor<std::chrono::days>(kNow)) - std::chrono::days(days_ago) + hours(h) +
           minutes(m) + seconds(s);
}

// Hand-made histories around the day edges, then a long random one.
std::vector<Review> histories() {
    std::vector<Review> h = {
        // A streak across midnight: the last second of a day and the first of the next.
        {0, 3, at(3, 23, 59, 59), 1},
        {0, 3, at(2, 0, 0, 0), 3},
        {0, 1, at(1, 8), 0},  // again: forgotten
        {0, 3, at(0, 0, 0, 1), 2},
        // First rating hard leaves the card learning: its next review is not counted.
        {1, 2, at(40, 9), 1},
        {1, 3, at(39, 9), 25},
        {1, 3, at(5, 9), 30},  // mature (25 days before it)
        {1, 1, at(0, 11), 0},  // mature, forgotten
        // A gap of months.
        {2, 4, at(300, 6), 21},
        {2, 3, at(100, 6), 60},
        {2, 2, at(1, 23, 30), 40},
    };
    std::mt19937 rng(7);
    for (int card = 3; card < 8; ++card) {
        int day = 500;
        while (day > 0) {
            day -= 1 + static_cast<int>(rng() % 20);
            if (day < 2) break;  // today and yesterday hold only the hand-made cases
            h.push_back({card, 1 + static_cast<int>(rng() % 4),
                         at(day, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60)),
                         static_cast<int>(rng() % 50)});
        }
    }
    return h;
}

Day day_of(Instant t, seconds start = seconds(0)) {
    return floor<std::chrono::days>(t - start);
}

// The day boundaries the numbers are checked under: UTC days, and learner's
// days that begin before, after and on the far side of UTC midnight (a
// day-start of 04:00 in UTC, in UTC-9 and in UTC+9, where the 04:00 day
// begins at 19:00 UTC the day before and takes that next date's name).
const seconds kDayStarts[] = {hours(0), hours(4), hours(13), hours(-5)};

TEST_F(GraphsTest, CalendarCountsDaysAndStreaksAsTheHistorySays) {
    const auto h = histories();
    log(deck, h);
    log(other, {{0, 3, at(0, 5), 1}, {1, 3, at(20, 5), 1}});  // another deck's: not counted

    for (const seconds start : kDayStarts) {
        SCOPED_TRACE(start.count());
        days.start = start;
        std::map<Day, std::int64_t> per_day;
        for (const auto& r : h) ++per_day[day_of(r.at, start)];
        const Day today = day_of(kNow, start);
        for (std::int64_t n : {1, 7, 365, 600}) {
            SCOPED_TRACE(n);
            auto got = graph_calendar(*storage, deck, days, kNow, n);
            ASSERT_TRUE(got.has_value()) << got.error().display();
            ASSERT_EQ(got->series.size(), std::size_t(n));
            std::int64_t studied = 0, reviews = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                const Day d = today - std::chrono::days(n - 1 - i);
                const auto want = per_day.contains(d) ? per_day[d] : 0;
                EXPECT_EQ(got->series[std::size_t(i)].date, day_text(d));
                EXPECT_EQ(got->series[std::size_t(i)].reviews, want);
                EXPECT_EQ(got->series[std::size_t(i)].level == 0, want == 0);
                studied += want > 0;
                reviews += want;
            }
            EXPECT_EQ(got->summary.days_studied, studied);
            EXPECT_EQ(got->summary.reviews, reviews);
            // Back from today, at least the four days across midnight (UTC days
            // there); longest over all history.
            std::int64_t current = 0;
            for (Day d = today; per_day.contains(d); d -= std::chrono::days(1)) ++current;
            if (start == hours(0)) EXPECT_GE(current, 4);
            EXPECT_EQ(got->summary.current_streak, current);
            std::int64_t longest = 0, run = 0;
            for (Day d = per_day.begin()->first; d <= today; d += std::chrono::days(1)) {
                run = per_day.contains(d) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            EXPECT_EQ(got->summary.longest_streak, longest);
            // A busier day never has a lower level.
            for (const auto& a : got->series)
                for (const auto& b : got->series)
                    if (a.reviews < b.reviews) EXPECT_LE(a.level, b.level);
        }
    }
}

TEST_F(GraphsTest, CalendarStreakSurvivesATodayWithoutReviews) {
    log(deck, {{0, 3, at(1, 10), 1}, {0, 3, at(2, 10), 1}, {0, 3, at(4, 10), 1}});
    auto got = graph_calendar(*storage, deck, days, kNow, 30);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->summary.current_streak, 2);
    EXPECT_EQ(got->summary.longest_streak, 2);
    // Two days without: the streak is over.
    auto later = graph_calendar(*storage, deck, days, kNow + std::chrono::days(2), 30);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->summary.current_streak, 0);
}

TEST_F(GraphsTest, CalendarLevelsAreQuartilesOfTheStudiedDays) {
    std::vector<Review> h;
    for (int d = 0; d < 8; ++d)
        for (int k = 0; k <= d; ++k) h.push_back({0, 3, at(d, 1, k), 1});  // 1..8 a day
    log(deck, h);
    auto got = graph_calendar(*storage, deck, days, kNow, 10);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->thresholds, (std::vector<std::int64_t>{2, 4, 6}));
    std::vector<int> levels;
    for (const auto& d : got->series) levels.push_back(d.level);
    // Oldest first: two empty days, then 8, 7, ..., 1 reviews.
    EXPECT_EQ(levels, (std::vector<int>{0, 0, 4, 4, 3, 3, 2, 2, 1, 1}));
}

TEST_F(GraphsTest, ForecastCountsReviewedCardsByDueDayWithOverdueOnToday) {
    const Day today = day_of(kNow);
    set_state(deck, 0, 3, 5, 5, at(10, 8));          // long overdue
    set_state(deck, 1, 1, 5, 5, at(0, 23, 59, 59));  // later today
    set_state(deck, 2, 2, 5, 5, at(-1, 0, 0, 0));    // tomorrow's first second
    set_state(deck, 3, 2, 5, 5, at(-1, 18));         // tomorrow
    set_state(deck, 4, 2, 5, 5, at(-29, 1));         // last day of 30
    set_state(deck, 5, 2, 5, 5, at(-30, 1));         // beyond 30 days
    exec(*storage, "UPDATE card_state SET due = '2000-01-01 00:00:00' WHERE reps = 0");  // new
    set_state(other, 0, 2, 5, 5, at(0, 13));  // another deck
    auto got = graph_forecast(*storage, deck, days, kNow, 30);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    ASSERT_EQ(got->series.size(), 30u);
    EXPECT_EQ(got->series[0].date, day_text(today));
    EXPECT_EQ(got->series[0].due, 2);
    EXPECT_EQ(got->series[1].due, 2);
    EXPECT_EQ(got->series[29].due, 1);
    EXPECT_EQ(got->summary.total, 5);
    EXPECT_DOUBLE_EQ(got->summary.daily_average, 5.0 / 30.0);

    auto all = graph_forecast(*storage, std::nullopt, days, kNow, 31);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->series[0].due, 3);
    EXPECT_EQ(all->summary.total, 7);
    EXPECT_FALSE(all->deck.has_value());
}

// With a day-start of 04:00 (read through the setting, as the command does)
// a card due at 03:59 belongs to today, one due at 04:00 to tomorrow; a
// suspended card never falls due and a buried one not before tomorrow.
TEST_F(GraphsTest, ForecastFollowsTheLearnersDayAndLeavesHeldCardsOut) {
    exec(*storage, "INSERT INTO settings (key, value) VALUES ('day-start', '04:00')");
    auto learner = learner_days(*storage, kNow);
    ASSERT_TRUE(learner.has_value()) << learner.error().display();
    EXPECT_EQ(learner->start, hours(4));
    set_state(deck, 0, 2, 5, 5, at(-1, 3, 59, 59));  // today's last second
    set_state(deck, 1, 2, 5, 5, at(-1, 4));          // tomorrow's first
    set_state(deck, 2, 2, 5, 5, at(0, 3));           // yesterday's: overdue
    set_state(deck, 3, 2, 5, 5, at(-1, 12));         // suspended
    set_state(deck, 4, 2, 5, 5, at(5, 1));           // overdue, buried
    set_state(deck, 5, 2, 5, 5, at(-3, 12));         // buried, due later
    const std::int64_t suspended = card_id(deck, 3);
    const std::int64_t buried[] = {card_id(deck, 4), card_id(deck, 5)};
    ASSERT_TRUE(storage->suspend_cards({&suspended, 1}, true, kNow));
    ASSERT_TRUE(storage->bury_cards(buried, true, kNow));

    auto got = graph_forecast(*storage, deck, *learner, kNow, 5);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    std::vector<std::int64_t> due;
    for (const auto& d : got->series) due.push_back(d.due);
    EXPECT_EQ(due, (std::vector<std::int64_t>{2, 2, 0, 1, 0}));
    EXPECT_EQ(got->series[0].date, "2026-03-10");
    EXPECT_EQ(got->summary.total, 5);
    // Taken back, the suspended card counts again.
    ASSERT_TRUE(storage->suspend_cards({&suspended, 1}, false, kNow));
    auto back = graph_forecast(*storage, deck, *learner, kNow, 5);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->series[1].due, 3);
}

// The review state a card is in before each of its reviews, replayed from
// the ratings: a first rating of again or hard leaves it learning, any later
// again relearning, everything else in review.
TEST_F(GraphsTest, RetentionCountsOnlyReviewsOfCardsInReview) {
    const auto h = histories();
    log(deck, h);
    log(other, {{0, 3, at(3, 5), 30}, {0, 1, at(0, 5), 0}});

    struct Tally {
        std::int64_t reviews = 0, passed = 0;
    };
    for (const seconds start : kDayStarts) {
        SCOPED_TRACE(start.count());
        days.start = start;
        std::map<std::string, std::pair<Tally, Tally>> want;  // period -> young, mature
        const Day today = day_of(kNow, start);
        const std::pair<const char*, int> periods[] = {{"today", 0}, {"yesterday", 1}, {"7d", 6},
                                                       {"30d", 29},  {"365d", 364},    {"all", -1}};
        std::map<int, std::vector<Review>> by_card;
        for (const auto& r : h) by_card[r.card].push_back(r);
        for (auto& [card, reviews] : by_card) {
            std::stable_sort(reviews.begin(), reviews.end(),
                             [](const auto& a, const auto& b) { return a.at < b.at; });
            for (std::size_t k = 1; k < reviews.size(); ++k) {
                const auto& prev = reviews[k - 1];
                const bool in_review = prev.rating != 1 && (k >= 2 || prev.rating >= 3);
                if (!in_review) continue;
                const auto& r = reviews[k];
                const auto age = (today - day_of(r.at, start)).count();
                for (const auto& [name, back] : periods) {
                    const bool inside =
                        back < 0 ||
                        (std::string(name) == "yesterday" ? age == 1 : age >= 0 && age <= back);
                    if (!inside) continue;
                    auto& t = prev.scheduled_days >= 21 ? want[name].second : want[name].first;
                    ++t.reviews;
                    t.passed += r.rating != 1;
                }
            }
        }

        auto got = graph_retention(*storage, deck, days, kNow);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        ASSERT_EQ(got->periods.size(), 6u);
        EXPECT_EQ(got->desired_retention, 0.9);
        for (const auto& p : got->periods) {
            SCOPED_TRACE(p.period);
            const auto& [young, mature] = want[p.period];
            EXPECT_EQ(p.young.reviews, young.reviews);
            EXPECT_EQ(p.young.passed, young.passed);
            EXPECT_EQ(p.mature.reviews, mature.reviews);
            EXPECT_EQ(p.mature.passed, mature.passed);
            EXPECT_EQ(p.total.reviews, young.reviews + mature.reviews);
            if (p.total.reviews > 0)
                EXPECT_DOUBLE_EQ(*p.total.retention,
                                 double(p.total.passed) / double(p.total.reviews));
            else
                EXPECT_FALSE(p.total.retention.has_value());
        }
        if (start != hours(0)) continue;
        // The hand-made cases: today card 1 failed mature (card 0 came back from
        // an again, relearning, and is not counted); yesterday card 2 passed mature.
        EXPECT_EQ(got->periods[0].mature.reviews, 1);
        EXPECT_EQ(got->periods[0].mature.passed, 0);
        EXPECT_GE(got->periods[1].mature.passed, 1);
    }
}

TEST_F(GraphsTest, RetentionOverEveryDeckNamesTheDesiredRetentionOnlyWhenShared) {
    auto same = graph_retention(*storage, std::nullopt, days, kNow);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->desired_retention, 0.9);
    EXPECT_EQ(same->periods.back().total.reviews, 0);
    ASSERT_TRUE(storage->set_deck_retention(other.id, 0.85));
    auto mixed = graph_retention(*storage, std::nullopt, days, kNow);
    ASSERT_TRUE(mixed.has_value());
    EXPECT_FALSE(mixed->desired_retention.has_value());
    auto own = graph_retention(*storage, other, days, kNow);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->desired_retention, 0.85);
}

// The forgetting curve, written out here on its own.
double recall(double t, double s, double w20) {
    return std::pow(1.0 + (std::pow(0.9, -1.0 / w20) - 1.0) * t / s, -w20);
}

TEST_F(GraphsTest, MemoryHistogramsUseEachDecksForgettingCurve) {
    // stability, difficulty, days since the last review
    struct Card {
        double s, d, t;
    };
    const Card cards[] = {{0.5, 1.0, 0.25},   {1.0, 1.9, 1.0},    {3.0, 5.0, 10.0},
                          {40.0, 10.0, 40.0}, {2000.0, 7.7, 3.5}, {15.0, 9.99, 200.0}};
    for (int i = 0; i < 6; ++i) {
        set_state(deck, i, 2, cards[i].s, cards[i].d, kNow);
        const auto last = kNow - seconds(static_cast<std::int64_t>(cards[i].t * 86400));
        log(deck, {{i, 3, last - std::chrono::days(3), 3}, {i, 3, last, 5}});
    }
    // The other deck forgets with its own fitted decay.
    auto fitted = fsrs::default_parameters();
    fitted[20] = 0.5f;
    ASSERT_TRUE(storage->set_deck_parameters(other.id, fitted));
    set_state(other, 0, 1, 10.0, 4.0, kNow);
    log(other, {{0, 3, kNow - std::chrono::days(30), 10}});

    const double w20 = fsrs::default_parameters()[20];
    auto got = graph_memory(*storage, deck, kNow);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->cards, 6);
    const auto counts = [](const HistogramFields& h) {
        std::vector<std::int64_t> v;
        for (const auto& b : h.buckets) v.push_back(b.cards);
        return v;
    };
    EXPECT_EQ(counts(got->stability),
              (std::vector<std::int64_t>{1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(counts(got->difficulty), (std::vector<std::int64_t>{1, 1, 0, 0, 1, 0, 0, 1, 0, 2}));
    std::vector<std::int64_t> want(20, 0);
    double sum = 0;
    for (const auto& c : cards) {
        const double r = recall(c.t, c.s, w20);
        ++want[std::min(19, static_cast<int>(r * 20))];
        sum += r;
    }
    EXPECT_EQ(counts(got->retrievability), want);
    EXPECT_NEAR(*got->retrievability.mean, sum / 6, 1e-9);
    EXPECT_NEAR(*got->stability.mean, (0.5 + 1 + 3 + 40 + 2000 + 15) / 6, 1e-9);

    auto theirs = graph_memory(*storage, other, kNow);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_NEAR(*theirs->retrievability.mean, recall(30, 10, 0.5), 1e-6);
    EXPECT_NE(recall(30, 10, 0.5), recall(30, 10, w20));
    auto all = graph_memory(*storage, std::nullopt, kNow);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->cards, 7);
}

TEST_F(GraphsTest, DeckWithoutReviewsGivesEmptyCharts) {
    auto calendar = graph_calendar(*storage, deck, days, kNow, 365);
    ASSERT_TRUE(calendar.has_value());
    EXPECT_EQ(calendar->summary.reviews, 0);
    EXPECT_TRUE(calendar->thresholds.empty());
    auto forecast = graph_forecast(*storage, deck, days, kNow, 30);
    ASSERT_TRUE(forecast.has_value());
    EXPECT_EQ(forecast->summary.total, 0);
    auto memory = graph_memory(*storage, deck, kNow);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->cards, 0);
    EXPECT_FALSE(memory->stability.mean.has_value());
}

// Learner's days in a zone with daylight saving: TZ=Europe/Berlin, day-start
// 04:00, which is 03:00 UTC in winter and 02:00 UTC in summer. The day of an
// instant is worked out here from the local clock alone: the local date of
// its wall-clock time less four hours.
class GraphsInBerlinTest : public GraphsTest {
protected:
    void SetUp() override {
        GraphsTest::SetUp();
        if (const char* tz = std::getenv("TZ")) saved_tz = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        storage->set_zone(system_zone());
        exec(*storage, "INSERT INTO settings (key, value) VALUES ('day-start', '04:00')");
    }
    void TearDown() override {
        if (saved_tz)
            setenv("TZ", saved_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static Day berlin_day(Instant t) {
        const std::time_t s = static_cast<std::time_t>(t.time_since_epoch().count());
        std::tm tm{};
        localtime_r(&s, &tm);
        const auto wall = sys_days(year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday) +
                          hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
        return floor<std::chrono::days>(wall - hours(4));
    }

    LearnerDays days_at(Instant now) {
        auto d = learner_days(*storage, now);
        EXPECT_TRUE(d.has_value()) << d.error().display();
        return d.value_or(LearnerDays{});
    }

    std::optional<std::string> saved_tz;
};

Instant utc(sys_days d, int h, int m) {
    return d + hours(h) + minutes(m);
}

// Summer time ends on 2025-10-26 and begins again on 2026-03-29; today is in
// summer time, so a fixed boundary of today's 02:00 UTC would move every
// winter day by an hour.
const Instant kSummerNow = utc(2026y / April / 2, 12, 0);
const sys_days kAroundChanges[] = {2025y / October / 24, 2025y / October / 26, 2025y / October / 28,
                                   2026y / March / 26,   2026y / March / 28,   2026y / March / 29,
                                   2026y / March / 31,   2026y / April / 1,    2026y / April / 2};

// Reviews at 02:30 and 03:30 UTC on each day around the changes, of cards
// first learned (good) long before, with again now and then.
std::vector<Review> reviews_around_changes() {
    std::vector<Review> h;
    for (int card = 0; card < 4; ++card) h.push_back({card, 3, utc(2025y / July / 1, 9, 0), 30});
    int k = 0;
    for (const auto d : kAroundChanges)
        for (const int h_utc : {2, 3}) {
            h.push_back({k % 4, k % 5 == 2 ? 1 : 3, utc(d, h_utc, 30), k % 3 == 0 ? 30 : 5});
            ++k;
        }
    return h;
}

TEST_F(GraphsInBerlinTest, DaysBeginAtTheirOwnDayStartAcrossDaylightSavingChanges) {
    // The hand-read days first: winter reviews at 02:30 UTC (03:30 local)
    // belong to the day before, summer ones (04:30 local) to their date.
    EXPECT_EQ(day_text(berlin_day(utc(2026y / March / 26, 2, 30))), "2026-03-25");
    EXPECT_EQ(day_text(berlin_day(utc(2026y / March / 26, 3, 30))), "2026-03-26");
    EXPECT_EQ(day_text(berlin_day(utc(2026y / March / 29, 2, 30))), "2026-03-29");
    EXPECT_EQ(day_text(berlin_day(utc(2025y / October / 26, 2, 30))), "2025-10-25");
    EXPECT_EQ(day_text(berlin_day(utc(2025y / October / 24, 2, 30))), "2025-10-24");

    const auto h = reviews_around_changes();
    log(deck, h);
    const auto learner = days_at(kSummerNow);
    ASSERT_TRUE(learner.exact());
    std::map<Day, std::int64_t> per_day;
    for (const auto& r : h) ++per_day[berlin_day(r.at)];
    const Day today = berlin_day(kSummerNow);

    auto calendar = graph_calendar(*storage, deck, learner, kSummerNow, 365);
    ASSERT_TRUE(calendar.has_value()) << calendar.error().display();
    std::int64_t reviews = 0;
    for (std::int64_t i = 0; i < 365; ++i) {
        const Day d = today - std::chrono::days(364 - i);
        const auto want = per_day.contains(d) ? per_day[d] : 0;
        EXPECT_EQ(calendar->series[std::size_t(i)].date, day_text(d));
        EXPECT_EQ(calendar->series[std::size_t(i)].reviews, want) << day_text(d);
        reviews += want;
    }
    EXPECT_EQ(calendar->summary.reviews, reviews);
    EXPECT_EQ(calendar->summary.days_studied, std::int64_t(per_day.size()));
    // 03-31, 04-01 and today, with 03-30 empty.
    EXPECT_EQ(calendar->summary.current_streak, 3);
    // Each winter date's 02:30 review falls on the day before: 10-24 to
    // 10-28 and 03-25 to 03-29 are runs of five (of one and two with
    // today's boundary for every day).
    EXPECT_EQ(calendar->summary.longest_streak, 5);

    // Retention: the same replay of the review states as the test above.
    std::map<int, std::vector<Review>> by_card;
    for (const auto& r : h) by_card[r.card].push_back(r);
    const std::pair<const char*, int> periods[] = {{"today", 0}, {"yesterday", 1}, {"7d", 6},
                                                   {"30d", 29},  {"365d", 364},    {"all", -1}};
    std::map<std::string, std::array<std::int64_t, 4>> want;  // young, passed, mature, passed
    for (auto& [card, rs] : by_card) {
        std::stable_sort(rs.begin(), rs.end(),
                         [](const auto& a, const auto& b) { return a.at < b.at; });
        for (std::size_t k = 1; k < rs.size(); ++k) {
            const auto& prev = rs[k - 1];
            if (prev.rating == 1 || (k < 2 && prev.rating < 3)) continue;
            const auto age = (today - berlin_day(rs[k].at)).count();
            for (const auto& [name, back] : periods) {
                const bool inside =
                    back < 0 ||
                    (std::string(name) == "yesterday" ? age == 1 : age >= 0 && age <= back);
                if (!inside) continue;
                const std::size_t part = prev.scheduled_days >= 21 ? 2 : 0;
                ++want[name][part];
                want[name][part + 1] += rs[k].rating != 1;
            }
        }
    }
    auto retention = graph_retention(*storage, deck, learner, kSummerNow);
    ASSERT_TRUE(retention.has_value()) << retention.error().display();
    EXPECT_EQ(retention->today, "2026-04-02");
    for (const auto& p : retention->periods) {
        SCOPED_TRACE(p.period);
        const auto& w = want[p.period];
        EXPECT_EQ(p.young.reviews, w[0]);
        EXPECT_EQ(p.young.passed, w[1]);
        EXPECT_EQ(p.mature.reviews, w[2]);
        EXPECT_EQ(p.mature.passed, w[3]);
    }
    // The 7 days from 03-27 leave out 03-26's 02:30 review, which a fixed
    // boundary would have counted.
    EXPECT_EQ(retention->periods[2].first, "2026-03-27");
    EXPECT_EQ(retention->periods[2].total.reviews, want["7d"][0] + want["7d"][2]);
}

TEST_F(GraphsInBerlinTest, ForecastPlacesDueCardsOnTheirOwnDaysAcrossTheChange) {
    // Today is in winter time (the 04:00 day-start at 03:00 UTC); summer
    // days begin at 02:00 UTC.
    const Instant now = utc(2026y / March / 25, 12, 0);
    const Instant due[] = {utc(2026y / March / 27, 2, 30), utc(2026y / March / 27, 3, 30),
                           utc(2026y / March / 29, 1, 30), utc(2026y / March / 29, 2, 30),
                           utc(2026y / April / 1, 2, 30),  utc(2026y / April / 1, 1, 59),
                           utc(2026y / April / 3, 3, 30),  utc(2026y / March / 20, 2, 30)};
    for (int i = 0; i < 8; ++i) set_state(deck, i, 2, 5, 5, due[i]);
    const auto learner = days_at(now);
    const Day today = berlin_day(now);
    ASSERT_EQ(day_text(today), "2026-03-25");
    std::vector<std::int64_t> want(10, 0);
    for (const auto t : due)
        ++want[std::size_t(std::max<std::int64_t>(0, (berlin_day(t) - today).count()))];
    auto got = graph_forecast(*storage, deck, learner, now, 10);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    std::vector<std::int64_t> counts;
    for (const auto& d : got->series) counts.push_back(d.due);
    EXPECT_EQ(counts, want);
    // By hand: the overdue card today; 03-26 (02:30 of 03-27 in winter);
    // 03-27; 03-28 (01:30 of the 29th, before the change); 03-29; 03-31
    // (01:59 of 04-01, before its 02:00 start); 04-01; 04-03.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 1, 1, 1, 1, 0, 1, 1, 0, 1}));
}

// Instants scattered over centuries, in no order, against the local clock:
// those far from the rest take their own few day-starts.
TEST_F(GraphsInBerlinTest, DayMapPlacesEveryInstantOnItsDay) {
    const auto learner = days_at(kSummerNow);
    DayMap map(learner);
    std::mt19937_64 rng(11);
    std::vector<std::int64_t> ts;
    for (int i = 0; i < 3000; ++i)
        ts.push_back(std::int64_t(1700000000 + rng() % 200000000));  // 2023 to 2030
    for (int i = 0; i < 200; ++i) ts.push_back(std::int64_t(rng() % 9000000000) - 4000000000);
    for (const auto d : kAroundChanges)
        for (int m = 0; m < 24 * 60; m += 7) ts.push_back(utc(d, 0, m).time_since_epoch().count());
    std::shuffle(ts.begin(), ts.end(), rng);
    for (const auto t : ts) {
        const Instant at{seconds(t)};
        ASSERT_EQ(map.day_of(t), berlin_day(at)) << format_utc(at);
        ASSERT_EQ(learner.day_of(at), berlin_day(at)) << format_utc(at);
    }
}

}  // namespace
}  // namespace kestrune
