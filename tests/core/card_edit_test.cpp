// Adding, changing, deleting and finding single cards on a real database.
#include <gtest/gtest.h>

#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using testing::exec;
using testing::query_int;
using testing::word_card;

// Gives each test a new directory and database with two empty decks, deck and other. Card ids
// start from 1 in a new database, which is why later SQL can name the first added card as 1.
// storage is declared after dir, so it is destroyed first and the database closes before the
// directory object goes.
class CardEdit : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can use storage
    // without checking that it opened.
    void SetUp() override {
        auto s = Storage::open(dir.path() / "kestrune.db");
        ASSERT_TRUE(s.has_value()) << s.error().display();
        storage.emplace(std::move(*s));
        deck = *storage->insert_deck("d", std::nullopt);
        other = *storage->insert_deck("o", std::nullopt);
    }
    // Returns the stored card, so that tests can use its id. It checks with EXPECT because the
    // ASSERT macros need a function returning void; after a refusal the test goes on with a
    // default Card and is already marked as failed.
    Card add(std::int64_t deck_id, const ImportCard& c) {
        auto r = storage->add_card(deck_id, c);
        EXPECT_TRUE(r.has_value() && r->written);
        return r && r->written ? *r->written : Card{};
    }
    // Records one Good rating with fixed values. Two calls for the same card therefore have the
    // same reviewed_at, and a test that needs an order in time must change a row itself. A failed
    // ASSERT leaves this helper but not the test that called it.
    void review(std::int64_t card_id) {
        ScheduledReview r;
        r.card_id = card_id;
        r.rating = Rating::Good;
        r.reviewed_at = "2024-01-01 00:00:00";
        r.due = "2024-01-04 00:00:00";
        // Agrees with the two times above: 1 January to 4 January is three days.
        r.scheduled_days = 3;
        r.stability = 3.0;
        r.difficulty = 5.0;
        r.state = ReviewState::Review;
        ASSERT_TRUE(storage->record_review(r));
    }
    testing::TempDir dir;
    std::optional<Storage> storage;
    Deck deck, other;
};

TEST_F(CardEdit, AddStoresANewCardAndRefusesAWordTheDeckHas) {
    Card apple = add(deck.id, word_card("apple", "a fruit"));
    EXPECT_EQ(apple.word, "apple");
    // The result has two layers: the outer one says whether the read worked, the inner one whether
    // the card has a state row. Adding a card must create that row, in state New.
    auto state = storage->get_card_state(apple.id);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->state, ReviewState::New);

    // A duplicate word is not an error. The call succeeds with written empty and existing holding
    // the card that already has the word, so a caller must look at written and not just at
    // has_value().
    auto again = storage->add_card(deck.id, word_card("apple", "other"));
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->written);
    ASSERT_TRUE(again->existing);
    EXPECT_EQ(again->existing->id, apple.id);
    // Other decks and other cases are other words.
    add(other.id, word_card("apple"));
    add(deck.id, word_card("Apple"));
    // Three rows are apple in the first deck, apple in the second and Apple in the first. The
    // refused second apple added none.
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards"), 3);

    // No deck has id 999. Unlike a duplicate, an unknown deck comes back as an error.
    auto missing = storage->add_card(999, word_card("x"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(CardEdit, ContentThatBreaksTheCardRulesIsRefusedWhoeverWrites) {
    const Card apple = add(deck.id, word_card("apple", "a fruit"));
    // A lone space has to count as empty, so the definition is blanked with one instead of being
    // cleared.
    ImportCard blank_meaning = word_card("pear");
    blank_meaning.meanings.front().definition = " ";
    ImportCard empty_tag = word_card("pear");
    empty_tag.tags = {"fruit", ""};
    const struct {
        ImportCard content;
        const char* reason;
    } cases[] = {
        {word_card("  "), "the word is empty"},
        {blank_meaning, "the meaning is empty"},
        {word_card("pear", "bad \xff byte"), "the text is not valid UTF-8"},
        {empty_tag, "a tag is empty"},
    };
    // Runs the same bad content through adding and updating. The update names a card that exists,
    // so its InvalidInput must come from the content and not from a missing card.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto added = storage->add_card(deck.id, c.content);
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(added.error().text(), c.reason);
        auto updated = storage->update_card_content(apple.id, c.content);
        ASSERT_FALSE(updated.has_value());
        EXPECT_EQ(updated.error().kind(), ErrorKind::InvalidInput);
    }
    // One row means that the four refused adds stored nothing, and the unchanged word shows that
    // the four refused updates did not touch apple.
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards"), 1);
    EXPECT_EQ(storage->get_card_by_id(apple.id)->value().word, "apple");
}

TEST_F(CardEdit, UpdateKeepsIdStateAndHistory) {
    Card apple = add(deck.id, word_card("apple", "a fruit"));
    Card pear = add(deck.id, word_card("pear"));
    review(apple.id);

    // Changes word, definition and tags together, so the checks below tell what an edit replaces
    // from what it must keep: the id, the creation time, the repetition count and the log.
    ImportCard changed = word_card("apples", "fruits");
    changed.tags = {"t"};
    auto r = storage->update_card_content(apple.id, changed);
    ASSERT_TRUE(r.has_value() && r->written);
    EXPECT_EQ(r->written->id, apple.id);
    EXPECT_EQ(r->written->created_at, apple.created_at);
    EXPECT_EQ(r->written->tags, changed.tags);
    // apple was added first and has id 1. The one review made before the edit must still be
    // counted here and in the log.
    EXPECT_EQ(query_int(*storage, "SELECT reps FROM card_state WHERE card_id = 1"), 1);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log WHERE card_id = 1"), 1);

    // Taking another card's word is refused and changes nothing.
    auto clash = storage->update_card_content(apple.id, word_card("pear"));
    // As with adding, a clash is a successful call that names the card in the way. The word must
    // still be apples, from the earlier update, and not pear.
    ASSERT_TRUE(clash.has_value());
    ASSERT_TRUE(clash->existing);
    EXPECT_EQ(clash->existing->id, pear.id);
    EXPECT_EQ((*storage->get_card_by_id(apple.id))->word, "apples");

    auto missing = storage->update_card_content(999, changed);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(CardEdit, UpdateOfCardsThatAlreadyShareAWordIsAllowed) {
    Card a = add(deck.id, word_card("twin"));
    // Importing with Keep puts a second twin into the deck, which add_card would have refused. The
    // update then leaves the word as it is, so the other twin must not block a change of
    // definition.
    ASSERT_TRUE(storage->import_cards(deck.id, {word_card("twin")}, DuplicateStrategy::Keep));
    auto r = storage->update_card_content(a.id, word_card("twin", "edited"));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->written);
}

TEST_F(CardEdit, DeleteRemovesStateHistoryUndoRowsAndTheCurrentCard) {
    Card apple = add(deck.id, word_card("apple"));
    Card pear = add(deck.id, word_card("pear"));
    review(apple.id);
    review(pear.id);
    // Each rating keeps an undo row; the card's go with it.
    ASSERT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_undo"), 2);
    // Makes the card about to be deleted the current one, so the deletion has a stored id to
    // clear.
    ASSERT_TRUE(storage->set_current_card_id(apple.id));

    auto deleted = storage->delete_card(apple.id);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(deleted->card.word, "apple");
    // reviews is the number of log entries the card had: one, from the single review above.
    EXPECT_EQ(deleted->reviews, 1);
    for (const char* sql : {"SELECT COUNT(*) FROM cards WHERE id = 1",
                            "SELECT COUNT(*) FROM card_state WHERE card_id = 1",
                            "SELECT COUNT(*) FROM review_log WHERE card_id = 1",
                            "SELECT COUNT(*) FROM review_undo WHERE card_id = 1"})
        EXPECT_EQ(query_int(*storage, sql), 0) << sql;
    // Two reviews were logged and one went with apple, so pear's entry must be the one left.
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log"), 1);
    EXPECT_EQ(*storage->get_current_card_id(), std::nullopt);

    // Deleting a card that is not current leaves the current card alone.
    ASSERT_TRUE(storage->set_current_card_id(pear.id));
    // kiwi has no reviews and is not current, so deleting it must leave pear as the current card.
    Card kiwi = add(deck.id, word_card("kiwi"));
    ASSERT_TRUE(storage->delete_card(kiwi.id));
    EXPECT_EQ(*storage->get_current_card_id(), pear.id);

    // Deleting the same card twice reports NotFound the second time instead of quietly succeeding.
    auto missing = storage->delete_card(apple.id);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(CardEdit, DeleteWorksWithoutTheUndoTable) {
    Card apple = add(deck.id, word_card("apple"));
    review(apple.id);
    ASSERT_TRUE(storage->delete_card(apple.id));
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log"), 0);
}

TEST_F(CardEdit, FindFoldsAsciiCaseInWordsAndEveryDefinition) {
    ImportCard two = word_card("Éclair", "a pastry");
    // The search text is in the second meaning and nowhere else in this card, so a search that
    // reads just the first definition would miss it.
    two.meanings.push_back({"n.", "A flash of LIGHTNING", std::nullopt});
    add(deck.id, word_card("Lightning", "electric"));
    add(deck.id, two);
    add(other.id, word_card("lightweight", "not heavy"));
    add(deck.id, word_card("pear", "100%_sure"));

    // Returns the words in the order find_cards gives them, so the comparisons below check the
    // order as well as the matches. An empty scope searches both decks.
    auto ids = [&](std::string_view text, std::optional<std::int64_t> scope) {
        std::vector<std::string> words;
        auto found = storage->find_cards(text, scope);
        EXPECT_TRUE(found.has_value());
        for (const auto& c : found.value_or(std::vector<Card>{})) words.push_back(c.word);
        return words;
    };
    // Lightning and lightweight match by word, Éclair by its second definition. The expected order
    // is the order in which they were added.
    EXPECT_EQ(ids("LIGHT", std::nullopt),
              (std::vector<std::string>{"Lightning", "Éclair", "lightweight"}));
    EXPECT_EQ(ids("light", deck.id), (std::vector<std::string>{"Lightning", "Éclair"}));
    EXPECT_EQ(ids("éclair", std::nullopt), std::vector<std::string>{});  // not ASCII: exact
    EXPECT_EQ(ids("Éclair", std::nullopt), std::vector<std::string>{"Éclair"});
    // In an SQL LIKE pattern these two characters would match any text that is not empty, and so
    // all four cards. Just pear holds them literally, in 100%_sure.
    EXPECT_EQ(ids("%_", std::nullopt), std::vector<std::string>{"pear"});  // no wildcards
    EXPECT_EQ(ids("zzz", std::nullopt), std::vector<std::string>{});
}

TEST_F(CardEdit, ReviewLogByCardAndDeckOldestFirst) {
    Card apple = add(deck.id, word_card("apple"));
    Card elsewhere = add(other.id, word_card("pear"));
    review(apple.id);
    review(elsewhere.id);
    review(apple.id);
    // The log rows are 1 for apple, 2 for the card in the other deck and 3 for apple again. Moving
    // row 3 back to 2023 makes order by time (3, 1) differ from order by id (1, 3), so the first
    // entry below shows which one is used.
    exec(*storage, "UPDATE review_log SET reviewed_at = '2023-05-05 00:00:00' WHERE id = 3");
    auto log = storage->review_log_by_deck(deck.id);
    ASSERT_TRUE(log.has_value());
    ASSERT_EQ(log->size(), 2u);
    EXPECT_EQ((*log)[0].reviewed_at, "2023-05-05 00:00:00");
    EXPECT_EQ((*log)[1].word, "apple");
    // Good is stored as the number 3.
    EXPECT_EQ((*log)[1].rating, 3);
    EXPECT_EQ((*log)[1].scheduled_days, 3);
    EXPECT_EQ(storage->review_log_for_card(elsewhere.id)->size(), 1u);
}

TEST_F(CardEdit, BackupRefusesAnExistingFileUnlessReplacing) {
    add(deck.id, word_card("apple"));
    auto dest = dir.path() / "copy.db";
    ASSERT_TRUE(storage->backup_to(dest, false));
    auto again = storage->backup_to(dest, false);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);
    add(deck.id, word_card("pear"));
    // The first copy was made with one card. Finding two in the reopened file shows that the old
    // copy was really replaced.
    ASSERT_TRUE(storage->backup_to(dest, true));
    auto copy = Storage::open(dest);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(query_int(*copy, "SELECT COUNT(*) FROM cards"), 2);
    EXPECT_EQ(testing::query_text(*copy, "PRAGMA integrity_check"), "ok");

    // The destination is the open database's own file. Permission to replace must not help here,
    // and the error is InvalidInput, not AlreadyExists.
    auto self = storage->backup_to(dir.path() / "kestrune.db", true);
    ASSERT_FALSE(self.has_value());
    EXPECT_EQ(self.error().kind(), ErrorKind::InvalidInput);
    // Nothing is left behind beside the destination.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

}  // namespace
}  // namespace kestrune
