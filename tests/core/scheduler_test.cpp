/*
 * Checks how a rating turns into a card's next state, on two levels. The first tests pass card
 * states built in memory and the fixed time kNow to retrievability() and
 * Scheduler::compute_review(), and compare the results with tables of literals or with model(),
 * which asks the fsrs library directly. The SchedulerStorage tests then send ratings through a
 * database file made for each test, where the stored state, the review log and the current card
 * are checked together. Those ratings are given no time by the test, so days pass there by moving
 * the stored times back.
 */
#include "scheduler/scheduler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "learning_policy.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "testing/listings.hpp"
#include "testing/review.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using namespace std::chrono;

// Noon UTC, and the date literals in the tables below are worked out from it: 2026-02-27 12:00:00
// is exactly two days earlier, as February 2026 has 28 days. Moving this time means rewriting
// them.
const Instant kNow = sys_days{2026y / March / 1} + 12h;

// Leaves reps, stability and difficulty at their defaults, which the tests rely on to mean a card
// never reviewed. The stored due time is nine days before kNow and must not affect a result: new
// due times count from the time of the review.
CardState new_card(std::int64_t id = 7) {
    CardState s;
    s.card_id = id;
    s.due = "2026-02-20 09:00:00";
    return s;
}

// Keeps the id and due time of new_card(). The default of 3 reps matters, because a count above
// zero is what makes the scheduler treat the card as reviewed.
CardState reviewed_card(double stability, double difficulty, std::int32_t reps = 3,
                        ReviewState state = ReviewState::Review) {
    CardState s = new_card();
    s.stability = stability;
    s.difficulty = difficulty;
    s.reps = reps;
    s.state = state;
    return s;
}

// Gives the expected values without going through Scheduler. The exact comparisons with it hold
// only while a default Scheduler uses the same default parameters and the same 0.9 target
// retention.
fsrs::NextStates model(std::optional<fsrs::MemoryState> m, std::uint32_t days) {
    auto n = fsrs::next_states(fsrs::default_parameters(), m, 0.9f, days);
    EXPECT_TRUE(n);
    return *n;
}

// The forgetting curve of the deck's parameters, not e^(-t/S): one stability
// after the last review it is 0.9 whatever the decay; time counts in
// fractions of a day.
TEST(Retrievability, FollowsTheForgettingCurveOfTheDecksParameters) {
    LearningPolicy fitted;
    fitted.parameters[20] = 0.5f;  // factor 0.9^-2 - 1 = 19/81
    struct Case {
        const LearningPolicy& policy;
        double stability;
        const char* last_reviewed_at;  // nullptr: none
        // The rows here all hold a value; the answer without a value belongs to a new card and is
        // checked after the loop.
        std::optional<double> want;
    };
    const LearningPolicy defaults;
    // At one stability the fitted curve gives (1 + 19/81)^-0.5 = (100/81)^-0.5 = 0.9, the same as
    // the defaults, so the rows with other times are the ones that tell the two policies apart. A
    // review at midnight is half a day back, hence the factor 0.5. A missing time, an unreadable
    // time and a zero stability each give 0.0, while a time in the future counts as no time
    // passed.
    const Case cases[] = {
        {defaults, 2.3065, "2026-02-27 12:00:00", 0.9094933},  // due after 2 days
        {defaults, 4.0, "2026-02-25 12:00:00", 0.9},
        {fitted, 4.0, "2026-02-25 12:00:00", 0.9},
        {fitted, 1.0, "2026-02-27 12:00:00", 0.8250286},  // (1 + 2 * 19/81)^-0.5
        {fitted, 1.0, "2026-03-01 00:00:00", std::pow(1.0 + 0.5 * 19.0 / 81.0, -0.5)},
        {defaults, 3.0, "2026-03-01 12:00:00", 1.0},
        {defaults, 3.0, "2026-03-02 12:00:00", 1.0},  // reviewed "after" now
        {defaults, 3.0, "yesterday", 0.0},
        {defaults, 3.0, nullptr, 0.0},
        {defaults, 0.0, "2026-02-27 12:00:00", 0.0},
    };
    for (const Case& c : cases) {
        CardWithState card{{}, reviewed_card(c.stability, 5.0), std::nullopt};
        if (c.last_reviewed_at) card.last_reviewed_at = c.last_reviewed_at;
        const std::string name = fmt::format("S={} last={}", c.stability,
                                             c.last_reviewed_at ? c.last_reviewed_at : "none");
        const auto r = retrievability(c.policy, card, kNow);
        ASSERT_TRUE(r.has_value()) << name;
        // The literals carry seven decimals, so the tolerance allows for their rounding and little
        // more.
        EXPECT_NEAR(*r, *c.want, 1e-7) << name;
    }
    // Even with a last review time a new card has no retrievability, which keeps it distinct from
    // a reviewed card with unusable data, whose value is 0.0.
    CardWithState fresh{{}, new_card(), std::string("2026-02-27 12:00:00")};
    EXPECT_EQ(retrievability(defaults, fresh, kNow), std::nullopt);
}

// Without a memory state the stability comes from the rating alone and is then rounded to days:
// 1.2931 gives 1, 2.3065 gives 2 and 8.2956 gives 8. Again is due at once, with 0 days, and does
// not get the one-day minimum of the other ratings.
TEST(ComputeReview, FirstRatingOfANewCard) {
    const struct {
        Rating rating;
        float stability;
        float difficulty;
        std::int64_t days;
        ReviewState state;
        const char* due;
    } cases[] = {
        {Rating::Again, 0.212f, 6.4133f, 0, ReviewState::Learning, "2026-03-01 12:00:00"},
        {Rating::Hard, 1.2931f, 5.1121707f, 1, ReviewState::Learning, "2026-03-02 12:00:00"},
        {Rating::Good, 2.3065f, 2.1181040f, 2, ReviewState::Review, "2026-03-03 12:00:00"},
        {Rating::Easy, 8.2956f, 1.0f, 8, ReviewState::Review, "2026-03-09 12:00:00"},
    };
    const Scheduler scheduler;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Rating(c.rating).text()));
        const auto r = scheduler.compute_review(new_card(), std::nullopt, c.rating, kNow);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->card_id, 7);
        EXPECT_EQ(r->rating, c.rating);
        // Single precision widened: 2.3065 reads back as 2.3064999580383301.
        EXPECT_EQ(r->stability, static_cast<double>(c.stability));
        // The difficulty is computed by the model, so it is compared within a few float steps,
        // unlike the stability, which must match exactly.
        EXPECT_FLOAT_EQ(static_cast<float>(r->difficulty), c.difficulty);
        EXPECT_EQ(r->scheduled_days, c.days);
        EXPECT_EQ(r->state, c.state);
        EXPECT_EQ(r->elapsed_days, 0);
        EXPECT_EQ(r->reviewed_at, "2026-03-01 12:00:00");
        EXPECT_EQ(r->due, c.due);
    }
    const auto good = scheduler.compute_review(new_card(), std::nullopt, Rating::Good, kNow);
    EXPECT_EQ(good->stability, 2.3064999580383301);
}

// A day is a full span of 24 hours, rounded down, whatever the calendar says: 47 h 59 min is 1 and
// 23:59:59 is 0. A last review later than now gives 0, never a negative count, which would wrap
// when passed to the model as an unsigned number.
TEST(ComputeReview, ElapsedDaysAreWholeDaysSinceTheLastReview) {
    const struct {
        Instant last;
        std::int64_t days;
    } cases[] = {
        {kNow - 36h, 1}, {kNow - 47h - 59min, 1}, {kNow - 48h, 2}, {kNow - 23h - 59min - 59s, 0},
        {kNow + 5h, 0},  // clock moved back
        {kNow + 72h, 0}, {kNow - days{400}, 400},
    };
    const Scheduler scheduler;
    // These must reach the model as the same floats as the literals given to model() below, or the
    // exact comparison fails.
    const CardState state = reviewed_card(2.3065, 2.118104);
    for (const auto& c : cases) {
        const std::string last = format_utc(c.last);
        SCOPED_TRACE(last);
        const auto r = scheduler.compute_review(state, last, Rating::Good, kNow);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->elapsed_days, c.days);
        // The model saw the same count: 0 days takes its same-day rule.
        const auto want =
            model(fsrs::MemoryState{2.3065f, 2.118104f}, static_cast<std::uint32_t>(c.days));
        EXPECT_EQ(r->stability, static_cast<double>(want.good.memory.stability));
    }
}

TEST(ComputeReview, LastReviewWithAnOffsetIsReadAsUtc) {
    const Scheduler scheduler;
    // One hour past a full day, which is less than the two-hour offset, so that ignoring the
    // offset would change the count from 1 to 0.
    const Instant now = sys_days{2026y / March / 2} + 7h + 5min + 9s;
    const auto r = scheduler.compute_review(reviewed_card(3.0, 5.0), "2026-03-01T08:05:09+02:00",
                                            Rating::Good, now);
    ASSERT_TRUE(r);
    // 06:05:09 UTC is 25 hours back; the local 08:05:09 taken as UTC would be 23.
    EXPECT_EQ(r->elapsed_days, 1);
}

// Rating a card is stricter than retrievability(), which answers 0.0 for a time it cannot read:
// here the rating fails, so no schedule is computed from a guessed elapsed time.
TEST(ComputeReview, UnreadableLastReviewFails) {
    const Scheduler scheduler;
    const auto r =
        scheduler.compute_review(reviewed_card(3.0, 5.0), "01/03/2026", Rating::Good, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    // Finding the text at position 0 means the message starts with it; the detail after the colon
    // is left open.
    EXPECT_EQ(r.error().text().rfind("invalid datetime '01/03/2026': ", 0), 0u) << r.error().text();
}

TEST(ComputeReview, IntervalRoundsHalfAwayFromZeroAndToAtLeastOneDay) {
    // Hard on the day of the last review keeps the stability, so the interval
    // is the stored stability itself; check that first.
    const struct {
        // 0.4 would round to 0 and is raised to 1, 2.5 goes up to 3 where rounding to even would
        // give 2, and 3.4999998f, the float just below 3.5, must still go down to 3.
        float interval;
        std::int64_t days;
    } cases[] = {{0.4f, 1}, {2.5f, 3}, {2.49f, 2}, {1.5f, 2}, {0.5f, 1}, {3.4999998f, 3}};
    const Scheduler scheduler;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        ASSERT_EQ(model(fsrs::MemoryState{c.interval, 5.0f}, 0).hard.interval, c.interval);
        const auto r = scheduler.compute_review(reviewed_card(c.interval, 5.0), format_utc(kNow),
                                                Rating::Hard, kNow);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->scheduled_days, c.days);
        EXPECT_EQ(r->due, format_utc(kNow + days{c.days}));
    }
}

// With reps at 0, Again and Hard lead to Learning. With reps above 0, Again leads to Relearning
// and the other ratings to Review, whatever state the card was in.
TEST(ComputeReview, ReviewStateFollowsRatingAndReps) {
    const struct {
        std::int32_t reps;
        ReviewState before;
        Rating rating;
        ReviewState after;
    } cases[] = {
        {0, ReviewState::New, Rating::Again, ReviewState::Learning},
        {0, ReviewState::New, Rating::Hard, ReviewState::Learning},
        {1, ReviewState::Learning, Rating::Again, ReviewState::Relearning},
        {1, ReviewState::Learning, Rating::Hard, ReviewState::Review},
        {4, ReviewState::Review, Rating::Again, ReviewState::Relearning},
        {4, ReviewState::Review, Rating::Hard, ReviewState::Review},
        {4, ReviewState::Review, Rating::Easy, ReviewState::Review},
        {5, ReviewState::Relearning, Rating::Hard, ReviewState::Review},
        {5, ReviewState::Relearning, Rating::Good, ReviewState::Review},
        {5, ReviewState::Relearning, Rating::Again, ReviewState::Relearning},
        // The stored state is ignored: only reps tells a new card.
        {0, ReviewState::Review, Rating::Hard, ReviewState::Learning},
    };
    const Scheduler scheduler;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before.text()) + " " + std::string(c.rating.text()));
        const CardState state =
            c.reps == 0 ? new_card() : reviewed_card(10.0, 5.0, c.reps, c.before);
        CardState s = state;
        // Set apart from the builders because new_card() takes no state: the last row needs a card
        // with no reps that is stored as Review.
        s.state = c.before;
        const auto r = scheduler.compute_review(s, format_utc(kNow - days{12}), c.rating, kNow);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, c.after);
        if (c.rating == Rating::Again) {
            EXPECT_EQ(r->scheduled_days, 0);
            EXPECT_EQ(r->due, r->reviewed_at);  // due at once
        }
    }
}

// The stability of about 10.96 rounds to the 11 scheduled days. A start from scratch would give
// 2.3065 and 2 days, so this also shows that the stored memory state and the two elapsed days
// reach the model.
TEST(ComputeReview, ReviewedCardUsesItsMemoryState) {
    const Scheduler scheduler;
    const auto r = scheduler.compute_review(reviewed_card(2.3065, 2.118104),
                                            format_utc(kNow - days{2}), Rating::Good, kNow);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->stability, 10.964341, 1e-5);
    EXPECT_NEAR(r->difficulty, 2.111214, 1e-5);
    EXPECT_EQ(r->scheduled_days, 11);
    EXPECT_EQ(r->elapsed_days, 2);
}

TEST(ComputeReview, DamagedStateIsTreatedAsNeverReviewed) {
    // reps > 0 without a stability or difficulty: the model starts over, the
    // review state still follows reps.
    const Scheduler scheduler;
    // The wanted stabilities are those of a new card's first rating. One unusable value is enough
    // to discard both, and a negative one counts as missing just as zero does.
    const struct {
        double stability;
        double difficulty;
        Rating rating;
        float want_stability;
        ReviewState want_state;
    } cases[] = {
        {0.0, 0.0, Rating::Again, 0.212f, ReviewState::Relearning},
        {0.0, 5.0, Rating::Hard, 1.2931f, ReviewState::Review},
        {4.0, 0.0, Rating::Good, 2.3065f, ReviewState::Review},
        {-1.0, 5.0, Rating::Easy, 8.2956f, ReviewState::Review},
    };
    for (const auto& c : cases) {
        const auto r = scheduler.compute_review(reviewed_card(c.stability, c.difficulty, 2),
                                                format_utc(kNow - days{5}), c.rating, kNow);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stability, static_cast<double>(c.want_stability));
        EXPECT_EQ(r->state, c.want_state);
        // The elapsed days still come from the last review, although the model did not use them.
        EXPECT_EQ(r->elapsed_days, 5);
    }
}

// NaN is not taken for a missing value: where zero or a negative number starts the model over, NaN
// reaches it and comes back as an error of kind Scheduler.
TEST(ComputeReview, NonFiniteStateIsASchedulerError) {
    const Scheduler scheduler;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const CardState& s : {reviewed_card(nan, 5.0), reviewed_card(3.0, nan)}) {
        const auto r = scheduler.compute_review(s, format_utc(kNow - days{1}), Rating::Good, kNow);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Scheduler);
        EXPECT_EQ(r.error().display(), "scheduler error: InvalidInput");
    }
}

// --- with storage ---------------------------------------------------------------

class SchedulerStorage : public ::testing::Test {
protected:
    // Makes a new file with one deck of two cards and keeps the id of the first one listed. A
    // failed ASSERT here stops the test body from running, so the tests can use storage_ and card_
    // without checking them.
    void SetUp() override {
        auto opened = Storage::open(dir_.path() / "k.db");
        ASSERT_TRUE(opened) << opened.error().display();
        storage_.emplace(std::move(*opened));
        auto deck = storage_->insert_deck("words", std::nullopt);
        ASSERT_TRUE(deck);
        std::vector<ImportCard> cards;
        for (const char* w : {"alpha", "beta"}) {
            ImportCard c;
            c.word = w;
            c.language = "en";
            cards.push_back(c);
        }
        ASSERT_TRUE(storage_->import_cards(deck->id, cards, DuplicateStrategy::Merge));
        auto listed = testing::cards_with_state(*storage_, deck->id);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 2u);
        card_ = (*listed)[0].card.id;
    }

    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on after the
    // call.
    void exec(const std::string& sql) {
        auto stmt = storage_->connection().prepare(sql);
        ASSERT_TRUE(stmt) << stmt.error().display();
        ASSERT_TRUE(stmt->run()) << sql;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The query must
    // give one row with an integer first; an unreadable value comes back as -1, which no COUNT can
    // equal.
    std::int64_t count(const std::string& sql) {
        auto stmt = storage_->connection().prepare(sql);
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->step().value_or(false));
        return stmt->integer(0).value_or(-1);
    }

    // Days pass by moving every stored time of the card back.
    void shift_back(int days) {
        // Builds a SQLite modifier such as '-3 days'.
        const std::string by = "'-" + std::to_string(days) + " days'";
        // Log and due times move by the same amount, so the distance between a review and its due
        // time stays as it was. With no WHERE clause the shift reaches both cards.
        exec("UPDATE review_log SET reviewed_at = datetime(reviewed_at, " + by + ")");
        exec("UPDATE card_state SET due = datetime(due, " + by + ")");
    }

    // Declared before storage_ and so destroyed after it: the database is closed while its
    // directory object still exists.
    testing::TempDir dir_;
    std::optional<Storage> storage_;
    std::int64_t card_ = 0;
};

// One rating has to show up in three places: the card's state, a new log row and the current card.
// Again counts as a lapse even on the first review, and is stored in the log as rating 1.
TEST_F(SchedulerStorage, RatingStoresStateLogAndCurrentCard) {
    const auto r = testing::review(*storage_, card_, Rating::Again);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->elapsed_days, 0);
    EXPECT_EQ(r->state, ReviewState::Learning);

    const auto state = storage_->get_card_state(card_);
    // The outer value says that the read worked, the inner one that the card has a state row.
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->reps, 1);
    EXPECT_EQ((*state)->lapses, 1);
    EXPECT_EQ((*state)->state, ReviewState::Learning);
    EXPECT_EQ((*state)->stability, static_cast<double>(0.212f));
    EXPECT_EQ((*state)->due, r->due);
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log WHERE rating = 1"), 1);
    EXPECT_EQ(storage_->get_current_card_id().value(), card_);
}

TEST_F(SchedulerStorage, DaysPassBetweenRatings) {
    ASSERT_TRUE(testing::review(*storage_, card_, Rating::Good));
    // A second rating within the same second is a same-day review.
    const auto same_day = testing::review(*storage_, card_, Rating::Good);
    ASSERT_TRUE(same_day);
    // Elapsed days are spans of 24 hours, so midnight falling between the two ratings cannot turn
    // this into 1.
    EXPECT_EQ(same_day->elapsed_days, 0);

    shift_back(3);
    const auto later = testing::review(*storage_, card_, Rating::Hard);
    ASSERT_TRUE(later) << later.error().display();
    EXPECT_EQ(later->elapsed_days, 3);
    EXPECT_EQ(later->state, ReviewState::Review);
    const auto state = storage_->get_card_state(card_);
    // The same-day rating counts as a repetition like the others, and neither Good nor Hard adds a
    // lapse.
    EXPECT_EQ((*state)->reps, 3);
    EXPECT_EQ((*state)->lapses, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 3);
}

TEST_F(SchedulerStorage, MissingCardStateIsNotFound) {
    const auto r = testing::review(*storage_, 999, Rating::Good);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(r.error().display(), "not found: card_state for card 999");
}

// The last review is written by hand in a form the program cannot read. The failed rating must
// leave the log, the reps and the current card as they were, with no part of it stored.
TEST_F(SchedulerStorage, UnreadableLastReviewWritesNothing) {
    exec("INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + std::to_string(card_) +
         ", 3, '01/03/2026')");
    // Makes the state agree with the inserted log row: one past review with a usable stability and
    // difficulty, which leaves the time text as the reason to fail.
    exec("UPDATE card_state SET reps = 1, stability = 3, difficulty = 5, state = 'review'");
    const auto r = testing::review(*storage_, card_, Rating::Good);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().text().rfind("invalid datetime '01/03/2026': ", 0), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 1);
    EXPECT_EQ((*storage_->get_card_state(card_))->reps, 1);
    EXPECT_EQ(storage_->get_current_card_id().value(), std::nullopt);
}

}  // namespace
}  // namespace kestrune
