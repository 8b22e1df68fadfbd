// Status, statistics and rating responses.
#include "protocol/responses.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// The fixed id 5 shows up in the expected output both as "db_id" and in the command's "--deck 5".
Deck deck(std::string name, std::optional<std::string> description = {}) {
    return Deck{5, std::move(name), std::move(description), "2024-01-02 03:04:05"};
}

// Serializes a response of any type used here. A helper that returns a value cannot use ASSERT, so
// a failure is recorded and an empty string returned, which then fails the caller's comparison
// instead of reading a missing value.
std::string text(const auto& response) {
    auto out = serialize(response);
    EXPECT_TRUE(out.has_value()) << out.error().display();
    return out.value_or("");
}

// The id is a parameter because the rating test needs two cards that can be told apart by "db_id".
Card word(std::int64_t id, std::string w, std::string definition) {
    Card c;
    c.id = id;
    c.deck_id = 5;
    c.word = std::move(w);
    c.language = "en";
    c.meanings.push_back({"n.", std::move(definition), std::nullopt});
    return c;
}

}  // namespace

// The counts are due 12, new remaining 20, new today 0 and reviewed 5. The last argument is the
// deck's card total; it helps choose the mode but is not written to the output.
TEST(StatusResponse, ReviewMode) {
    auto r = StatusResponse::make(deck("cet4"), ProgressCounts{12, 20, 0, 5}, 100);
    EXPECT_EQ(
        text(r),
        R"({"schema":"kestrune.protocol.status.v1","deck":{"id":"cet4","name":"cet4",)"
        R"("db_id":5},"mode":"review","today":{"due":12,"new_remaining":20,"new_today":0,)"
        R"("reviewed":5},"display":{"plain":"cet4: 12 due, 20 new, 5 reviewed today",)"
        R"("compact":"12 due · 20 new · 5 done","statusline":"📚 cet4 · 12 due · 20 new · 5 done"},)"
        R"("next_action":{"kind":"review","label":"Continue",)"
        R"("command":"kestrune current --deck 5 --json"}})");
}

// The mode is settled in order: no cards gives "empty", then nothing due and nothing new gives
// "complete", and otherwise it is "review". The texts and the next action follow from the mode.
TEST(StatusResponse, ModesAndTexts) {
    struct Case {
        ProgressCounts counts;
        std::int64_t cards;
        const char *mode, *plain, *compact, *kind, *label;
    };
    // The first case has 60 cards but nothing due or new, so it is complete. A single new card
    // with none due is enough for review, as in {0, 1, 19, 0}.
    const std::vector<Case> cases = {
        {{0, 0, 20, 40},
         60,
         "complete",
         "cet4: all caught up, 40 reviewed today",
         "all caught up · 40 done",
         "none",
         "Rest"},
        {{0, 0, 0, 0}, 0, "empty", "cet4: no cards", "no cards", "none", "Rest"},
        // Counts do not matter once the deck is empty.
        {{3, 20, 0, 0}, 0, "empty", "cet4: no cards", "no cards", "none", "Rest"},
        {{3, 0, 20, 10},
         50,
         "review",
         "cet4: 3 due, 0 new, 10 reviewed today",
         "3 due · 0 new · 10 done",
         "review",
         "Continue"},
        {{0, 1, 19, 0},
         50,
         "review",
         "cet4: 0 due, 1 new, 0 reviewed today",
         "0 due · 1 new · 0 done",
         "review",
         "Continue"},
    };
    for (const auto& c : cases) {
        auto r = StatusResponse::make(deck("cet4"), c.counts, c.cards);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.display.plain, c.plain);
        EXPECT_EQ(r.display.compact, c.compact);
        // The status line is the compact text behind the deck label, so the two must stay in step.
        EXPECT_EQ(r.display.statusline, std::string("📚 cet4 · ") + c.compact);
        EXPECT_EQ(r.next_action.kind, c.kind);
        EXPECT_EQ(r.next_action.label, c.label);
        // The command is filled in even when the action kind is "none", so clients have to look at
        // the kind, not at whether a command is present.
        EXPECT_EQ(r.next_action.command, "kestrune current --deck 5 --json");
        EXPECT_EQ(r.today.new_today, c.counts.new_today);
    }
}

TEST(StatusResponse, TextsUseTheDeckLabel) {
    auto r = StatusResponse::make(deck("cet4", "College English"), ProgressCounts{1, 0, 0, 2}, 9);
    EXPECT_EQ(r.display.plain, "College English: 1 due, 0 new, 2 reviewed today");
    EXPECT_EQ(r.display.statusline, "📚 College English · 1 due · 0 new · 2 done");
    EXPECT_EQ(r.deck.id, "cet4");
}

// The range includes today, so seven days ending on March 10 start on March 4. Days without a
// bucket are filled with zeros, and their rate is null because there is nothing to divide by.
TEST(StatsResponse, SevenDaysOldestFirst) {
    constexpr std::chrono::year_month_day today{2024y, std::chrono::March, 10d};
    // Fields are date, reviews, again, hard, good and easy. March 8 has 3 good out of 4 reviews,
    // hence 0.75. The summary reports 4 reviews, so it leaves out the repeated bucket and those
    // outside the range.
    const std::vector<DailyReviewBucket> buckets = {
        {"2024-03-08", 4, 1, 0, 3, 0},
        {"2024-03-08", 9, 9, 0, 0, 0},  // only the first bucket of a day counts
        {"2024-03-03", 5, 0, 0, 5, 0},  // before the range
        {"2024-03-11", 5, 0, 0, 5, 0},  // after it
    };
    // Today is passed in instead of read from the clock, which keeps the expected dates fixed.
    auto r = StatsResponse::make(deck("cet4"), 7, buckets, today);
    EXPECT_EQ(
        text(r),
        R"({"schema":"kestrune.protocol.stats.v1","deck":{"id":"cet4","name":"cet4",)"
        R"("db_id":5},"range":{"kind":"days","days":7},"summary":{"reviews":4,)"
        R"("reviewed_today":0,"good_or_easy_rate":0.75},"series":[)"
        R"({"date":"2024-03-04","reviews":0,"again":0,"hard":0,"good":0,"easy":0,"good_or_easy_rate":null},)"
        R"({"date":"2024-03-05","reviews":0,"again":0,"hard":0,"good":0,"easy":0,"good_or_easy_rate":null},)"
        R"({"date":"2024-03-06","reviews":0,"again":0,"hard":0,"good":0,"easy":0,"good_or_easy_rate":null},)"
        R"({"date":"2024-03-07","reviews":0,"again":0,"hard":0,"good":0,"easy":0,"good_or_easy_rate":null},)"
        R"({"date":"2024-03-08","reviews":4,"again":1,"hard":0,"good":3,"easy":0,"good_or_easy_rate":0.75},)"
        R"({"date":"2024-03-09","reviews":0,"again":0,"hard":0,"good":0,"easy":0,"good_or_easy_rate":null},)"
        R"({"date":"2024-03-10","reviews":0,"again":0,"hard":0,"good":0,"easy":0,"good_or_easy_rate":null}]})");
}

TEST(StatsResponse, RatesAndTodayAcrossMonthEnd) {
    // 2024 is a leap year, so going back six days from March 1 passes February 29 and reaches
    // February 24. That puts February 29 at index 5 of the series.
    constexpr std::chrono::year_month_day today{2024y, std::chrono::March, 1d};
    const std::vector<DailyReviewBucket> buckets = {
        {"2024-02-24", 2, 2, 0, 0, 0},  // reviews but none good or easy
        {"2024-02-29", 2, 0, 0, 1, 1},
        {"2024-03-01", 4, 0, 1, 1, 2},
    };
    auto r = StatsResponse::make(deck("d"), 7, buckets, today);
    ASSERT_EQ(r.series.size(), 7u);
    EXPECT_EQ(r.series.front().date, "2024-02-24");
    // A day with reviews but no good or easy ones has a rate of 0.0, which must stay distinct from
    // the null of a day without reviews.
    EXPECT_EQ(r.series.front().good_or_easy_rate, 0.0);
    EXPECT_EQ(r.series[5].date, "2024-02-29");
    EXPECT_EQ(r.series[5].good_or_easy_rate, 1.0);
    EXPECT_EQ(r.series.back().date, "2024-03-01");
    EXPECT_EQ(r.series.back().good_or_easy_rate, 0.75);
    EXPECT_EQ(r.summary.reviews, 8);
    EXPECT_EQ(r.summary.reviewed_today, 4);
    // The summary rate pools the reviews: (0 + 2 + 3) / (2 + 2 + 4) = 0.625. Averaging the three
    // daily rates would give about 0.583.
    EXPECT_EQ(r.summary.good_or_easy_rate, 5.0 / 8.0);

    const std::string json = text(r);
    // Whole rates keep their decimal part in the JSON, so 0.0 and 1.0 are not written as the
    // integers 0 and 1.
    EXPECT_NE(json.find(R"("good":0,"easy":0,"good_or_easy_rate":0.0})"), std::string::npos);
    EXPECT_NE(json.find(R"("good":1,"easy":1,"good_or_easy_rate":1.0})"), std::string::npos);
}

// Zero or negative days are not an error: the range echoes the number and the series is empty. The
// summary follows the range, so today's three reviews are not counted, not even in
// "reviewed_today".
TEST(StatsResponse, NoDaysGiveAnEmptySeries) {
    const std::vector<DailyReviewBucket> buckets = {{"2024-03-10", 3, 0, 0, 3, 0}};
    for (std::int64_t days : {0, -3}) {
        auto r = StatsResponse::make(deck("d"), days, buckets,
                                     std::chrono::year_month_day{2024y, std::chrono::March, 10d});
        EXPECT_TRUE(r.series.empty());
        EXPECT_EQ(r.range.days, days);
        EXPECT_EQ(to_json(r.summary).dump(),
                  R"({"reviews":0,"reviewed_today":0,"good_or_easy_rate":null})");
    }
}

// The "next" value is a complete next response with its own schema, display and selection. It
// repeats the progress counts given for the rated card.
TEST(RateResponse, NestsTheNextCard) {
    ScheduledReview review;
    review.card_id = 1;
    review.rating = Rating::Good;
    review.reviewed_at = "2024-03-10 08:00:00";
    review.due = "2024-03-13 08:00:00";
    review.elapsed_days = 0;
    review.scheduled_days = 3;
    // Widening the float exposes its rounding: 2.3065f becomes 2.30649995803833 in the JSON.
    // Assigning the double 2.3065 would not match the expected text.
    review.stability = static_cast<double>(2.3065f);
    review.difficulty = 5.0;
    review.state = ReviewState::Review;
    const ProgressCounts counts{0, 18, 2, 2};
    const Deck d = deck("fruit");

    // The first deck belongs to the rated card and the last one to the next card; they are passed
    // separately and happen to be the same here.
    auto r =
        RateResponse::make(word(1, "apple", "a fruit"), d, review, counts,
                           SelectedCard{word(2, "pear", "another fruit"), SelectionReason::New}, d);
    // Shared by the comparisons with and without a next card, since the rated card's part must not
    // depend on what follows it.
    const std::string card_part =
        R"("card":{"id":"fruit:apple","db_id":1,"term":"apple","language":"en",)"
        R"("phonetic":{"us":null,"uk":null,"other":[]},"meanings":[{"part_of_speech":"n.",)"
        R"("definition":"a fruit"}],"deck":{"id":"fruit","name":"fruit","db_id":5},"tags":[],)"
        R"("source":null},"display":{"plain":"apple - a fruit","compact":"📚 apple a fruit",)"
        R"("status":"📚 apple | fruit | a fruit","masked":"📚 a____"},)"
        R"("progress":{"due_count":0,"new_today_remaining":18,"reviewed_today":2},)"
        R"("review":{"rating":"good","due":"2024-03-13 08:00:00","elapsed_days":0,)"
        R"("scheduled_days":3,"stability":2.30649995803833,"difficulty":5.0,"state":"review"},)";
    EXPECT_EQ(
        text(r),
        R"({"schema":"kestrune.protocol.rate.v1",)" + card_part +
            R"("next":{"schema":"kestrune.protocol.next.v1","card":{"id":"fruit:pear",)"
            R"("db_id":2,"term":"pear","language":"en","phonetic":{"us":null,"uk":null,)"
            R"("other":[]},"meanings":[{"part_of_speech":"n.","definition":"another fruit"}],)"
            R"("deck":{"id":"fruit","name":"fruit","db_id":5},"tags":[],"source":null},)"
            R"("display":{"plain":"pear - another fruit","compact":"📚 pear another fruit",)"
            R"("status":"📚 pear | fruit | another fruit","masked":"📚 p___"},)"
            R"("progress":{"due_count":0,"new_today_remaining":18,"reviewed_today":2},)"
            R"("selection":{"reason":"new"}}})");

    // Nothing left to show, or the next card's deck is gone: "next" is null.
    auto none = RateResponse::make(word(1, "apple", "a fruit"), d, review, counts, std::nullopt,
                                   std::nullopt);
    EXPECT_EQ(text(none),
              R"({"schema":"kestrune.protocol.rate.v1",)" + card_part + R"("next":null})");
    // A next card alone is not enough: its deck is needed for the id and the label, so without one
    // the whole "next" value is left out.
    auto no_deck =
        RateResponse::make(word(1, "apple", "a fruit"), d, review, counts,
                           SelectedCard{word(2, "pear", "x"), SelectionReason::Due}, std::nullopt);
    EXPECT_FALSE(no_deck.next.has_value());
}

// Default cards and decks are enough here, because the tests read only the rating and state names
// and do not serialize the response.
TEST(RateResponse, RatingAndStateTexts) {
    ScheduledReview review;
    // The first entry spells out std::pair so that the list's element type can be deduced; a bare
    // braced entry gives the compiler nothing to deduce from.
    for (auto [rating, name] : {std::pair{Rating::Again, "again"},
                                {Rating::Hard, "hard"},
                                {Rating::Good, "good"},
                                {Rating::Easy, "easy"}}) {
        review.rating = rating;
        EXPECT_EQ(RateResponse::make(Card{}, Deck{}, review, {}, {}, {}).review.rating, name);
    }
    for (auto [state, name] : {std::pair{ReviewState::New, "new"},
                               {ReviewState::Learning, "learning"},
                               {ReviewState::Review, "review"},
                               {ReviewState::Relearning, "relearning"}}) {
        review.state = state;
        EXPECT_EQ(RateResponse::make(Card{}, Deck{}, review, {}, {}, {}).review.state, name);
    }
}
