// Taking ratings back: each undo restores the card_state table exactly as it
// was before the rating, whatever the history.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "review_step.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using Row = std::tuple<std::int64_t, std::string, double, std::string, double, std::string,
                       std::int64_t, std::int64_t, std::string>;

// Every state row with its values and their storage classes.
std::vector<Row> state_table(Storage& storage) {
    // SQL treats integer 2 and real 2.0 as equal, so the typeof columns are needed to notice a
    // value put back in another storage class. The order by card id lets two snapshots be compared
    // with ==.
    auto stmt = storage.connection().prepare(
        "SELECT card_id, typeof(stability), stability, typeof(difficulty), difficulty, due, "
        "reps, lapses, state FROM card_state ORDER BY card_id");
    EXPECT_TRUE(stmt.has_value());
    std::vector<Row> rows;
    // Columns count from 0 in SELECT order, which has to match the order of the fields in Row.
    while (*stmt->step())
        rows.emplace_back(*stmt->integer(0), *stmt->text(1), *stmt->real(2), *stmt->text(3),
                          *stmt->real(4), *stmt->text(5), *stmt->integer(6), *stmt->integer(7),
                          *stmt->text(8));
    return rows;
}

// googletest builds a new fixture for each test, so each one starts with a new database file, one
// deck and three unrated cards. The tests name these cards by the ids 1, 2 and 3, in the order of
// the import.
class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Storage::open(dir.path() / "k.db");
        ASSERT_TRUE(s.has_value());
        storage.emplace(std::move(*s));
        auto d = storage->insert_deck("d", std::nullopt);
        ASSERT_TRUE(d.has_value());
        deck = d->id;
        std::vector<ImportCard> cards;
        for (const char* w : {"alpha", "beta", "gamma"}) cards.push_back(testing::word_card(w));
        ASSERT_TRUE(storage->import_cards(deck, cards, DuplicateStrategy::Keep));
    }
    // Rates `card` at `at` as the rating step does, through the storage.
    void rate(std::int64_t card, Rating rating, Instant at) {
        // The state and the last review time are read anew for each rating, because each rating
        // builds on what the one before it stored. The outer has_value() says the query worked,
        // the inner one that the card has a state row. A failed ASSERT leaves only this helper;
        // the calling test goes on.
        auto state = storage->get_card_state(card);
        ASSERT_TRUE(state.has_value() && state->has_value());
        auto last = storage->last_reviewed_at(card);
        ASSERT_TRUE(last.has_value());
        auto review = Scheduler().compute_review(**state, *last, rating, at);
        ASSERT_TRUE(review.has_value());
        ASSERT_TRUE(storage->record_review(*review).has_value());
    }
    // Declared before `storage`, so it is destroyed after it: the database is closed while its
    // directory still exists.
    testing::TempDir dir;
    std::optional<Storage> storage;
    std::int64_t deck = 0;
};

TEST_F(UndoTest, EachUndoRestoresTheStatesBeforeItsRating) {
    using namespace std::chrono;
    const Instant start = sys_days{2026y / 3 / 1} + 8h;
    // Several days, all four ratings, lapses, and repeats on one day.
    const struct {
        // The id of a card from the fixture. `day` and `minute` count from 08:00 UTC on 1 March
        // 2026, so {1, Good, 2, 30} falls on 3 March at 08:30. Entries stand in time order, which
        // makes the last one the first to be undone.
        int card;
        Rating rating;
        int day;
        int minute;
    } history[] = {
        {1, Rating::Good, 0, 0},  {2, Rating::Again, 0, 1}, {2, Rating::Again, 0, 5},
        {2, Rating::Hard, 0, 9},  {3, Rating::Easy, 0, 12}, {1, Rating::Again, 2, 0},
        {1, Rating::Good, 2, 30}, {2, Rating::Good, 3, 0},  {3, Rating::Again, 9, 0},
        {3, Rating::Hard, 9, 1},  {1, Rating::Easy, 11, 0}, {2, Rating::Again, 11, 2},
    };
    std::vector<std::vector<Row>> before;
    for (const auto& h : history) {
        // Taken before the rating, so before[i] is what undoing rating i must bring back.
        before.push_back(state_table(*storage));
        rate(h.card, h.rating, start + days(h.day) + minutes(h.minute));
    }
    // The test comes before the decrement, so the unsigned index runs from 11 down to 0 and the
    // loop ends without using a wrapped value. The first round expects card 2 with Again.
    for (std::size_t i = std::size(history); i-- > 0;) {
        auto step = undo_last_rating(*storage, deck, now_utc());
        ASSERT_TRUE(step.has_value()) << step.error().display();
        ASSERT_EQ(step->outcome, UndoneReview::Outcome::Undone);
        EXPECT_EQ(step->card->id, history[i].card);
        EXPECT_EQ(step->rating, history[i].rating);
        EXPECT_EQ(state_table(*storage), before[i]) << "after undoing rating " << i;
        // Undoing also makes the card current again. The outer * opens the Result; what remains is
        // an optional id.
        EXPECT_EQ(*storage->get_current_card_id(), std::optional<std::int64_t>(history[i].card));
    }
    // An undo removes the log row together with the saved earlier state, so both tables end up
    // empty.
    EXPECT_EQ(testing::query_int(*storage, "SELECT COUNT(*) FROM review_log"), 0);
    EXPECT_EQ(testing::query_int(*storage, "SELECT COUNT(*) FROM review_undo"), 0);
    // With no rating left, the undo still succeeds as a call and reports the fact as an outcome.
    auto again = undo_last_rating(*storage, deck, now_utc());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->outcome, UndoneReview::Outcome::NothingToUndo);
}

TEST_F(UndoTest, RatingsWithoutTheirEarlierStateAreNotUndone) {
    // A rating written by a program that keeps no earlier state.
    testing::exec(*storage,
                  "INSERT INTO review_log (card_id, rating, reviewed_at) "
                  "VALUES (1, 3, '2026-03-01 08:00:00')");
    auto before = state_table(*storage);
    auto step = undo_last_rating(*storage, deck, now_utc());
    ASSERT_TRUE(step.has_value());
    // Unlike NothingToUndo, there is a rating here, but no state to go back to. The log row must
    // stay as well, or the rating would be lost without its effect being reversed.
    EXPECT_EQ(step->outcome, UndoneReview::Outcome::NotUndoable);
    EXPECT_EQ(state_table(*storage), before);
    EXPECT_EQ(testing::query_int(*storage, "SELECT COUNT(*) FROM review_log"), 1);
}

TEST_F(UndoTest, OnlyTheDecksOwnRatingsAreTakenBack) {
    auto other = storage->insert_deck("other", std::nullopt);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(
        storage->import_cards(other->id, {testing::word_card("x")}, DuplicateStrategy::Keep));
    const Instant at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
    rate(1, Rating::Good, at);
    // Card 4 is "x" in the other deck, rated a minute after card 1. The newest rating overall is
    // therefore the wrong one, and the undo has to pass over it. The one log row left at the end
    // must be that of card 4.
    rate(4, Rating::Good, at + std::chrono::minutes(1));
    auto step = undo_last_rating(*storage, deck, now_utc());
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->card->id, 1);
    EXPECT_EQ(testing::query_int(*storage, "SELECT card_id FROM review_log"), 4);
}

}  // namespace
}  // namespace kestrune
