// The server's index of card texts answers every search exactly as the
// search in SQL does, through the server's own writes and through writes
// made by another connection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "server/ankiconnect.hpp"
#include "server/text_index.hpp"
#include "storage/sqlite.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune::server {
namespace {

using json = nlohmann::json;

// Fixture with one database file and two connections to it: `sql`, which every request is asked
// on, and a second one owned by the index. A query can be run with or without the index over the
// same data, so the SQL search serves as the reference for the indexed one.
class TextIndexTest : public ::testing::Test {
protected:
    TextIndexTest() {
        auto plain = Storage::open(path());
        auto writer = Storage::open(path());
        EXPECT_TRUE(plain && writer);
        sql = std::make_unique<Storage>(std::move(*plain));
        index = std::make_unique<TextIndex>(std::make_unique<Storage>(std::move(*writer)));
        // From here the two contexts differ in this pointer alone. It is a raw pointer, so `index`
        // has to outlive every request made with `indexed`.
        indexed.texts = index.get();
        EXPECT_TRUE(sql->insert_deck("Words", std::nullopt));
    }
    std::filesystem::path path() const { return dir.path() / "k.db"; }

    json ask(Storage& storage, const RequestContext& ctx, const std::string& action, json params) {
        // The request goes in as serialized text and the reply is parsed back, so each call covers
        // the whole path of an action. An error reply fails the test but still returns its result.
        json reply = json::parse(answer_body(
            storage, json{{"action", action}, {"version", 6}, {"params", params}}.dump(), ctx));
        EXPECT_TRUE(reply["error"].is_null()) << action << " " << params.dump() << ": " << reply;
        return reply["result"];
    }
    // Through the index, as the server does.
    json served(const std::string& action, json params) {
        return ask(*sql, indexed, action, std::move(params));
    }
    // Returns the action's result, which the tests pass on as the note's id.
    json add(const std::string& word, const std::string& meaning) {
        return served("addNote", {{"note",
                                   {{"deckName", "Words"},
                                    {"modelName", "kestrune"},
                                    {"fields", {{"Word", word}, {"Meaning", meaning}}}}}});
    }
    // Every query finds through the index what it finds in SQL alone.
    void expect_same_answers(const char* when) {
        // Chosen for the places where two searches could part: letter case in and beyond ASCII,
        // queries of one or two characters, the LIKE wildcards % and _, the star, backslashes and
        // quotes, filters mixed with words, and a word no card holds. With cards a_b and axb both
        // present, an underscore taken as a wildcard would wrongly find the second.
        const std::vector<std::string> queries = {"cat",
                                                  "CAT",
                                                  "Cat dog",
                                                  "é",
                                                  "É",
                                                  "a",
                                                  "ab",
                                                  "%",
                                                  "_",
                                                  "50%",
                                                  "a_b",
                                                  "do*g",
                                                  "\\\\",
                                                  "of a",
                                                  "zzzz",
                                                  "\"\"",
                                                  "ÉTÉ",
                                                  "été",
                                                  "ca",
                                                  "feline animal",
                                                  "cat deck:Words",
                                                  "cat deck:Other",
                                                  "cat is:new",
                                                  "big tag:x",
                                                  "meaning:feline* cat"};
        for (const auto& q : queries) {
            json a = ask(*sql, plain, "findNotes", {{"query", q}});
            json b = served("findNotes", {{"query", q}});
            // Compares the whole result arrays, so the order of the ids has to agree too.
            EXPECT_EQ(a, b) << when << ": " << q;
        }
    }

    // Declared first because the contexts below take their path from it, and because members are
    // destroyed in reverse: both connections are gone before the directory is.
    testing::TempDir dir;
    std::unique_ptr<Storage> sql;
    std::unique_ptr<TextIndex> index;
    RequestContext plain{dir.path() / "media", Instant{}, std::nullopt, true, nullptr};
    RequestContext indexed{dir.path() / "media", Instant{}, std::nullopt, true, nullptr};
};

TEST_F(TextIndexTest, AnswersAsTheSqlSearchThroughEveryKindOfChange) {
    json cat = add("Cat", "a small feline animal");
    add("dog", "CAT chaser; a dog");
    add("été", "summer, 50% of the year");
    add("ÉTÉ", "the same in capitals");
    add("a_b", "underscore");
    add("axb", "no underscore");
    add("do*g", "a star");
    add("back\\slash", "one \"quoted\" word");
    expect_same_answers("first build");
    EXPECT_EQ(index->stats().builds, 1u);
    // The backslash and the quotes in the last card do not cost the index its exactness.
    EXPECT_TRUE(index->stats().exact);

    // The server's own writes are applied, not read again whole.
    json bird = add("Bird", "catches worms");
    // Neither field of this card contains "cat" afterwards, so an index that kept the old word
    // would still find it, while "feline animal" must go on matching the untouched meaning.
    served("updateNoteFields", {{"note", {{"id", cat}, {"fields", {{"Word", "kitten"}}}}}});
    served("deleteNotes", {{"notes", json::array({bird})}});
    add("big cat", "tagged");
    expect_same_answers("own writes");
    EXPECT_EQ(index->stats().builds, 1u);

    // Another connection's writes are seen, including kinds the server
    // never makes: several meanings, definitions that are not text.
    ASSERT_TRUE(sql->connection().execute(
        "UPDATE cards SET word = 'DOGGY' WHERE word = 'dog';"
        "UPDATE cards SET tags = '[\"x\"]' WHERE word = 'big cat';"
        "INSERT INTO cards (deck_id, word, meanings) VALUES (1, 'many', "
        "'[{\"definition\":\"first cat\"},{\"definition\":\"second ab\"},{\"definition\":50},"
        "{\"example\":\"no definition\"}]');"
        "DELETE FROM cards WHERE word = 'axb';"));
    expect_same_answers("another connection's writes");
    // The four statements together cost one further build.
    EXPECT_EQ(index->stats().builds, 2u);
    // Eight cards at first, plus Bird and big cat, less Bird, plus many, less axb: 8 + 2 - 1 + 1 -
    // 1 = 9.
    EXPECT_EQ(index->stats().cards, 9u);
}

TEST_F(TextIndexTest, ListsWhoseEscapesCouldHideTextLeaveTheSearchToSql) {
    add("cat", "feline");
    ASSERT_TRUE(sql->connection().execute(
        "INSERT INTO cards (deck_id, word, meanings) VALUES (1, 'escaped', "
        "'[{\"definition\":\"caf\\u00e9 cat\"}]');"));
    expect_same_answers("escaped list");
    EXPECT_FALSE(index->stats().exact);
}

TEST_F(TextIndexTest, ManyWritesKeepTheIndexExactAndItsSizeToTheLiveCards) {
    std::vector<json> ids;
    for (int i = 0; i < 1500; ++i)
        ids.push_back(add("w" + std::to_string(i), "cat " + std::to_string(i)));
    // Makes sure the index is built before the deletions and updates, which then have to be
    // applied to it one by one.
    served("findNotes", {{"query", "cat"}});
    for (int i = 0; i < 1500; i += 2) served("deleteNotes", {{"notes", json::array({ids[i]})}});
    // Takes 1, 5, 9 and so on: 375 of the 750 odd-numbered cards left by the loop above, so no
    // deleted card is updated and "cat" and "dog" each keep half.
    for (int i = 1; i < 1500; i += 4)
        served("updateNoteFields", {{"note", {{"id", ids[i]}, {"fields", {{"Meaning", "dog"}}}}}});
    for (const auto& q : {"cat", "dog", "w1", "cat 1", "w14 dog"})
        EXPECT_EQ(ask(*sql, plain, "findNotes", {{"query", q}}),
                  served("findNotes", {{"query", q}}))
            << q;
    EXPECT_EQ(index->stats().cards, 750u);
    EXPECT_EQ(index->stats().builds, 1u);
}

// A write that waits for another program holds the index: a search meanwhile
// reads the database itself rather than wait behind it.
TEST_F(TextIndexTest, ASearchDoesNotWaitForAnActionHoldingTheIndex) {
    json cat = add("cat", "feline");
    std::promise<void> held, done;
    std::thread writer([&] {
        // Held until the lambda returns, which is after `done` is set.
        auto lease = index->lease();
        held.set_value();
        done.get_future().wait();
    });
    // Without this wait the search could run before the lease is taken and prove nothing.
    held.get_future().wait();
    EXPECT_EQ(served("findNotes", {{"query", "cat"}}), json::array({cat}));
    // Set only after the search has returned, so a search that waited for the lease would hang the
    // test here instead of failing it.
    done.set_value();
    // Joining first guarantees that the lease is released before the next search.
    writer.join();
    EXPECT_EQ(served("findNotes", {{"query", "cat"}}), json::array({cat}));
    EXPECT_EQ(index->stats().builds, 1u);
}

}  // namespace
}  // namespace kestrune::server
