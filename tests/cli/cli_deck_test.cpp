// The deck commands and the card list, in text and JSON.
#include "cli_fixture.hpp"

namespace kestrune::testing {
namespace {

using DeckCommands = CliTest;

// Having no decks is not an error: the listing and `deck current` both succeed and say so, and the
// JSON form gives an empty array.
TEST_F(DeckCommands, EmptyDatabase) {
    EXPECT_EQ(ok({"deck", "list"}), "No decks found.\n");
    EXPECT_EQ(ok({"deck", "list", "--json"}),
              "{\"schema\":\"kestrune.protocol.decks.v1\",\"decks\":[]}\n");
    EXPECT_EQ(ok({"deck", "current"}), "No decks found.\n");
}

TEST_F(DeckCommands, CreateListUseAndCurrent) {
    EXPECT_EQ(ok({"deck", "create", "cet4"}), "Created deck: cet4 (id=1)\n");
    auto created = ok({"deck", "create", "日本語の単語", "--description", "Japanese", "--json"});
    // The prefix ends where the creation time begins, since that value differs on each run.
    EXPECT_EQ(
        created.rfind("{\"schema\":\"kestrune.protocol.deck_create.v1\",\"deck\":{\"id\":2,"
                      "\"name\":\"日本語の単語\",\"description\":\"Japanese\",\"created_at\":\"",
                      0),
        0u)
        << created;

    // Creating does not activate; widths count code points, not bytes.
    const std::string rule(60, '-');
    // The name column takes 22 places including the gap. "cet4" is followed by 18 blanks, and the
    // Japanese name, with 6 code points in 18 bytes, by 16; padding by bytes would leave only 4.
    // The empty ACTIVE column shows that neither deck was chosen.
    EXPECT_EQ(ok({"deck", "list"}), "ACTIVE  ID      NAME                  DESCRIPTION\n" + rule +
                                        "\n" +
                                        "        1       cet4                  \n"
                                        "        2       日本語の単語                Japanese\n");

    // The only-deck rule does not apply with two decks.
    auto ambiguous = run({"deck", "current"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err,
              "Error: Multiple decks found. Run `kestrune deck use <deck>` or pass `--deck "
              "<deck>`.\n");

    EXPECT_EQ(ok({"deck", "use", "2"}), "Active deck: 日本語の単語 (2)\n");
    EXPECT_EQ(ok({"deck", "current"}), "Active deck: 日本語の単語 (2) Japanese\n");
    EXPECT_EQ(
        ok({"deck", "use", "1", "--json"}),
        "{\"schema\":\"kestrune.protocol.deck_use.v1\",\"name\":\"cet4\",\"description\":null,"
        "\"message\":\"Active deck: cet4\"}\n");
    // Without a description the text form still prints the separating blank, so the line ends in a
    // space; the JSON form gives null instead.
    EXPECT_EQ(ok({"deck", "current"}), "Active deck: cet4 (1) \n");
    auto listed = ok({"deck", "list", "--json"});
    EXPECT_NE(listed.find("{\"id\":1,\"name\":\"cet4\",\"description\":null,\"active\":true}"),
              std::string::npos);
}

// A sole deck needs no `deck use`: `deck current` accepts it, and the listing after that marks it
// with a star.
TEST_F(DeckCommands, OnlyDeckBecomesActive) {
    ok({"deck", "create", "cet4"});
    EXPECT_EQ(ok({"deck", "current"}), "Active deck: cet4 (1) \n");
    EXPECT_NE(ok({"deck", "list"}).find("*       1       cet4"), std::string::npos);
}

// Pairs the same refusals in text and JSON. Text goes to stderr with status 1, JSON to stdout with
// status 2, and the other stream must be empty. The text wording differs by command, "deck not
// found" for `deck use` and `card list` but "Deck not found" elsewhere, whereas the JSON document
// is the same for all of them.
TEST_F(DeckCommands, RefusalsInBothModes) {
    ok({"deck", "create", "cet4"});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string not_found =
        "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"deck_not_found\","
        "\"message\":\"Deck not found: 42\"}}\n";
    const Case cases[] = {
        {{"deck", "create", "cet4"}, 1, "", "Error: Deck already exists: cet4\n"},
        {{"deck", "create", "cet4", "--json"},
         2,
         "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"deck_already_exists\","
         "\"message\":\"Deck already exists: cet4\"}}\n",
         ""},
        {{"deck", "use", "42"}, 1, "", "Error: deck not found: 42\n"},
        {{"deck", "use", "42", "--json"}, 2, not_found, ""},
        {{"deck", "delete", "42"}, 1, "", "Error: Deck not found: 42\n"},
        {{"deck", "delete", "42", "--json"}, 2, not_found, ""},
        {{"deck", "rename", "42", "x"}, 1, "", "Error: Deck not found: 42\n"},
        {{"deck", "rename", "42", "x", "--json"}, 2, not_found, ""},
        {{"card", "list", "--deck", "42"}, 1, "", "Error: deck not found: 42\n"},
        {{"card", "list", "--deck", "42", "--json"}, 2, not_found, ""},
        {{"current", "--deck", "42"}, 1, "", "Error: Deck not found: 42\n"},
        {{"status", "--deck", "42", "--json"}, 2, not_found, ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

// Deck 1 goes from "a" to "c". It cannot take "b", which belongs to deck 2, but renaming it to its
// own name "c" again succeeds, so the check for duplicates must leave out the deck itself.
TEST_F(DeckCommands, RenameAndDelete) {
    ok({"deck", "create", "a"});
    ok({"deck", "create", "b"});
    EXPECT_EQ(ok({"deck", "rename", "1", "c"}), "Renamed deck 1 to: c\n");
    auto clash = run({"deck", "rename", "1", "b", "--json"});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.out.find("\"message\":\"Deck already exists: b\""), std::string::npos);
    EXPECT_EQ(ok({"deck", "rename", "1", "c"}), "Renamed deck 1 to: c\n");
    ok({"deck", "use", "1"});
    // Deck 1 was made active just before, so this also covers deleting the active deck.
    EXPECT_EQ(ok({"deck", "delete", "1", "--json"}),
              "{\"schema\":\"kestrune.protocol.deck_delete.v1\",\"deleted\":{\"id\":1,\"name\":"
              "\"c\"}}\n");
    EXPECT_EQ(ok({"deck", "delete", "2"}), "Deleted deck: b (id=2)\n");
    EXPECT_EQ(ok({"deck", "list"}), "No decks found.\n");
}

// 120 cards at the default page size of 50 make three pages: 1 to 50, 51 to 100 and 101 to 120.
// The import numbers the cards in file order, so id and word can be matched.
TEST_F(DeckCommands, CardListPages) {
    std::string csv = "word,meaning,pos\n";
    for (int i = 1; i <= 120; ++i)
        csv += "w" + std::to_string(i) + ",def " + std::to_string(i) + ",n.\n";
    write_file("words.csv", csv);
    ok({"import", "csv", "words.csv", "--name", "big"});

    auto page3 = ok({"card", "list", "--deck", "1", "--page", "3"});
    EXPECT_EQ(
        page3.rfind("Deck: big (1)  Page 3/3  Total 120\nID      WORD                  "
                    "MEANINGS\n" +
                        std::string(60, '-') + "\n101     w101                  [n.] def 101\n",
                    0),
        0u)
        << page3;
    // Three heading lines, for the deck, the column titles and the rule, plus the 20 cards of the
    // last page.
    EXPECT_EQ(std::count(page3.begin(), page3.end(), '\n'), 3 + 20);
    // A page past the end is a success with a message, not an error. In JSON it gives an empty
    // list, and has_previous stays true because earlier pages exist.
    EXPECT_EQ(ok({"card", "list", "--deck", "1", "--page", "4"}),
              "No cards on page 4 for deck '1' (120 cards, 3 pages).\n");
    auto json4 = ok({"card", "list", "--deck", "1", "--page", "4", "--json"});
    EXPECT_NE(json4.find("\"cards\":[],\"pagination\":{\"page\":4,\"page_size\":50,\"total\":120,"
                         "\"page_count\":3,\"has_previous\":true,\"has_next\":false}"),
              std::string::npos)
        << json4;
    // With one card per page, page 2 holds just card 2.
    auto one = ok({"card", "list", "--deck", "1", "--page", "2", "--page-size", "1"});
    EXPECT_NE(one.find("\n2       w2 "), std::string::npos) << one;

    // Huge pages neither wrap nor crash.
    EXPECT_EQ(ok({"card", "list", "--deck", "1", "--page", "9223372036854775807"}),
              "No cards on page 9223372036854775807 for deck '1' (120 cards, 3 pages).\n");
    // The value is 2^63 - 1, the largest signed 64-bit number. Rounding the page count up as
    // (total + size - 1) / size would overflow here, yet the answer must be one page.
    auto huge_size = ok({"card", "list", "--deck", "1", "--page-size", "9223372036854775807"});
    EXPECT_NE(huge_size.find("Page 1/1  Total 120"), std::string::npos);
}

// The page values are checked before anything else. Deck 1 does not exist while the cases run, so
// any look at the database would give a different error.
TEST_F(DeckCommands, CardListArgumentChecksComeFirst) {
    struct Case {
        std::vector<std::string> extra;
        int status;
        std::string out, err;
    };
    // The page is checked before the page size, so with both at 0 only the page is reported.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds; it is read as the
    // negative number in the message and then fails the check for at least 1, with status 1 and
    // not the 2 of a usage error.
    const Case cases[] = {
        {{"--page", "0"}, 1, "", "Error: invalid --page '0', expected a value >= 1\n"},
        {{"--page", "0", "--page-size", "0"},
         1,
         "",
         "Error: invalid --page '0', expected a value >= 1\n"},
        {{"--page-size", "0"}, 1, "", "Error: invalid --page-size '0', expected a value >= 1\n"},
        {{"--page", "9223372036854775808"},
         1,
         "",
         "Error: invalid --page '-9223372036854775808', expected a value >= 1\n"},
        {{"--page", "0", "--json"},
         2,
         "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"invalid_page\","
         "\"message\":\"Page must be greater than or equal to 1.\"}}\n",
         ""},
        {{"--page-size", "0", "--json"},
         2,
         "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"invalid_page_size\","
         "\"message\":\"Page size must be greater than or equal to 1.\"}}\n",
         ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"card", "list", "--deck", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The database was never opened.
    EXPECT_FALSE(std::filesystem::exists(db_path()));
    // The deck created now gets id 1, so the same command finds it. A deck without cards has its
    // own message, different from that for a page past the end.
    ok({"deck", "create", "empty"});
    EXPECT_EQ(ok({"card", "list", "--deck", "1"}), "No cards in deck '1'.\n");
}

}  // namespace
}  // namespace kestrune::testing
