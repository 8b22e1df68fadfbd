// The study session's core steps: the intervals a preview shows are the ones a
// rating stores, the choice across every deck, and acting on the shown card.
#include <gtest/gtest.h>

#include <chrono>

#include "review_step.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "study_pool.hpp"
#include "study_step.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using namespace std::chrono;

// Drives the study steps against a real database opened afresh in a temporary directory for each
// test. The helpers fill decks through the import path and write backdated reviews, so a test can
// set up new and overdue cards without waiting. The steps share one piece of stored state, the
// current card id: choosing a card writes it and rating goes by it, so the tests set or read it
// around each call. Results are checked both in the returned values and in what the database holds
// afterwards.
class StudyStep : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Storage::open(dir.path() / "k.db");
        ASSERT_TRUE(s.has_value());
        storage.emplace(std::move(*s));
    }
    // Failures are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    std::int64_t deck(const char* name, std::vector<const char*> words) {
        auto d = storage->insert_deck(name, std::nullopt);
        EXPECT_TRUE(d.has_value());
        std::vector<ImportCard> cards;
        for (const char* w : words) cards.push_back(testing::word_card(w));
        EXPECT_TRUE(storage->import_cards(d->id, cards, DuplicateStrategy::Keep));
        return d->id;
    }
    // Looks a card up by word alone, in whichever deck it lies, so words must be unique within a
    // test and hold no quote character.
    std::int64_t id_of(const char* word) {
        return testing::query_int(*storage,
                                  std::string("SELECT id FROM cards WHERE word = '") + word + "'");
    }
    // A stored review `days_ago`, due since then, with the given stability.
    void reviewed(const char* word, int days_ago, double stability) {
        // The extra five hours keep the due time in the past even for a review one day old. With
        // `days_ago` 5, the review lies 5 days 5 hours back and the card fell due 4 days 5 hours
        // ago.
        const Instant at = floor<seconds>(system_clock::now()) - days(days_ago) - hours(5);
        ScheduledReview r;
        r.card_id = id_of(word);
        r.rating = Rating::Good;
        r.reviewed_at = format_utc(at);
        r.due = format_utc(at + days(1));
        r.scheduled_days = 1;
        r.stability = stability;
        r.difficulty = 5.0;
        r.state = ReviewState::Review;
        ASSERT_TRUE(storage->record_review(r));
    }
    Card card(std::int64_t id) { return **storage->get_card_by_id(id); }
    // A step that leaves nothing to study gives "(none)", so the end of a session can be compared
    // like a word.
    std::string next_word(const std::expected<RateStep, RateFailure>& step) {
        EXPECT_TRUE(step.has_value());
        return step && step->next ? step->next->card.word : "(none)";
    }

    // Declared before `storage`, so that it is destroyed after it and the database is closed while
    // its directory still exists.
    testing::TempDir dir;
    std::optional<Storage> storage;
};

TEST_F(StudyStep, PreviewIsWhatEachRatingStoresInEveryState) {
    // Each word names the state its card is to reach, which the loop below compares with the
    // stored state.
    const auto d = deck("d", {"new", "learning", "review", "relearning"});
    // A deck of its own retention: the preview must use the deck's policy.
    ASSERT_TRUE(storage->set_deck_retention(d, 0.8));
    // The card is made current first, because the rating applies to the current card and is given
    // the same id as the one shown.
    const auto rate = [&](const char* word, Rating r) {
        ASSERT_TRUE(storage->set_current_card_id(id_of(word)));
        ASSERT_TRUE(rate_current_card(*storage, d, r, id_of(word), false, now_utc()));
    };
    // One Again takes a new card to learning, one Good to review, and Good followed by Again to
    // relearning; "new" stays unrated.
    rate("learning", Rating::Again);
    rate("review", Rating::Good);
    rate("relearning", Rating::Good);
    rate("relearning", Rating::Again);
    // Three days and some hours later, so the model sees elapsed days.
    testing::exec(
        *storage,
        "UPDATE review_log SET reviewed_at = datetime(reviewed_at, '-3 days', '-5 hours');"
        "UPDATE card_state SET due = datetime(due, '-3 days', '-5 hours')");

    const char* states[] = {"new", "learning", "review", "relearning"};
    for (const char* word : states) {
        const auto id = id_of(word);
        EXPECT_EQ(testing::query_text(*storage, "SELECT state FROM card_state WHERE card_id = " +
                                                    std::to_string(id)),
                  word);
        for (const Rating r : {Rating::Again, Rating::Hard, Rating::Good, Rating::Easy}) {
            SCOPED_TRACE(std::string(word) + " " + std::string(r.text()));
            auto preview = preview_ratings(*storage, card(id), now_utc());
            ASSERT_TRUE(preview.has_value());
            // The preview is ordered by rating value, which starts at 1: Again is at index 0 and
            // Easy at index 3.
            const ScheduledReview& shown = (*preview)[static_cast<std::size_t>(r) - 1];
            ASSERT_TRUE(storage->set_current_card_id(id));
            auto step = rate_current_card(*storage, d, r, id, false, now_utc());
            ASSERT_TRUE(step && step->review);
            auto stored = storage->get_card_state(id);
            ASSERT_TRUE(stored && *stored);
            const auto reviewed_at = parse_utc(step->review->reviewed_at);
            const auto due = parse_utc((*stored)->due);
            ASSERT_TRUE(reviewed_at && due);
            // Measured from the review's own moment, since the clock may have ticked after the
            // preview. A shown interval of 3 days must store a due time exactly 259200 seconds
            // later.
            EXPECT_EQ(*due - *reviewed_at, seconds(shown.scheduled_days * 86400));
            EXPECT_EQ(step->review->scheduled_days, shown.scheduled_days);
            EXPECT_EQ(step->review->elapsed_days, shown.elapsed_days);
            EXPECT_EQ((*stored)->stability, shown.stability);
            EXPECT_EQ((*stored)->difficulty, shown.difficulty);
            EXPECT_EQ((*stored)->state, shown.state);
            // Puts the card back as it was, so that the next rating starts from the same state
            // instead of from the result of this one.
            auto undone = storage->undo_last_review(d);
            ASSERT_TRUE(undone.has_value());
        }
    }
}

TEST_F(StudyStep, AllDecksInterleaveDueCardsThenNewCardsDeckByDeck) {
    const auto a = deck("a", {"a-new", "a-due", "a-new2"});
    deck("b", {"b-new", "b-due"});
    ASSERT_TRUE(storage->set_deck_new_per_day(a, 1));
    reviewed("a-due", 5, 10.0);  // e^(-5/10): remembered better
    reviewed("b-due", 5, 2.0);   // e^(-5/2): first

    auto first = Selector(*storage, now_utc()).select_current_in_all_decks();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->card.word, "b-due");
    // Choosing also stores the choice, which the loop below needs: it names no card when it rates.
    EXPECT_EQ(*storage->get_current_card_id(), (*first)->card.id);
    std::vector<std::string> order{(*first)->card.word};
    // Four ratings after the first choice give five entries; the last rating, of b-new, finds
    // nothing left and adds "(none)".
    for (int i = 0; i < 4; ++i)
        order.push_back(
            next_word(rate_current_card_in_all_decks(*storage, Rating::Good, {}, now_utc())));
    // Deck a allows one new card a day; then deck b's new card comes.
    EXPECT_EQ(order, (std::vector<std::string>{"b-due", "a-due", "a-new", "b-new", "(none)"}));
}

// A session limited to tags chooses as the whole scope would, among the
// tagged cards that nothing holds: due cards of every deck first, then new
// cards deck by deck within each deck's allowance.
TEST_F(StudyStep, TaggedChoiceKeepsTheOrderAndLeavesHeldCardsOut) {
    const auto a = deck("a", {"a-new", "a-due", "a-new2", "a-plain", "a-held"});
    const auto b = deck("b", {"b-new", "b-due"});
    ASSERT_TRUE(storage->set_deck_new_per_day(a, 1));
    reviewed("a-due", 5, 10.0);
    reviewed("b-due", 5, 2.0);  // least likely remembered: first
    testing::exec(*storage, "UPDATE cards SET tags = '[\"x\"]' WHERE word <> 'a-plain'");
    const std::int64_t held[] = {id_of("a-held")};
    ASSERT_TRUE(storage->suspend_cards(held, true, now_utc()));
    // No card carries "unused", so one matching tag must be enough for a card to be chosen.
    const std::vector<std::string> tags{"x", "unused"};

    std::vector<std::string> order;
    std::optional<std::int64_t> excluded;
    // Four cards can be chosen, so the fifth round must find none and leave no current card
    // stored.
    for (int i = 0; i < 5; ++i) {
        auto chosen = select_tagged(*storage, std::nullopt, tags, excluded, now_utc());
        ASSERT_TRUE(chosen.has_value());
        if (!*chosen) {
            EXPECT_EQ(*storage->get_current_card_id(), std::nullopt);
            break;
        }
        EXPECT_EQ(*storage->get_current_card_id(), (*chosen)->card.id);
        order.push_back((*chosen)->card.word);
        // Rated under the card's own deck, as the choice ranges over both.
        ASSERT_TRUE(rate_current_card(*storage, (*chosen)->card.deck_id, Rating::Good,
                                      (*chosen)->card.id, false, now_utc()));
        excluded = (*chosen)->card.id;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b-due", "a-due", "a-new", "b-new"}));

    // The remembered card stays when it carries a tag, as `current` keeps it.
    ASSERT_TRUE(storage->set_current_card_id(id_of("a-new2")));
    // Deck a's allowance went to a-new, yet a-new2 is kept: a card already current is not held to
    // the allowance.
    auto kept = select_current_tagged(*storage, a, tags, now_utc());
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->card.word, "a-new2");
    ASSERT_TRUE(storage->set_current_card_id(id_of("a-plain")));
    auto moved = select_current_tagged(*storage, a, tags, now_utc());
    ASSERT_TRUE(moved.has_value());
    EXPECT_FALSE(*moved) << "deck a's one new card today is used, its due card rated";
    EXPECT_EQ(*storage->get_current_card_id(), std::nullopt);

    // A tag that no card carries gives an empty choice, not an error.
    auto in_b = select_tagged(*storage, b, std::vector<std::string>{"none"}, {}, now_utc());
    ASSERT_TRUE(in_b.has_value());
    EXPECT_FALSE(*in_b);
    // Cramming looks at neither due times nor the allowance: a-new and a-due count though just
    // rated, and so does a-new2.
    auto ids = cram_card_ids(*storage, a, tags, now_utc());
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), 3u) << "a-plain has no tag, a-held is suspended";
}

TEST_F(StudyStep, ActsOnlyOnTheCardStillCurrent) {
    const auto d = deck("d", {"one", "two", "three"});
    const auto drop = [](Storage& s, std::int64_t id, Instant) -> Result<void> {
        KESTRUNE_TRY(s.delete_card(id));
        return {};
    };
    ASSERT_TRUE(storage->set_current_card_id(id_of("two")));
    // The card shown is "one" but the current one is "two", so the action must not run. The call
    // still succeeds, with `acted` false and the current card as the next to show.
    auto refused = act_on_shown_card(*storage, d, id_of("one"), drop, now_utc());
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->acted);
    ASSERT_TRUE(refused->next);
    EXPECT_EQ(refused->next->card.word, "two");
    EXPECT_EQ(testing::query_int(*storage, "SELECT COUNT(*) FROM cards"), 3);

    auto done = act_on_shown_card(*storage, d, id_of("two"), drop, now_utc());
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->acted);
    EXPECT_EQ(testing::query_int(*storage, "SELECT COUNT(*) FROM cards WHERE word = 'two'"), 0);
    ASSERT_TRUE(done->next);
    EXPECT_EQ(done->next->card.word, "one");
    // The id of the deleted card must not stay behind as current; the next card takes its place.
    EXPECT_EQ(*storage->get_current_card_id(), done->next->card.id);
}

}  // namespace
}  // namespace kestrune
