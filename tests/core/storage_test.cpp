/*
 * Runs the storage layer on real SQLite files in temporary directories and compares what it
 * returns with what raw SQL finds in the same file. The fixtures build on one another: the first
 * opens a database, the next adds a deck and an import helper, and the last adds reviews dated
 * against the current day. Several tests first use raw SQL to put the file in an unusual state,
 * such as an old table, a damaged list or a trigger that aborts, and then call the API. Calls
 * return either a value or an error, often with an optional inside, which is why some results are
 * dereferenced twice.
 */
#include "storage/storage.hpp"
#include "learning_policy.hpp"

#include <gtest/gtest.h>

#include "card_json.hpp"
#include "storage/cards.hpp"
#include "storage/indexes.hpp"
#include "storage/sqlite.hpp"
#include "storage/strict_int.hpp"
#include "testing/clock.hpp"
#include "testing/db.hpp"
#include "testing/listings.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_text;
using testing::word_card;

// Gives each test its own open database in its own directory, so ids start afresh and tests cannot
// see each other's rows.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two directory levels are not made here, so the open itself has to create missing
        // parents.
        auto s = Storage::open(dir.path() / "nested" / "dir" / "kestrune.db");
        ASSERT_TRUE(s.has_value()) << s.error().display();
        storage.emplace(std::move(*s));
    }
    // Adds a deck without a description and returns the stored row, whose id the later calls need.
    Deck make_deck(const std::string& name) {
        auto d = storage->insert_deck(name, std::nullopt);
        EXPECT_TRUE(d.has_value());
        return *d;
    }
    // Declared before the storage, so it is destroyed after it: the database is closed while its
    // directory object still exists.
    testing::TempDir dir;
    // Optional because a Storage comes out of open, which can fail, so it cannot be built along
    // with the fixture.
    std::optional<Storage> storage;
};

TEST_F(StorageTest, FreshDatabaseHasSchemaAndWal) {
    EXPECT_EQ(query_text(*storage, "PRAGMA journal_mode"), "wal");
    // The names are sorted in the inner query so that the joined string has a fixed order.
    // SQLite's own sqlite_ tables, such as the one behind AUTOINCREMENT, are left out.
    EXPECT_EQ(query_text(*storage,
                         "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                         "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
              "card_hold,card_state,cards,decks,review_log,settings");
    // The pattern needs the idx prefix, so the indexes named ix_, which are tested further down,
    // do not show up in this list.
    EXPECT_EQ(query_text(*storage,
                         "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                         "WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name)"),
              "idx_card_state_due,idx_cards_deck_id,idx_cards_deck_word,idx_review_log_card");
    // Opening again changes nothing and works.
    auto again = Storage::open(dir.path() / "nested" / "dir" / "kestrune.db");
    // The fixture's connection is still open here, so this also shows that two can have the file
    // open together.
    ASSERT_TRUE(again.has_value());
}

// Builds a file with just the decks and cards tables in an older form, then checks that opening it
// adds the newer columns without losing the row already there.
TEST(StorageOpen, MigratesOldCardsTable) {
    testing::TempDir dir;
    auto path = dir.path() / "old.db";
    {
        // The raw connection lives in its own scope, so it is closed before Storage opens the
        // file.
        auto conn = sql::Connection::open(path.string(), 1000);
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE((*conn)
                        ->execute("CREATE TABLE decks (id INTEGER PRIMARY KEY AUTOINCREMENT, name "
                                  "TEXT NOT NULL UNIQUE, description TEXT, created_at TEXT NOT "
                                  "NULL DEFAULT (datetime('now')));"
                                  "CREATE TABLE cards (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "deck_id INTEGER NOT NULL, word TEXT NOT NULL, meanings TEXT "
                                  "NOT NULL DEFAULT '[]', pronunciations TEXT NOT NULL DEFAULT "
                                  "'[]', created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                                  "INSERT INTO decks (name) VALUES ('old');"
                                  "INSERT INTO cards (deck_id, word) VALUES (1, 'apple');")
                        .has_value());
    }
    auto s = Storage::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    // The old table has six columns, numbered 0 to 5, so a cid of 6 or more picks out exactly what
    // the migration appended, in order.
    EXPECT_EQ(query_text(*s,
                         "SELECT group_concat(name, ',') FROM pragma_table_info('cards') "
                         "WHERE cid >= 6"),
              "language,tags,source_name,source_license");
    // The row was written before the columns existed, so these values come from the migration's
    // defaults: English, no tags and no source.
    auto card = s->get_card_by_id(1);
    ASSERT_TRUE(card && *card);
    EXPECT_EQ((*card)->language, "en");
    EXPECT_TRUE((*card)->tags.empty());
    EXPECT_FALSE((*card)->source.has_value());
}

// Opening removes empty strings from tag lists, and fails when the stored text is not a list. Raw
// SQL is needed to plant such values.
TEST_F(StorageTest, OpenRepairsEmptyTagsAndRefusesNonListTags) {
    Deck d = make_deck("d");
    ASSERT_TRUE(storage->import_cards(d.id, {word_card("a"), word_card("b"), word_card("c")},
                                      DuplicateStrategy::Merge));
    exec(*storage,
         "UPDATE cards SET tags = '[\"a\",\"\",\"b\",\"\"]' WHERE word = 'a';"
         "UPDATE cards SET tags = '[\"\"]' WHERE word = 'b';"
         "UPDATE cards SET tags = '[\"a\", \" \"]' WHERE word = 'c';");
    auto path = dir.path() / "nested" / "dir" / "kestrune.db";
    {
        auto s = Storage::open(path);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(query_text(*s, "SELECT tags FROM cards WHERE word = 'a'"), "[\"a\",\"b\"]");
        EXPECT_EQ(query_text(*s, "SELECT tags FROM cards WHERE word = 'b'"), "[]");
        // A tag of one space is not empty, so the list stays, and its text is untouched down to
        // the space after the comma.
        EXPECT_EQ(query_text(*s, "SELECT tags FROM cards WHERE word = 'c'"), "[\"a\", \" \"]");
    }
    // null is valid JSON but not a list, so one such card is enough to make the whole open fail.
    exec(*storage, "UPDATE cards SET tags = 'null' WHERE word = 'c'");
    auto failed = Storage::open(path);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Json);
}

// The open reads only the lists an index marks as not plainly valid; every
// stored form must still fail or be repaired exactly as a full read would.
TEST_F(StorageTest, OpenChecksEveryTagFormThroughItsIndex) {
    struct Case {
        const char* stored;
        const char* after;  // nullptr: the open fails with a JSON error
    };
    // A list is rewritten only if it holds an empty tag. So the spaced list keeps its spaces,
    // while the one with an escaped letter and an empty tag comes back re-encoded, with the escape
    // turned into a plain a. The failing forms include a stray quote, a missing or doubled
    // bracket, an escaped closing quote, a raw tab and lists or values of the wrong type. A
    // bracket inside a string is ordinary text and must pass.
    const Case cases[] = {
        {R"(["a","b c","x,y"])", R"(["a","b c","x,y"])"},
        {R"(["a","","b"])", R"(["a","b"])"},
        {R"([""])", "[]"},
        {R"(["",""])", "[]"},
        {R"([ "a" ])", R"([ "a" ])"},
        {R"(["\u0061",""])", R"(["a"])"},
        {R"(["é",""])", R"(["é"])"},
        {R"(["a"b"])", nullptr},
        {R"(["a","b")", nullptr},
        {R"(["a"]])", nullptr},
        {R"(["]"])", R"(["]"])"},
        {R"(["a\"])", nullptr},
        {"[\"a\tb\"]", nullptr},
        {"null", nullptr},
        {"{}", nullptr},
        {"[1]", nullptr},
        {"", nullptr},
    };
    Deck d = make_deck("d");
    ASSERT_TRUE(storage->import_cards(d.id, {word_card("w")}, DuplicateStrategy::Keep));
    auto path = dir.path() / "nested" / "dir" / "kestrune.db";
    for (const auto& c : cases) {
        // There is a single card, so an update without a WHERE replaces the previous case's value,
        // and a case that made the open fail leaves nothing behind for the next.
        auto stmt = storage->connection().prepare("UPDATE cards SET tags = ?1");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(stmt->bind(1, std::string_view(c.stored)));
        ASSERT_TRUE(stmt->run());
        auto s = Storage::open(path);
        if (!c.after) {
            ASSERT_FALSE(s.has_value()) << c.stored;
            EXPECT_EQ(s.error().kind(), ErrorKind::Json) << c.stored;
            continue;
        }
        ASSERT_TRUE(s.has_value()) << c.stored << ": " << s.error().display();
        EXPECT_EQ(query_text(*s, "SELECT tags FROM cards"), c.after) << c.stored;
    }
    // A value that is not text at all is never taken for a plain list.
    exec(*storage, "UPDATE cards SET tags = CAST('[\"a\"]' AS BLOB)");
    // The bytes spell a valid plain list, so the storage class alone must cause the failure.
    EXPECT_FALSE(Storage::open(path).has_value());
}

// An up-to-date file is only read at open, so an open never waits for
// another process's write lock; an older file gains the extra indexes.
TEST(StorageOpen, AddsIndexesOnceAndThenOnlyReads) {
    testing::TempDir dir;
    auto path = dir.path() / "k.db";
    {
        auto s = Storage::open(path);
        ASSERT_TRUE(s.has_value());
        // Dropping both indexes makes the file look like one written before they were introduced.
        exec(*s, "DROP INDEX ix_review_log_day; DROP INDEX ix_cards_tags_check");
    }
    {
        auto s = Storage::open(path);
        ASSERT_TRUE(s.has_value());
        // Both names must be back after one open, which leaves the file up to date for the locked
        // open below.
        EXPECT_EQ(query_int(*s,
                            "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                            "('ix_review_log_day', 'ix_cards_tags_check')"),
                  2);
    }
    auto writer = sql::Connection::open(path.string(), 0);
    ASSERT_TRUE(writer.has_value());
    // BEGIN IMMEDIATE takes the write lock at once, and the insert keeps a change pending. In WAL
    // mode readers carry on beside a writer, so the next open succeeds as long as it writes
    // nothing.
    ASSERT_TRUE((*writer)->execute("BEGIN IMMEDIATE; INSERT INTO settings VALUES ('k', '1')"));
    auto s = Storage::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    // Reading works too, from the last committed state, while the other connection still holds its
    // lock.
    auto decks = s->list_decks();
    EXPECT_TRUE(decks.has_value());
    ASSERT_TRUE((*writer)->execute("ROLLBACK"));
}

// The open reads only the tag lists its index flags; every list it skips
// must be one the program itself would have written: a compact list of
// non-empty strings that decodes and encodes back to the same text. Tried
// with each character from 1 to 300 inside a tag, lists holding a NUL, and
// the shapes next to plain ones.
TEST(StorageOpen, TagListsLeftUncheckedArePlain) {
    testing::TempDir dir;
    auto s = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(s.has_value());
    auto deck = s->insert_deck("d", std::nullopt);
    ASSERT_TRUE(deck.has_value());
    const std::string d = std::to_string(deck->id);
    // The counter yields 300 rows with the character between a and b, and 300 more where it is the
    // whole first tag. Fourteen fixed shapes follow, three of them cast from bytes because they
    // contain a zero byte, which makes 614 cards. Characters such as the quote and the backslash
    // turn some of the generated rows into broken JSON on purpose.
    exec(*s,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
         "INSERT INTO cards (deck_id, word, tags) SELECT " +
             d +
             ", 'w', t FROM (SELECT '[\"a' || char(i) || 'b\"]' AS t FROM n UNION ALL "
             "SELECT '[\"' || char(i) || '\",\"x\"]' FROM n UNION ALL SELECT column1 FROM "
             "(VALUES ('[]'), ('[\"\"]'), ('[\"a\",\"\"]'), ('[ \"a\"]'), "
             "('[\"a\" ]'), ('[\"a\",\"b\"]'), ('[\"a\"\"b\"]'), ('[\"a\\\"b\"]'), "
             "('[\"]\"]'), ('[\"[\"]'), ('[\"a\",\"b\",\"\\u0041\"]'), "
             "(CAST(x'5b2261225d00' AS TEXT)), (CAST(x'5b22612200225d' AS TEXT)), "
             "(CAST(x'5b2200225d' AS TEXT))))");
    // The same condition the open uses to find suspect lists is negated here, so this counts the
    // rows it would skip.
    const auto skipped =
        query_int(*s, "SELECT COUNT(*) FROM cards WHERE NOT (" + kTagsNeedCheck + ")");
    // Without a lower bound, a condition that flagged every row would leave the loop below with
    // nothing to check, and the test would pass emptily.
    EXPECT_GT(skipped, 150);
    auto stmt =
        s->connection().prepare("SELECT tags FROM cards WHERE NOT (" + kTagsNeedCheck + ")");
    ASSERT_TRUE(stmt.has_value());
    for (;;) {
        // A step has three outcomes: an error, a row, or false at the end. The error has to be
        // ruled out before the flag is read.
        auto row = stmt->step();
        ASSERT_TRUE(row.has_value());
        if (!*row) break;
        auto text = stmt->text(0);
        ASSERT_TRUE(text.has_value());
        auto tags = decode_tags(*text);
        ASSERT_TRUE(tags.has_value()) << *text;
        // Encoding again must give the very same text, which catches lists that are valid but not
        // compact. Were the list with a space after its bracket skipped, it would come back
        // without the space and fail here.
        EXPECT_EQ(encode_tags(*tags), *text);
        // A list with an empty tag survives the round trip unchanged, so it needs this separate
        // check.
        for (const auto& tag : *tags) EXPECT_FALSE(tag.empty()) << *text;
    }
}

TEST(StorageOpen, GarbageFileIsDbError) {
    testing::TempDir dir;
    auto path = dir.path() / "garbage.db";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // Multiplying by an odd number and keeping the low byte gives a fixed pattern that runs
        // through all 256 values: 0, 239, 222 and so on. It does not start with SQLite's file
        // header, so the file is refused as a database.
        for (int i = 0; i < 4096; ++i) std::fputc((i * 7919) & 0xff, f);
        std::fclose(f);
    }
    auto s = Storage::open(path);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), ErrorKind::Db);
}

// The parser takes an optional sign and digits and nothing else. Both ends of the 64-bit range are
// tried: the smallest value parses, one below it is too small, and 9223372036854775808, one above
// the largest, is too large.
TEST(StrictInt, ParsesLikeStoredIds) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
        const char* reason;
    };
    const Case cases[] = {
        {"7", 7, ""},
        {"+7", 7, ""},
        {"-9223372036854775808", INT64_MIN, ""},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"7 ", std::nullopt, "invalid digit found in string"},
        {"-", std::nullopt, "invalid digit found in string"},
        {"1.5", std::nullopt, "invalid digit found in string"},
        {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
        {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict_i64(c.text);
        // The reason is compared for failing cases alone; the parsing ones leave it blank.
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(*r, *c.value);
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().text(), c.reason) << c.text;
        }
    }
}

// Names are compared with case, so cet4 and CET4 can exist side by side, while a second cet4 is
// refused.
TEST_F(StorageTest, DecksAreUniqueByExactName) {
    Deck a = make_deck("cet4");
    auto dup = storage->insert_deck("cet4", std::nullopt);
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(dup.error().display(), "already exists: deck already exists: cet4");
    Deck b = make_deck("CET4");

    // Renaming onto another deck's name must fail and leave the old name in place. Renaming a deck
    // to the name it already has is no clash and succeeds.
    auto clash = storage->update_deck_name(a.id, "CET4");
    ASSERT_FALSE(clash.has_value());
    EXPECT_EQ(clash.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ((*storage->get_deck_by_id(a.id))->name, "cet4");
    EXPECT_EQ(storage->update_deck_name(a.id, "cet4")->name, "cet4");

    auto missing = storage->delete_deck(999);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "not found: deck id 999");
    EXPECT_EQ(storage->update_deck_name(999, "x").error().kind(), ErrorKind::NotFound);

    // An empty description is stored as such and stays distinct from a missing one, which the deck
    // b shows.
    auto with_empty = storage->insert_deck("e", std::string());
    EXPECT_EQ(with_empty->description, std::optional<std::string>(""));
    EXPECT_EQ(b.description, std::nullopt);
}

TEST_F(StorageTest, SettingsStateMachine) {
    Deck a = make_deck("a");
    Deck b = make_deck("b");
    ASSERT_TRUE(storage->set_active_deck_id(a.id));
    // No card 42 exists: the setter stores the id without looking it up.
    ASSERT_TRUE(storage->set_current_card_id(42));
    // Choosing the same deck again still forgets the current card.
    ASSERT_TRUE(storage->set_active_deck_id(a.id));
    EXPECT_EQ(*storage->get_current_card_id(), std::nullopt);

    ASSERT_TRUE(storage->set_current_card_id(42));
    // Deleting a deck that is not active touches neither setting. Deleting the active one, below,
    // clears both, so no setting is left pointing at a deck that is gone.
    ASSERT_TRUE(storage->delete_deck(b.id));
    EXPECT_EQ(*storage->get_active_deck_id(), a.id);
    EXPECT_EQ(*storage->get_current_card_id(), 42);

    ASSERT_TRUE(storage->delete_deck(a.id));
    EXPECT_EQ(*storage->get_active_deck_id(), std::nullopt);
    EXPECT_EQ(*storage->get_current_card_id(), std::nullopt);

    // Deck 77 does not exist. The id getter reports the stored number as it is, while the deck
    // getter looks it up and gives none instead of an error.
    exec(*storage, "INSERT INTO settings VALUES ('active_deck_id', '77')");
    EXPECT_EQ(*storage->get_active_deck_id(), 77);
    EXPECT_EQ(*storage->get_active_deck(), std::nullopt);

    // The trailing space is not trimmed: the stored text goes through strict parsing, and the
    // error quotes it together with the parser's reason.
    exec(*storage, "UPDATE settings SET value = '7 ' WHERE key = 'active_deck_id'");
    auto bad = storage->get_active_deck_id();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(),
              "invalid input: invalid active_deck_id '7 ': invalid digit found in string");
}

// Adds a deck named words, into which the helper below imports.
class ImportTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        deck = make_deck("words");
    }
    ImportSummary import(std::vector<ImportCard> cards, DuplicateStrategy s) {
        auto r = storage->import_cards(deck.id, cards, s);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
        // After a failed import this returns a summary of zeros, so the test records the failure
        // and goes on instead of reading a missing value.
        return r.value_or(ImportSummary{});
    }
    // Returns the card with this exact word, in whichever deck. If there are several, the lowest
    // id wins, which is the one created first.
    Card only(const std::string& word) {
        auto stmt = storage->connection().prepare(
            "SELECT id FROM cards WHERE word = ?1 ORDER BY id LIMIT 1");
        EXPECT_TRUE(stmt->bind(1, std::string_view(word)));
        EXPECT_TRUE(*stmt->step());
        return **storage->get_card_by_id(*stmt->integer(0));
    }
    Deck deck;
};

// Imports the same two words twice under each strategy. The first round finds an empty table and
// inserts both; in the second, both records must land in the one counter that belongs to the
// strategy. Keep alone adds rows, ending with 4 cards instead of 2.
TEST_F(ImportTest, StrategiesCountEveryRecord) {
    struct Case {
        DuplicateStrategy strategy;
        std::uint64_t inserted, updated, skipped, merged;
        std::int64_t cards_after;
    };
    const Case cases[] = {
        {DuplicateStrategy::Merge, 0, 0, 0, 2, 2},
        {DuplicateStrategy::Skip, 0, 0, 2, 0, 2},
        {DuplicateStrategy::Overwrite, 0, 2, 0, 0, 2},
        {DuplicateStrategy::Keep, 2, 0, 0, 0, 4},
    };
    for (const auto& c : cases) {
        // Clears the previous strategy's cards, so that the first import inserts again.
        exec(*storage, "DELETE FROM cards");
        auto first = import({word_card("apple"), word_card("pear")}, c.strategy);
        EXPECT_EQ(first.inserted, 2u);
        auto s = import({word_card("apple"), word_card("pear")}, c.strategy);
        EXPECT_EQ(s.input, 2u);
        EXPECT_EQ(s.inserted, c.inserted) << c.strategy.text();
        EXPECT_EQ(s.updated, c.updated) << c.strategy.text();
        EXPECT_EQ(s.skipped, c.skipped) << c.strategy.text();
        EXPECT_EQ(s.merged, c.merged) << c.strategy.text();
        EXPECT_EQ(*storage->card_count_by_deck(deck.id), c.cards_after);
    }
}

// Merge adds what the stored card lacks and leaves the rest, except for the source, which is
// replaced as a whole.
TEST_F(ImportTest, MergeCombinesFieldByField) {
    ImportCard stored = word_card("apple");
    stored.meanings = {{"n.", "apple", "I ate an apple."}, {"v.", "to pick", std::nullopt}};
    stored.pronunciations = {{"US a", std::nullopt}};
    stored.tags = {"fruit", "fruit"};
    stored.source = Source{"csv", "CC0"};
    import({stored}, DuplicateStrategy::Merge);

    ImportCard incoming = word_card("apple");
    incoming.language = "";
    // A meaning matches on part of speech and definition together. The n. record is therefore
    // known, and its other example is dropped; the adj. one is new and, though given twice, is
    // added once: 2 + 1 = 3 meanings.
    incoming.meanings = {{"n.", "apple", "other example"},
                         {"adj.", "apple", std::nullopt},
                         {"adj.", "apple", std::nullopt}};
    // Pronunciations match on notation, so US a is not added again and the total is 2.
    incoming.pronunciations = {{"US a", "http://x"}, {"UK b", std::nullopt}};
    incoming.tags = {"fruit", "food", "food"};
    incoming.source = Source{"anki-tsv", std::nullopt};
    EXPECT_EQ(import({incoming}, DuplicateStrategy::Merge).merged, 1u);

    Card card = only("apple");
    // An empty incoming language does not erase the stored one.
    EXPECT_EQ(card.language, "en");
    ASSERT_EQ(card.meanings.size(), 3u);
    EXPECT_EQ(card.meanings[0].example, std::optional<std::string>("I ate an apple."));
    EXPECT_EQ(card.meanings[2].part_of_speech, "adj.");
    ASSERT_EQ(card.pronunciations.size(), 2u);
    EXPECT_EQ(card.pronunciations[1].notation, "UK b");
    // The duplicate already stored is left alone, while the incoming food, listed twice, is added
    // once.
    EXPECT_EQ(card.tags, (std::vector<std::string>{"fruit", "fruit", "food"}));
    // The old licence is gone as well: it belonged to the csv source and is not carried over to
    // the new one.
    EXPECT_EQ(card.source, (Source{"anki-tsv", std::nullopt}));

    // A record without a source keeps the card's.
    ImportCard plain = word_card("apple");
    plain.meanings.clear();
    import({plain}, DuplicateStrategy::Merge);
    EXPECT_EQ(only("apple").source, (Source{"anki-tsv", std::nullopt}));
}

TEST_F(ImportTest, OverwriteKeepsIdentityAndHistory) {
    import({word_card("apple", "old")}, DuplicateStrategy::Merge);
    Card before = only("apple");
    // Gives the card some review history, which would be lost if overwriting deleted the row and
    // inserted a new one.
    exec(*storage, "UPDATE card_state SET reps = 3");
    ImportCard replacement = word_card("apple", "new");
    replacement.language = "";
    import({replacement}, DuplicateStrategy::Overwrite);
    Card after = only("apple");
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.created_at, before.created_at);
    // Overwrite takes the empty language as it is, where a merge would have kept the stored one.
    EXPECT_EQ(after.language, "");
    EXPECT_EQ(after.meanings.front().definition, "new");
    EXPECT_EQ(query_int(*storage, "SELECT reps FROM card_state"), 3);
}

// Records are checked against those inserted earlier in the same import: the second apple is
// skipped, while Apple differs in case and goes in. Each inserted card also gets its own
// card_state row, hence 2.
TEST_F(ImportTest, RepeatedWordInOneFileAndCaseSensitivity) {
    auto s = import({word_card("apple"), word_card("Apple"), word_card("apple")},
                    DuplicateStrategy::Skip);
    EXPECT_EQ(s.inserted, 2u);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM card_state"), 2);
}

TEST_F(ImportTest, FailureRollsBackEverything) {
    import({word_card("apple")}, DuplicateStrategy::Merge);
    // A stored list that no longer decodes fails the lookup of that word.
    exec(*storage, "UPDATE cards SET meanings = '{' WHERE word = 'apple'");
    // kiwi comes first and could be inserted on its own; the lookup of apple then fails. A count
    // of 1 afterwards shows that kiwi was rolled back with it.
    auto r = storage->import_cards(deck.id, {word_card("kiwi"), word_card("apple")},
                                   DuplicateStrategy::Merge);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Db);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards"), 1);

    // The fixture already has a deck called words, so creating the new deck fails before its cards
    // matter.
    auto fresh = storage->import_cards_into_new_deck("words", std::nullopt, {word_card("x")},
                                                     DuplicateStrategy::Merge);
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error().kind(), ErrorKind::AlreadyExists);

    // The trigger lets fig in and aborts on kiwi, so the failure comes after both the deck and a
    // card were written. Neither may remain.
    exec(*storage,
         "CREATE TRIGGER no_kiwi BEFORE INSERT ON cards WHEN NEW.word = 'kiwi' "
         "BEGIN SELECT RAISE(ABORT, 'no kiwis'); END");
    auto failed = storage->import_cards_into_new_deck(
        "fruit", std::nullopt, {word_card("fig"), word_card("kiwi")}, DuplicateStrategy::Merge);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM decks WHERE name = 'fruit'"), 0);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards WHERE word = 'fig'"), 0);

    // An empty import is not an error: the deck is created and the summary counts no input.
    auto empty =
        storage->import_cards_into_new_deck("empty", std::nullopt, {}, DuplicateStrategy::Merge);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->second.input, 0u);
}

TEST_F(ImportTest, PagesInCreationOrder) {
    std::vector<ImportCard> cards;
    for (int i = 0; i < 5; ++i) cards.push_back(word_card("w" + std::to_string(i)));
    import(cards, DuplicateStrategy::Merge);
    // Of w0 to w4, the slice for 2, 2 starts at the third card, w2. A slice beyond the last card
    // is an empty list, not an error.
    auto page2 = storage->list_cards_by_deck_paginated(deck.id, 2, 2);
    ASSERT_EQ(page2->size(), 2u);
    EXPECT_EQ((*page2)[0].word, "w2");
    EXPECT_TRUE(storage->list_cards_by_deck_paginated(deck.id, 2, 10)->empty());
    EXPECT_EQ(storage->list_cards_by_deck(deck.id)->size(), 5u);
}

// Adds helpers that build reviews and timestamps for the tests of the review log and the daily
// counts.
class ReviewStoreTest : public ImportTest {
protected:
    // These tests count "today" against the wall clock.
    void SetUp() override {
        // Reviews dated one minute ago have to fall on the current day; just after midnight they
        // would count as yesterday's.
        testing::wait_clear_of_midnight();
        ImportTest::SetUp();
    }
    // Builds a review that is due at the moment it was made, so a card reviewed in the past is due
    // right away. The schedule values are fixed, because the store records what it is given and
    // these tests do not compute a schedule.
    ScheduledReview review_of(std::int64_t card_id, Rating rating, const std::string& at) {
        ScheduledReview r;
        r.card_id = card_id;
        r.rating = rating;
        r.reviewed_at = at;
        r.due = at;
        r.stability = 2.3065;
        r.difficulty = 2.1181;
        r.state = ReviewState::Review;
        return r;
    }
    // Lets SQLite compute the time, in UTC and in its own text format. The modifier carries its
    // own sign, so +0 seconds means now.
    std::string now_minus(const std::string& modifier) {
        return query_text(*storage, "SELECT datetime('now', '" + modifier + "')");
    }
};

TEST_F(ReviewStoreTest, RecordReviewUpdatesStateAndLog) {
    import({word_card("a")}, DuplicateStrategy::Merge);
    Card a = only("a");
    // Again counts as a lapse even on a card's first review, and the log stores it as 1.
    auto r = review_of(a.id, Rating::Again, now_minus("-1 minutes"));
    ASSERT_TRUE(storage->record_review(r));
    auto state = **storage->get_card_state(a.id);
    EXPECT_EQ(state.reps, 1);
    EXPECT_EQ(state.lapses, 1);
    EXPECT_EQ(state.state, ReviewState::Review);
    EXPECT_EQ(query_int(*storage, "SELECT rating FROM review_log"), 1);
    EXPECT_EQ(*storage->last_reviewed_at(a.id), r.reviewed_at);
}

TEST_F(ReviewStoreTest, FailedLogWriteLeavesStateUnchanged) {
    import({word_card("a")}, DuplicateStrategy::Merge);
    Card a = only("a");
    // The log insert is made to fail, so the change to the card's state has to be undone with it:
    // no reps, and still New.
    exec(*storage,
         "CREATE TRIGGER refuse_log BEFORE INSERT ON review_log "
         "BEGIN SELECT RAISE(ABORT, 'log refused'); END");
    auto r = storage->record_review(review_of(a.id, Rating::Good, now_minus("+0 seconds")));
    ASSERT_FALSE(r.has_value());
    auto state = **storage->get_card_state(a.id);
    EXPECT_EQ(state.reps, 0);
    EXPECT_EQ(state.state, ReviewState::New);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log"), 0);
}

TEST_F(ReviewStoreTest, ProgressCountsFollowTheDay) {
    std::vector<ImportCard> cards;
    for (int i = 0; i < 30; ++i) cards.push_back(word_card("w" + std::to_string(i)));
    import(cards, DuplicateStrategy::Merge);
    // Cards never reviewed are not counted as due. With none started today, the full daily
    // allowance of 20 is left.
    auto fresh = *storage->progress_counts_by_deck(deck.id, kDefaultNewPerDay, now_utc());
    EXPECT_EQ(fresh.due_count, 0);
    EXPECT_EQ(fresh.new_today_remaining, 20);

    // 25 cards first reviewed today, one of them three times; one card first
    // reviewed yesterday and again today; the rest never.
    for (int i = 1; i <= 25; ++i)
        ASSERT_TRUE(storage->record_review(review_of(i, Rating::Good, now_minus("-1 minutes"))));
    ASSERT_TRUE(storage->record_review(review_of(1, Rating::Again, now_minus("-1 minutes"))));
    ASSERT_TRUE(storage->record_review(review_of(1, Rating::Good, now_minus("-1 minutes"))));
    ASSERT_TRUE(storage->record_review(review_of(26, Rating::Good, now_minus("-1 days"))));
    ASSERT_TRUE(storage->record_review(review_of(26, Rating::Good, now_minus("-1 minutes"))));
    // Pushes every card but 1 and 2 three days ahead, which leaves those two as the ones due.
    exec(*storage, "UPDATE card_state SET due = datetime('now', '+3 days') WHERE card_id > 2");

    auto c = *storage->progress_counts_by_deck(deck.id, kDefaultNewPerDay, now_utc());
    EXPECT_EQ(c.due_count, 2);
    // 25 first reviews, two more of card 1 and one of card 26 today make 28. Card 26 was started
    // yesterday, so it is not among the 25 new ones, and the allowance is 20 - 25 = -5: it is not
    // cut off at zero.
    EXPECT_EQ(c.reviewed_today, 28);
    EXPECT_EQ(c.new_today, 25);
    EXPECT_EQ(c.new_today_remaining, -5);
    // Without a deck the count covers all decks, and with just one deck it is the same.
    auto all = *storage->progress_counts_filtered(std::nullopt, kDefaultNewPerDay, now_utc());
    EXPECT_EQ(all.reviewed_today, 28);
}

TEST_F(ReviewStoreTest, StatsBucketsByUtcDay) {
    import({word_card("a")}, DuplicateStrategy::Merge);
    // These three reviews and the Easy one below are a second apart, on either side of midnight,
    // so they must fall into different buckets. Both ends of the requested range are included.
    for (Rating r : {Rating::Good, Rating::Good, Rating::Again})
        ASSERT_TRUE(storage->record_review(review_of(1, r, "2026-03-01 23:59:59")));
    ASSERT_TRUE(storage->record_review(review_of(1, Rating::Easy, "2026-03-02 00:00:00")));
    auto b = *storage->review_stats_by_deck_and_day_range(deck.id, "2026-03-01", "2026-03-02");
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].day, "2026-03-01");
    EXPECT_EQ(b[0].reviews, 3);
    EXPECT_EQ(b[0].again, 1);
    EXPECT_EQ(b[0].good, 2);
    EXPECT_EQ(b[1].easy, 1);
    // Days without reviews produce no buckets, not buckets filled with zeros.
    EXPECT_TRUE(
        storage->review_stats_by_deck_and_day_range(deck.id, "2026-04-01", "2026-04-07")->empty());
}

TEST_F(ReviewStoreTest, CurrentCardBelongsToItsDeck) {
    import({word_card("a")}, DuplicateStrategy::Merge);
    Deck other = make_deck("other");
    // The stored id is global, so the getter has to check that the card is in the deck asked for.
    // A card from another deck, or an id with no card such as 999, gives none and not an error.
    ASSERT_TRUE(storage->set_current_card_id(1));
    EXPECT_TRUE(storage->get_current_card_in_deck(deck.id)->has_value());
    EXPECT_FALSE(storage->get_current_card_in_deck(other.id)->has_value());
    ASSERT_TRUE(storage->set_current_card_id(999));
    EXPECT_FALSE(storage->get_current_card_in_deck(deck.id)->has_value());
    auto listed = *testing::cards_with_state(*storage, std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    // The card was never reviewed, so it is still listed, but without a last review time.
    EXPECT_FALSE(listed[0].last_reviewed_at.has_value());
}

}  // namespace
}  // namespace kestrune
