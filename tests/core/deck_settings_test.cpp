// A deck's own learning settings: stored form, bounds, defaults, and how the
// policy reaches the rating step and the selector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "learning_policy.hpp"
#include "review_step.hpp"
#include "scheduler/scheduler.hpp"
#include "selector.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using testing::exec;
using testing::query_int;

// Gives each test a new database holding one deck with three new cards, a, b and c, and no
// settings of its own. storage_ is declared after dir_, so the database is closed before the
// directory object is destroyed.
class DeckSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Storage::open(dir_.path() / "k.db");
        ASSERT_TRUE(s) << s.error().display();
        storage_.emplace(std::move(*s));
        std::vector<ImportCard> cards;
        for (const char* w : {"a", "b", "c"}) cards.push_back(testing::word_card(w));
        auto imported =
            storage_->import_cards_into_new_deck("d", std::nullopt, cards, DuplicateStrategy::Keep);
        ASSERT_TRUE(imported);
        deck_ = imported->first.id;
    }
    // Counts the rows of the whole table, not those of one deck, so a value stored under an
    // unexpected key would show up too.
    std::int64_t settings_count() { return query_int(*storage_, "SELECT COUNT(*) FROM settings"); }

    testing::TempDir dir_;
    std::optional<Storage> storage_;
    std::int64_t deck_ = 0;
};

TEST_F(DeckSettingsTest, UnconfiguredDeckHasTheDefaultPolicy) {
    // A deck without stored settings still gets a complete policy; custom_parameters tells these
    // defaults from parameters that were set.
    auto policy = learning_policy(*storage_, deck_);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->parameters, fsrs::default_parameters());
    EXPECT_EQ(policy->desired_retention, 0.9f);
    EXPECT_EQ(policy->new_per_day, 20);
    EXPECT_FALSE(policy->custom_parameters);
}

TEST_F(DeckSettingsTest, ParametersReadBackBitForBit) {
    fsrs::Parameters w = fsrs::default_parameters();
    // Values whose shortest decimal form needs all nine digits, and extremes.
    w[0] = std::nextafter(0.1f, 1.0f);
    // The smallest positive float, which turns into zero if small values are flushed or rounded
    // when written or read.
    w[1] = std::numeric_limits<float>::denorm_min();
    w[2] = 36500.0f;
    w[3] = 1.0f / 3.0f;
    w[7] = 1e-5f;
    ASSERT_TRUE(storage_->set_deck_parameters(deck_, w));
    auto policy = learning_policy(*storage_, deck_);
    ASSERT_TRUE(policy);
    EXPECT_TRUE(policy->custom_parameters);
    // Compares the bytes, since comparing as numbers would accept a zero of the other sign.
    EXPECT_EQ(std::memcmp(policy->parameters.data(), w.data(), sizeof w), 0);

    // Passing nullopt takes the deck's own parameters away again, so the policy returns to the
    // defaults.
    ASSERT_TRUE(storage_->set_deck_parameters(deck_, std::nullopt));
    EXPECT_FALSE(learning_policy(*storage_, deck_)->custom_parameters);

    // One value that is not a number makes the whole set invalid. The check after it shows that no
    // part of the set was saved.
    w[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(storage_->set_deck_parameters(deck_, w).error().kind(), ErrorKind::InvalidInput);
    EXPECT_FALSE(learning_policy(*storage_, deck_)->custom_parameters);
}

TEST_F(DeckSettingsTest, OutOfRangeValuesAreRefusedAndNothingIsStored) {
    const std::int64_t before = settings_count();
    // 0.69 and 0.9701 lie just outside the allowed range of 0.70 to 0.97. NaN needs its own case,
    // because it compares false with both bounds and would pass a test that asks whether it is
    // below one or above the other.
    for (double r : {0.69, 0.9701, 1.0, 0.0, -0.9, std::nan("")})
        EXPECT_FALSE(storage_->set_deck_retention(deck_, r)) << r;
    for (std::int64_t n : {-1, 10000}) EXPECT_FALSE(storage_->set_deck_new_per_day(deck_, n)) << n;
    EXPECT_EQ(settings_count(), before);

    // The bounds themselves are allowed. The policy holds a float, so the double has to be
    // narrowed in the same way before the two are compared.
    for (double r : {0.70, 0.97}) {
        ASSERT_TRUE(storage_->set_deck_retention(deck_, r));
        EXPECT_EQ(learning_policy(*storage_, deck_)->desired_retention, static_cast<float>(r));
    }
    // Zero is a valid allowance and means no new cards, so it must not be taken for a missing
    // setting.
    for (std::int64_t n : {0, 9999}) {
        ASSERT_TRUE(storage_->set_deck_new_per_day(deck_, n));
        EXPECT_EQ(learning_policy(*storage_, deck_)->new_per_day, n);
    }
}

TEST_F(DeckSettingsTest, DamagedStoredValuesNameTheirKey) {
    const std::string id = std::to_string(deck_);
    const struct {
        const char* entry;
        const char* value;
    } cases[] = {
        {"retention", "0.99"},      {"retention", "high"},       {"new_per_day", "-1"},
        {"new_per_day", "2 0"},     {"parameters", "[1,2,3]"},   {"parameters", "[\"a\"]"},
        {"parameters", "not json"}, {"parameters", "{\"w\":1}"},
    };
    // Writes the bad value straight into the table, since the setters would refuse it. Earlier
    // rows are deleted first, so the error can come from this entry alone. The message must hold
    // the full key, such as deck.1.retention for deck 1, followed by the start of the quoted
    // value.
    for (const auto& c : cases) {
        const std::string key = "deck." + id + "." + c.entry;
        exec(*storage_, "DELETE FROM settings WHERE key LIKE 'deck.%'");
        exec(*storage_, "INSERT INTO settings VALUES ('" + key + "', '" + c.value + "')");
        auto policy = learning_policy(*storage_, deck_);
        ASSERT_FALSE(policy) << key << " " << c.value;
        EXPECT_EQ(policy.error().kind(), ErrorKind::InvalidInput);
        EXPECT_NE(policy.error().display().find("invalid " + key + " '"), std::string::npos)
            << policy.error().display();
    }
}

TEST_F(DeckSettingsTest, DeletingADeckRemovesItsSettingsOnly) {
    auto other = storage_->insert_deck("other", std::nullopt);
    ASSERT_TRUE(other);
    // Gives both decks the same three settings, so that a deletion that reaches too far shows up
    // in the second count.
    for (std::int64_t d : {deck_, other->id}) {
        ASSERT_TRUE(storage_->set_deck_parameters(d, fsrs::default_parameters()));
        ASSERT_TRUE(storage_->set_deck_retention(d, 0.8));
        ASSERT_TRUE(storage_->set_deck_new_per_day(d, 5));
    }
    ASSERT_TRUE(storage_->delete_deck(deck_));
    // The dot before the percent sign matters: it keeps the pattern for deck 1 from matching the
    // keys of deck 10.
    EXPECT_EQ(query_int(*storage_, "SELECT COUNT(*) FROM settings WHERE key LIKE 'deck." +
                                       std::to_string(deck_) + ".%'"),
              0);
    EXPECT_EQ(query_int(*storage_, "SELECT COUNT(*) FROM settings WHERE key LIKE 'deck." +
                                       std::to_string(other->id) + ".%'"),
              3);
}

TEST_F(DeckSettingsTest, AllowanceLimitsNewCardsInSelectionAndProgress) {
    ASSERT_TRUE(storage_->set_deck_new_per_day(deck_, 1));
    EXPECT_EQ(deck_progress(*storage_, deck_, now_utc())->new_today_remaining, 1);
    Selector selector(*storage_, now_utc());
    // This has to come before the rating: rate_current_card is given a deck but no card, and works
    // on the card that was selected.
    auto first = selector.select_current_in_deck(deck_);
    ASSERT_TRUE(first && *first);
    auto step = rate_current_card(*storage_, deck_, Rating::Good, std::nullopt, true, now_utc());
    ASSERT_TRUE(step);
    // Two of the three cards are still new, but the allowance of 1 has been spent, so there is no
    // next card.
    EXPECT_FALSE(step->next) << "the day's one new card is used up";
    EXPECT_EQ(step->progress->new_today_remaining, 0);

    ASSERT_TRUE(storage_->set_deck_new_per_day(deck_, 0));
    // Wipes the log and the repetition counts, so the empty selection below must come from the
    // allowance of 0 and not from the card rated earlier.
    exec(*storage_, "DELETE FROM review_log; UPDATE card_state SET reps = 0");
    EXPECT_FALSE(*selector.select_current_in_deck(deck_));
}

TEST_F(DeckSettingsTest, RatingUsesTheDecksRetentionAndParameters) {
    fsrs::Parameters w = fsrs::default_parameters();
    w[2] = 5.5f;  // initial stability after "good"
    ASSERT_TRUE(storage_->set_deck_parameters(deck_, w));
    ASSERT_TRUE(storage_->set_deck_retention(deck_, 0.8));
    auto first = Selector(*storage_, now_utc()).select_current_in_deck(deck_);
    ASSERT_TRUE(first && *first);
    // Copied before the rating changes the stored state, because the comparison below has to start
    // from the same state.
    const auto before = **storage_->get_card_state((*first)->card.id);

    auto step = rate_current_card(*storage_, deck_, Rating::Good, std::nullopt, false, now_utc());
    ASSERT_TRUE(step && step->review);
    // Works out the same review with a scheduler built directly from the deck's values. It uses
    // the time stored with the review, since a new reading of the clock could give another due
    // time.
    auto want = Scheduler(w, 0.8f).compute_review(before, std::nullopt, Rating::Good,
                                                  *parse_utc(step->review->reviewed_at));
    ASSERT_TRUE(want);
    EXPECT_EQ(step->review->stability, want->stability);
    EXPECT_EQ(step->review->scheduled_days, want->scheduled_days);
    EXPECT_EQ(step->review->due, want->due);
    EXPECT_EQ(step->review->stability, static_cast<double>(5.5f));
    // At a retention of 0.9 the interval in FSRS equals the stability, here about 5.5 days;
    // accepting 0.8 lets the card wait longer.
    EXPECT_GT(step->review->scheduled_days, 5) << "a lower retention lengthens the interval";
}

TEST_F(DeckSettingsTest, ReviewLogLeavesOutRowsWhoseTimeDoesNotRead) {
    const std::string card = std::to_string(
        query_int(*storage_, "SELECT MIN(id) FROM cards WHERE deck_id = " + std::to_string(deck_)));
    // The rows go in directly, so their times can have any form. The second one is not a time the
    // reader understands: it is left out and counted as unreadable, and the other two are still
    // returned.
    exec(*storage_, "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + card +
                        ", 3, '2026-01-01 09:00:00'), (" + card + ", 1, '01/02/2026'), (" + card +
                        ", 4, '2026-01-03T10:00:00+01:00')");
    auto log = storage_->fit_reviews_by_deck(deck_);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->unreadable, 1u);
    ASSERT_EQ(log->rows.size(), 2u);
    EXPECT_EQ(log->rows[0].rating, Rating::Good);
    EXPECT_EQ(log->rows[1].rating, Rating::Easy);
    // The offset is applied when reading: 10:00 at +01:00 is 09:00 in UTC.
    EXPECT_EQ(format_utc(log->rows[1].reviewed_at), "2026-01-03 09:00:00");
}

}  // namespace
}  // namespace kestrune
