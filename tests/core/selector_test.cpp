/*
 * Checks how the next card to study is chosen, in two layers. The first tests pass hand-built
 * cards and a fixed time to retrievability and Selector::select_from_candidates, so the ordering,
 * the due check, the new-card allowance and the exclusion can be worked out by hand without a
 * database. The SelectorStorage tests then run a Selector over a database in a temporary
 * directory, where the answer also depends on the review log and on one remembered card id that
 * outlives each call. There the order of steps matters: cards are imported, then rated, then
 * sometimes shifted in time by SQL, and only then is the selector asked.
 */
#include "selector.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "learning_policy.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "testing/listings.hpp"
#include "testing/review.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using namespace std::chrono;

// Stands in for the real time in the tests without storage, so an age such as 36h gives the same
// number of whole days on every run.
const Instant kNow = sys_days{2026y / March / 10} + 12h;

// A negative duration gives a future time: ago(-days{5}) is noon on 15 March.
std::string ago(std::chrono::seconds d) {
    return format_utc(kNow - d);
}

// The due text is nine and a half days before kNow, so when such a card is chosen with reason New,
// a past due time alone has not made it Due. Its review state keeps the default value.
CardWithState new_card(std::int64_t id) {
    CardWithState c;
    c.card.id = id;
    c.card.deck_id = 1;
    c.card.word = "w" + std::to_string(id);
    c.state.card_id = id;
    c.state.due = "2026-03-01 00:00:00";
    return c;
}

// Difficulty and reps are the same for every card, so two cards differ only in id, stability and
// the two times. Both times are kept as raw text, which lets a test pass an unreadable one.
CardWithState reviewed(std::int64_t id, double stability, std::string last, std::string due) {
    CardWithState c = new_card(id);
    c.state.stability = stability;
    c.state.difficulty = 5.0;
    c.state.reps = 2;
    c.state.state = ReviewState::Review;
    c.state.due = std::move(due);
    c.last_reviewed_at = std::move(last);
    return c;
}

// Folds "nothing chosen" into the compared value, so one EXPECT_EQ covers both a wrong card and a
// missing one.
std::optional<std::int64_t> chosen_id(const std::optional<SelectedCard>& s) {
    return s ? std::optional(s->card.id) : std::nullopt;
}

// The expected value is exp(-days / stability) with the days cut down to whole ones: 36h counts as
// 1 and gives exp(-0.5) at stability 2, while 23h counts as 0 and gives 1. A future review also
// counts as 0 days. A stability of zero or less, or a last review that is missing or unreadable,
// gives 0, the value that sorts first.
TEST(Retrievability, DecaysOverWholeDaysSinceTheLastReview) {
    const struct {
        double stability;
        std::optional<std::string> last;
        double want;
    } cases[] = {
        {2.0, ago(36h), std::exp(-1.0 / 2.0)},
        {2.0, ago(days{3} + 23h), std::exp(-3.0 / 2.0)},
        {4.0, ago(days{3}), std::exp(-3.0 / 4.0)},
        {2.0, ago(23h), 1.0},
        {2.0, format_utc(kNow + days{2}), 1.0},  // last review in the future
        {0.0, ago(days{3}), 0.0},
        {-1.0, ago(days{3}), 0.0},
        {2.0, std::nullopt, 0.0},
        {2.0, std::string("01/03/2026"), 0.0},
    };
    for (const auto& c : cases) {
        // The empty text is only a filler: reviewed takes a plain string and cannot express a
        // missing review, so the field is overwritten from the case.
        CardWithState card = reviewed(1, c.stability, "", "2026-03-01 00:00:00");
        card.last_reviewed_at = c.last;
        EXPECT_DOUBLE_EQ(retrievability(card, kNow), c.want)
            << c.stability << " " << c.last.value_or("(none)");
    }
}

// The stored form is read digit by digit on the hot path; every text must
// still read as parse_utc reads it, field limits and leap days included.
TEST(Retrievability, ReadsEveryTimeTextAsParseUtcDoes) {
    // Mixes good times with near misses: a real and a false leap day, each field at or past its
    // limit, another separator, and a character too many or too few. Which of them are valid is
    // not written down, because parse_utc itself supplies the expected value below.
    const char* texts[] = {
        "2026-03-08 12:00:00", "2024-02-29 23:59:59", "2026-02-29 00:00:00", "2026-02-28 24:00:00",
        "2026-03-08 12:60:00", "2026-03-08 12:00:60", "2026-13-01 00:00:00", "2026-00-10 00:00:00",
        "0000-03-08 12:00:00", "2026-03-08T12:00:00", "2026-03-08 12:00:0x", "2026-03-08 12:00:00Z",
        "1969-12-31 23:59:59", "2026-03-08 1:00:00",  "2026-03-08 12:00:0",
    };
    for (const char* text : texts) {
        CardWithState card = reviewed(1, 3.0, text, "2026-03-01 00:00:00");
        // Stays 0 when parse_utc rejects the text, as for any unreadable last review.
        double want = 0.0;
        if (auto at = parse_utc(text)) {
            // The right-hand side needs the full name std::chrono::days, since the new variable
            // already hides the short one there. Clamping at 0 covers times after kNow.
            const auto days =
                std::max<std::int64_t>(duration_cast<std::chrono::days>(kNow - *at).count(), 0);
            // The 3.0 must match the stability given to the card above. For noon on 8 March this
            // is exp(-2/3).
            want = std::exp(-static_cast<double>(days) / 3.0);
        }
        EXPECT_DOUBLE_EQ(retrievability(card, kNow), want) << text;
    }
}

TEST(SelectFromCandidates, DueCardsLeastRetrievableFirst) {
    // Same last review, stability 2 (e^-1.5) before 4 (e^-0.75), despite ids
    // and due texts that favour the other card.
    const std::vector<CardWithState> cards = {
        reviewed(1, 4.0, ago(days{3}), ago(days{1})),
        reviewed(2, 2.0, ago(days{3}), ago(1h)),
    };
    const auto s = Selector::select_from_candidates(20, cards, std::nullopt, kNow);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->card.id, 2);
    EXPECT_EQ(s->reason, SelectionReason::Due);
    EXPECT_EQ(s->card.word, "w2");
}

// Each row makes the cards equal on one key so that the next one decides. Ages of 3 days plus 1
// minute and 3 days plus 20 hours both count as 3 days, so the due text settles it. In the last
// two rows card 1 has the earlier due text and the lower id, and a retrievability of exp(-15), yet
// card 2 wins because its own is exactly 0.
TEST(SelectFromCandidates, TiesFallToDueTextThenId) {
    const struct {
        const char* name;
        std::vector<CardWithState> cards;
        std::int64_t want;
    } cases[] = {
        {"earlier due text wins",
         {reviewed(1, 2.0, ago(days{3}), ago(1h)), reviewed(2, 2.0, ago(days{3}), ago(2h))},
         2},
        {"whole days only: minutes apart still tie",
         {reviewed(1, 2.0, ago(days{3} + 1min), ago(1h)),
          reviewed(2, 2.0, ago(days{3} + 20h), ago(2h))},
         2},
        {"equal due texts: lower id",
         {reviewed(5, 2.0, ago(days{3}), ago(1h)), reviewed(4, 2.0, ago(days{3}), ago(1h))},
         4},
        {"unreadable last review sorts first",
         {reviewed(1, 2.0, ago(days{30}), ago(days{5})), reviewed(2, 2.0, "bad", ago(1h))},
         2},
        {"never-reviewed stability sorts first",
         {reviewed(1, 2.0, ago(days{30}), ago(days{5})), reviewed(2, 0.0, ago(1h), ago(1h))},
         2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen_id(Selector::select_from_candidates(20, c.cards, std::nullopt, kNow)),
                  c.want)
            << c.name;
    }
}

// The limit is inclusive: due at kNow counts, one second later does not. The RFC 3339 row checks
// that the offset is applied, since 13:00+02:00 is 11:00 UTC, an hour before kNow, while the bare
// clock time would fall an hour after it.
TEST(SelectFromCandidates, WhatCountsAsDue) {
    const struct {
        const char* name;
        CardWithState card;
        bool due;
    } cases[] = {
        {"due now", reviewed(1, 2.0, ago(days{2}), format_utc(kNow)), true},
        {"due in the past", reviewed(1, 2.0, ago(days{2}), ago(days{1})), true},
        {"due as RFC 3339", reviewed(1, 2.0, ago(days{2}), "2026-03-10T13:00:00+02:00"), true},
        {"due one second later", reviewed(1, 2.0, ago(days{2}), format_utc(kNow + 1s)), false},
        {"unreadable due", reviewed(1, 2.0, ago(days{2}), "soon"), false},
    };
    for (const auto& c : cases) {
        const std::vector<CardWithState> one = {c.card};
        const auto s = Selector::select_from_candidates(20, one, std::nullopt, kNow);
        // A reviewed card that is not due is not new either: nothing is chosen.
        EXPECT_EQ(s.has_value(), c.due) << c.name;
    }
}

// The due card is barely forgotten, exp(-1/50) or about 0.98, and has the higher id, yet it still
// goes ahead of the new one.
TEST(SelectFromCandidates, DueCardsComeBeforeNewCards) {
    const std::vector<CardWithState> cards = {new_card(1),
                                              reviewed(2, 50.0, ago(days{1}), ago(1h))};
    const auto s = Selector::select_from_candidates(20, cards, std::nullopt, kNow);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->card.id, 2);
    EXPECT_EQ(s->reason, SelectionReason::Due);
}

// The allowance only opens or shuts the gate: 1 and 20 both give card 3, zero and below give
// nothing. Card 1 has the lowest id but is reviewed and due in five days, so it must not be taken
// for a new card.
TEST(SelectFromCandidates, NewCardsByLowestIdWithinTheAllowance) {
    const std::vector<CardWithState> cards = {new_card(7), new_card(3), new_card(9),
                                              reviewed(1, 9.0, ago(days{1}), ago(-days{5}))};
    const struct {
        std::int64_t allowance;
        std::optional<std::int64_t> want;
    } cases[] = {{20, 3}, {1, 3}, {0, std::nullopt}, {-5, std::nullopt}};
    for (const auto& c : cases) {
        const auto s = Selector::select_from_candidates(c.allowance, cards, std::nullopt, kNow);
        EXPECT_EQ(chosen_id(s), c.want) << "allowance " << c.allowance;
        if (s) {
            EXPECT_EQ(s->reason, SelectionReason::New);
        }
    }
}

// The excluded card comes back only when it is the sole candidate. With x and not_due the answer
// is nothing, even though x is due, because another card exists that merely fails to qualify.
// Unexcluded, x wins with exp(-9) against exp(-1/9) for y.
TEST(SelectFromCandidates, ExcludedCardOnlyWhenNothingElseRemains) {
    const CardWithState x = reviewed(1, 1.0, ago(days{9}), ago(days{1}));  // first by order
    const CardWithState y = reviewed(2, 9.0, ago(days{1}), ago(1h));
    const CardWithState not_due = reviewed(3, 9.0, ago(days{1}), format_utc(kNow + days{4}));
    const struct {
        const char* name;
        std::vector<CardWithState> cards;
        std::optional<std::int64_t> excluded;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"no exclusion", {x, y}, std::nullopt, 1},
        {"another due card is chosen", {x, y}, 1, 2},
        {"excluded id not among candidates", {x, y}, 42, 1},
        {"only card falls back to itself", {x}, 1, 1},
        {"others exist but do not qualify", {x, not_due}, 1, std::nullopt},
        {"only new card falls back", {new_card(4)}, 4, 4},
        {"new card after the excluded due one", {x, new_card(4)}, 1, 4},
        {"empty deck", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen_id(Selector::select_from_candidates(20, c.cards, c.excluded, kNow)),
                  c.want)
            << c.name;
    }
}

// --- with storage ---------------------------------------------------------------

class SelectorStorage : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the helpers can use storage_
    // without checking it.
    void SetUp() override {
        auto opened = Storage::open(dir_.path() / "k.db");
        ASSERT_TRUE(opened) << opened.error().display();
        storage_.emplace(std::move(*opened));
    }

    // Words are the deck name plus an index, such as "a0", so they stay distinct within a deck.
    // ASSERT macros need a void function, hence EXPECT here. A count of 0 skips the import and
    // leaves the deck empty.
    std::int64_t make_deck(const std::string& name, int cards) {
        auto deck = storage_->insert_deck(name, std::nullopt);
        EXPECT_TRUE(deck) << deck.error().display();
        std::vector<ImportCard> records;
        for (int i = 0; i < cards; ++i) {
            ImportCard c;
            c.word = name + std::to_string(i);
            c.language = "en";
            records.push_back(c);
        }
        if (cards > 0) {
            EXPECT_TRUE(storage_->import_cards(deck->id, records, DuplicateStrategy::Merge));
        }
        return deck->id;
    }

    // The tests take ids[0] to be the lowest id, the one a new-card choice picks first, so they
    // rely on the order in which cards_with_state lists the cards.
    std::vector<std::int64_t> card_ids(std::int64_t deck) {
        std::vector<std::int64_t> ids;
        const auto cards = testing::cards_with_state(*storage_, deck);
        EXPECT_TRUE(cards);
        for (const auto& c : cards.value()) {
            ids.push_back(c.card.id);
        }
        return ids;
    }

    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    void exec(const std::string& sql) {
        auto stmt = storage_->connection().prepare(sql);
        ASSERT_TRUE(stmt) << stmt.error().display();
        ASSERT_TRUE(stmt->run()) << sql;
    }

    // Reads the setting from storage rather than from the selector, so the tests see what was
    // really saved.
    std::optional<std::int64_t> remembered() { return storage_->get_current_card_id().value(); }

    testing::TempDir dir_;
    // Declared after dir_ so that it is destroyed first, while the directory holding its file is
    // still there.
    std::optional<Storage> storage_;
};

TEST_F(SelectorStorage, CurrentCardStaysUntilRated) {
    const auto deck = make_deck("a", 3);
    const auto ids = card_ids(deck);
    Selector selector(*storage_, now_utc());

    const auto first = selector.select_current_in_deck(deck);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->card.id, ids[0]);
    EXPECT_EQ((*first)->reason, SelectionReason::New);
    EXPECT_EQ(remembered(), ids[0]);

    // The second round shows that an answer with reason Current leaves the remembered id in place.
    for (int i = 0; i < 2; ++i) {
        const auto again = selector.select_current_in_deck(deck);
        ASSERT_TRUE(again && *again);
        EXPECT_EQ((*again)->card.id, ids[0]);
        EXPECT_EQ((*again)->reason, SelectionReason::Current);
        EXPECT_EQ((*again)->card.word, "a0");
    }

    // Rated "good", the card is not due for days: the next new card follows.
    ASSERT_TRUE(testing::review(*storage_, ids[0], Rating::Good));
    const auto next = selector.select_next_in_deck(deck);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->card.id, ids[1]);
    EXPECT_EQ((*next)->reason, SelectionReason::New);
    EXPECT_EQ(remembered(), ids[1]);
}

TEST_F(SelectorStorage, JustRatedCardIsLeftOutWhileAnotherIsDue) {
    const auto deck = make_deck("a", 2);
    const auto ids = card_ids(deck);
    // Rating a card leaves it as the remembered one, so ids[0] has to be rated last to be the card
    // that select_next_in_deck leaves out.
    ASSERT_TRUE(testing::review(*storage_, ids[1], Rating::Again));
    ASSERT_TRUE(testing::review(*storage_, ids[0], Rating::Again));
    // Both due at the same moment with the same review time: a full tie that
    // the lower id, the card just rated, would win.
    exec("UPDATE card_state SET due = (SELECT MAX(due) FROM card_state)");
    exec("UPDATE review_log SET reviewed_at = (SELECT MAX(reviewed_at) FROM review_log)");
    // Created after the ratings, so that the time it is given does not fall before the due times
    // they wrote.
    Selector selector(*storage_, now_utc());
    const auto next = selector.select_next_in_deck(deck);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->card.id, ids[1]);
    EXPECT_EQ((*next)->reason, SelectionReason::Due);
}

TEST_F(SelectorStorage, ExcludedDueCardReturnsOnlyOnTheNextAsk) {
    // X is current and due; Y is reviewed but not due. X is left out, Y does
    // not qualify: nothing, and the setting goes. Asked again, X is chosen.
    const auto deck = make_deck("a", 2);
    const auto ids = card_ids(deck);
    // Easy moves Y's due time into the future, while Again leaves X due by the time the selector
    // asks.
    ASSERT_TRUE(testing::review(*storage_, ids[1], Rating::Easy));
    ASSERT_TRUE(testing::review(*storage_, ids[0], Rating::Again));
    ASSERT_EQ(remembered(), ids[0]);

    Selector selector(*storage_, now_utc());
    const auto next = selector.select_next_in_deck(deck);
    // Two levels are checked: the call succeeded, and the optional inside it is empty.
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next);
    EXPECT_EQ(remembered(), std::nullopt);

    // With the setting cleared there is nothing to exclude, so X is chosen by the ordinary rules
    // and its reason is Due, not Current.
    const auto current = selector.select_current_in_deck(deck);
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->card.id, ids[0]);
    EXPECT_EQ((*current)->reason, SelectionReason::Due);
}

TEST_F(SelectorStorage, CardOfAnotherDeckIsReplaced) {
    const auto a = make_deck("a", 1);
    const auto b = make_deck("b", 2);
    Selector selector(*storage_, now_utc());
    // One setting serves all decks, so this ask leaves a card of deck a remembered when deck b is
    // asked next.
    ASSERT_TRUE(selector.select_current_in_deck(a));
    ASSERT_EQ(remembered(), card_ids(a)[0]);

    const auto chosen = selector.select_current_in_deck(b);
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ((*chosen)->card.id, card_ids(b)[0]);
    EXPECT_EQ((*chosen)->card.deck_id, b);
    EXPECT_EQ((*chosen)->reason, SelectionReason::New);
    EXPECT_EQ(remembered(), card_ids(b)[0]);
}

TEST_F(SelectorStorage, NothingToShowForgetsTheCurrentCard) {
    const auto a = make_deck("a", 1);
    const auto empty = make_deck("empty", 0);
    Selector selector(*storage_, now_utc());
    ASSERT_TRUE(selector.select_current_in_deck(a));
    ASSERT_TRUE(remembered());

    // An empty answer must also clear the setting, or the card of deck a would stay remembered.
    const auto none = selector.select_current_in_deck(empty);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(remembered(), std::nullopt);
}

TEST_F(SelectorStorage, DailyAllowanceOfNewCardsRunsOut) {
    // One card more than the allowance, so a new card is still left and only the used-up allowance
    // can hold it back.
    const auto deck = make_deck("a", kDefaultNewPerDay + 1);
    const auto ids = card_ids(deck);
    for (std::int64_t i = 0; i < kDefaultNewPerDay; ++i) {
        ASSERT_TRUE(testing::review(*storage_, ids[i], Rating::Good));
    }
    Selector selector(*storage_, now_utc());
    const auto none = selector.select_next_in_deck(deck);
    ASSERT_TRUE(none);
    // The streamed message is evaluated only when the check fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(*none) << "offered card " << (*none)->card.id;

    // A day later the allowance is back.
    exec("UPDATE review_log SET reviewed_at = datetime(reviewed_at, '-1 days')");
    const auto fresh = selector.select_next_in_deck(deck);
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ((*fresh)->card.id, ids[kDefaultNewPerDay]);
    EXPECT_EQ((*fresh)->reason, SelectionReason::New);
}

}  // namespace
}  // namespace kestrune
