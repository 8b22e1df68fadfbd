// card add, show, edit (options and editor), delete and find through the
// real binary.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

// The line that --json prints for a refusal. ordered_json keeps schema before error, where plain
// json would sort the keys, and the tests compare the whole text.
std::string error_json(const std::string& code, const std::string& message) {
    return nlohmann::ordered_json{{"schema", "kestrune.protocol.error.v1"},
                                  {"error", {{"code", code}, {"message", message}}}}
               .dump() +
           "\n";
}

// Sets up cards through the binary itself and reads them back two ways: show and stored through
// card show, count through SQL on the database file.
class CardCommands : public CliTest {
protected:
    // Deck 1 "d" with apple (id 1, reviewed once, current) and pear (id 2).
    void two_cards() {
        ok({"deck", "create", "d"});
        ok({"card", "add", "apple", "--meaning", "a fruit", "--pos", "n.", "--pronunciation",
            "US ˈæpəl", "--tag", "food"});
        ok({"card", "add", "pear", "--meaning", "another fruit"});
        // rate applies to the current card, which this call chooses and stores; without it rate
        // would fail with "No current card".
        ok({"current"});
        ok({"rate", "good"});
    }
    json show(int id) { return json::parse(ok({"card", "show", std::to_string(id), "--json"})); }
    // The shown card without its retrievability, which moves with the clock
    // between two runs.
    json stored(int id) {
        json j = show(id);
        // erase by key throws on a value that is not an object, hence the test.
        if (j["state"].is_object()) j["state"].erase("retrievability");
        return j;
    }
    std::int64_t count(const std::string& sql) {
        auto s = Storage::open(db_path());
        // A database that does not open gives -1, which no COUNT(*) returns, so a check against an
        // expected count fails instead of passing by accident.
        return s ? query_int(*s, sql) : -1;
    }
    // An executable shell script in HOME; its path.
    std::string script(const std::string& name, const std::string& body) {
        auto p = write_file(name, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
        return p.string();
    }
    RunResult edit_with(const std::vector<std::string>& env) {
        // TMPDIR points into the home folder, so the text that a failed edit keeps stays with the
        // test's files.
        std::vector<std::string> all = env;
        all.push_back("TMPDIR=" + home.path().string());
        return run({"card", "edit", "1"}, all);
    }
};

// The steps build on each other: the first add is refused for want of a deck, then apple gets id 1
// and pear id 2 in deck 1, and pineapple later goes to deck 2.
TEST_F(CardCommands, AddShowFind) {
    auto none = run({"card", "add", "apple", "--meaning", "a fruit", "--json"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out,
              error_json("no_cards", "No decks found. Run `kestrune deck create <name>` first."));

    ok({"deck", "create", "d"});
    // The blanks around the word and the meaning are trimmed: " apple " is added as apple.
    EXPECT_EQ(
        ok({"card", "add", " apple ", "--meaning", " a fruit ", "--pos", "n.", "--example",
            "An apple a day.", "--pronunciation", "US ˈæpəl", "--tag", "food", "--tag", "red"}),
        "Added card: apple (id=1) to deck d (1)\n");
    auto added = json::parse(ok({"card", "add", "pear", "--meaning", "another", "--json"}));
    EXPECT_EQ(added["schema"], "kestrune.protocol.card_add.v1");
    EXPECT_EQ(added["card"]["db_id"], 2);
    EXPECT_EQ(added["card"]["source"], nullptr);

    auto dup = run({"card", "add", "apple", "--meaning", "x"});
    EXPECT_EQ(dup.status, 1);
    EXPECT_EQ(dup.err, "Error: Card already exists: apple (id=1)\n");
    // The same refusal has two forms: text exits with 1 and uses stderr, --json exits with 2 and
    // puts the document on stdout.
    auto dup_json = run({"card", "add", "apple", "--meaning", "x", "--json"});
    EXPECT_EQ(dup_json.status, 2);
    EXPECT_EQ(dup_json.out, error_json("already_exists", "Card already exists: apple (id=1)"));
    EXPECT_EQ(dup_json.err, "");

    // Stored as an import stores a card: same list encoding, a new state row.
    auto s = Storage::open(db_path());
    ASSERT_TRUE(s.has_value());
    // The three columns are joined into one text, so the expected value is three JSON arrays back
    // to back. A NULL in one of them would make the whole result NULL.
    EXPECT_EQ(query_text(*s, "SELECT meanings || pronunciations || tags FROM cards WHERE id = 1"),
              "[{\"part_of_speech\":\"n.\",\"definition\":\"a fruit\",\"example\":\"An apple a "
              "day.\"}][{\"notation\":\"US ˈæpəl\",\"audio_url\":null}][\"food\",\"red\"]");
    // new0 is the state new followed by reps 0.
    EXPECT_EQ(query_text(*s, "SELECT state || reps FROM card_state WHERE card_id = 1"), "new0");

    // The creation and due times depend on the clock, so they are read from the database; the rest
    // is literal. A card not yet reviewed shows a dash for retrievability.
    EXPECT_EQ(ok({"card", "show", "1"}),
              "apple (id=1)\nDeck: d (1)\nLanguage: en\nMeanings:\n  1. [n.] a fruit\n"
              "     Example: An apple a day.\nPronunciations: US ˈæpəl\nTags: food, red\n"
              "Source: none\nCreated: " +
                  query_text(*s, "SELECT created_at FROM cards WHERE id = 1") +
                  "\nState: new  due " +
                  query_text(*s, "SELECT due FROM card_state WHERE card_id = 1") +
                  "  stability 0.00  difficulty 0.00  reps 0  lapses 0  retrievability -\n"
                  "Reviews: none\n");
    ok({"current"});
    ok({"rate", "good"});
    auto shown = show(1);
    EXPECT_EQ(shown["schema"], "kestrune.protocol.card_show.v1");
    EXPECT_EQ(shown["card"]["phonetic"]["us"], "ˈæpəl");
    EXPECT_EQ(shown["state"]["state"], "review");
    EXPECT_EQ(shown["state"]["reps"], 1);
    // Fractional days: a second between the rating and this run is not zero.
    EXPECT_NEAR(shown["state"]["retrievability"].get<double>(), 1.0, 1e-4);
    ASSERT_EQ(shown["reviews"].size(), 1u);
    EXPECT_EQ(shown["reviews"][0]["rating"], "good");
    EXPECT_NE(ok({"card", "show", "1"}).find("Reviews: 1\n  "), std::string::npos);

    EXPECT_EQ(ok({"card", "find", "APP"}),
              "Cards matching 'APP': 1\nID      WORD                  MEANINGS\n" +
                  std::string(60, '-') + "\n1       apple                 [n.] a fruit\n");
    ok({"deck", "create", "other"});
    ok({"card", "add", "pineapple", "--meaning", "tropical", "--deck", "2"});
    // ANOTHER matches pear's meaning, not its word, and in any case of letters; deck is null
    // because no --deck narrowed the search.
    auto found = json::parse(ok({"card", "find", "ANOTHER", "--json"}));
    EXPECT_EQ(found["schema"], "kestrune.protocol.card_find.v1");
    EXPECT_EQ(found["total"], 1);
    EXPECT_EQ(found["cards"][0]["term"], "pear");
    EXPECT_EQ(found["deck"], nullptr);
    // The text may lie inside a word: apple matches apple in deck 1 and pineapple in deck 2, so 2
    // overall and 1 with --deck 2.
    EXPECT_EQ(json::parse(ok({"card", "find", "apple", "--json"}))["total"], 2);
    EXPECT_EQ(json::parse(ok({"card", "find", "apple", "--deck", "2", "--json"}))["total"], 1);
    EXPECT_EQ(ok({"card", "find", "kiwi"}), "No cards match 'kiwi'.\n");

    auto missing = run({"card", "show", "99", "--json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, error_json("not_found", "Card not found: 99"));
}

// On its due date a card is as retrievable as the deck's retention aims for,
// by FSRS-6's forgetting curve (e^(-t/S) said 0.420 here).
TEST_F(CardCommands, ShowsRetrievabilityOnTheForgettingCurve) {
    two_cards();  // apple: stability 2.3065, due in 2 days
    auto s = Storage::open(db_path());
    ASSERT_TRUE(s.has_value());
    // Moves the review and the due date back two days together, so that today is the due date and
    // two days have passed since the rating, without waiting.
    exec(*s,
         "UPDATE review_log SET reviewed_at = datetime(reviewed_at, '-2 days');"
         "UPDATE card_state SET due = datetime(due, '-2 days') WHERE card_id = 1");
    // The curve passes 0.9 when the elapsed time equals the stability. Two days are a little less
    // than 2.3065, so the value lies a little above 0.9. The text form below prints three
    // decimals.
    EXPECT_NEAR(show(1)["state"]["retrievability"].get<double>(), 0.9095, 1e-4);
    EXPECT_NE(ok({"card", "show", "1"}).find("  retrievability 0.909\n"), std::string::npos);
}

// Status 2 marks a command line that does not parse, such as a missing option, a signed number or
// two options that exclude each other; status 1 marks a request that parses but cannot be carried
// out, such as an empty word or an unknown id.
TEST_F(CardCommands, BadInputChangesNothing) {
    two_cards();
    const std::string before = ok({"export"});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // part of stderr
    };
    // The byte ff cannot occur in UTF-8, and c3 opens a two-byte character that is never
    // completed. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so
    // it must be refused and not wrap to 0.
    const std::vector<Case> cases = {
        {{"card", "add", "", "--meaning", "x"},
         1,
         "Error: card not added\n\nCaused by:\n    the word is empty"},
        {{"card", "add", " \t", "--meaning", "x"}, 1, "the word is empty"},
        {{"card", "add", "kiwi", "--meaning", " "}, 1, "the meaning is empty"},
        {{"card", "add", "kiwi", "--meaning", "x", "--tag", ""}, 1, "a tag is empty"},
        {{"card", "add", "ki\xffwi", "--meaning", "x"}, 1, "not valid UTF-8"},
        {{"card", "add", "kiwi", "--meaning", "x", "--deck", "9"}, 1, "Deck not found: 9"},
        {{"card", "add", "kiwi", "--meaning", "x", "--deck", "-1"}, 2, "--deck"},
        {{"card", "add", "kiwi"}, 2, "--meaning is required"},
        {{"card", "edit", "1", "--word", "pear"}, 1, "Card already exists: pear (id=2)"},
        {{"card", "edit", "1", "--word", " "}, 1, "card 1 was not changed"},
        {{"card", "edit", "1", "--meaning", ""}, 1, "the meaning is empty"},
        {{"card", "edit", "1", "--example", "\xc3"}, 1, "not valid UTF-8"},
        {{"card", "edit", "99", "--word", "x"}, 1, "Error: Card not found: 99"},
        {{"card", "edit", "+1", "--word", "x"}, 2, "non-negative integer"},
        {{"card", "edit", "1", "--tag", "a", "--no-tags"}, 2, "excludes"},
        {{"card", "delete", "99"}, 1, "Error: Card not found: 99"},
        {{"card", "delete", "-2"}, 2, "non-negative integer"},
        {{"card", "show", "18446744073709551616"}, 2, "non-negative integer"},
        {{"card", "find", ""}, 1, "search text is empty"},
        {{"card", "find", "x", "--deck", "7"}, 1, "Deck not found: 7"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        // A case needs at least three arguments, since the failure message reads args[1] and
        // args[2].
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    auto json_refusal = run({"card", "delete", "99", "--json"});
    EXPECT_EQ(json_refusal.status, 2);
    EXPECT_EQ(json_refusal.out, error_json("not_found", "Card not found: 99"));
    EXPECT_EQ(ok({"export"}), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 1);
}

// card edit replaces only the fields its options name; the id, the learning state and the reviews
// stay.
TEST_F(CardCommands, EditOptionsKeepIdStateAndHistory) {
    two_cards();
    const auto state_before = stored(1)["state"];
    EXPECT_EQ(ok({"card", "edit", "1", "--word", "apples", "--example", "Two apples.",
                  "--pronunciation", "UK ˈæpl", "--tag", "x", "--tag", "y"}),
              "Updated card: apples (id=1)\n");
    auto after = stored(1);
    EXPECT_EQ(after["card"]["term"], "apples");
    EXPECT_EQ(
        after["card"]["meanings"][0],
        (json{{"part_of_speech", "n."}, {"definition", "a fruit"}, {"example", "Two apples."}}));
    // --pronunciation replaces the whole list, so the US entry goes when the UK one is set.
    EXPECT_EQ(after["card"]["phonetic"]["us"], nullptr);
    EXPECT_EQ(after["card"]["phonetic"]["uk"], "ˈæpl");
    // Two plain strings in braces make a JSON array, while the key and value pairs above make an
    // object. The outer parentheses keep the macro from splitting at the comma.
    EXPECT_EQ(after["card"]["tags"], (json{"x", "y"}));
    EXPECT_EQ(after["state"], state_before);
    EXPECT_EQ(after["reviews"].size(), 1u);

    // Setting the word the card already has is no change, and the card does not count as a
    // duplicate of itself.
    EXPECT_EQ(ok({"card", "edit", "1", "--word", "apples"}), "No changes to card 1.\n");
    // An empty --example removes the example, while an empty --meaning is refused in the test
    // above; --no-tags leaves an empty list, not null.
    auto cleared = json::parse(ok({"card", "edit", "1", "--no-tags", "--example", "", "--json"}));
    EXPECT_EQ(cleared["schema"], "kestrune.protocol.card_edit.v1");
    EXPECT_EQ(cleared["changed"], true);
    EXPECT_EQ(cleared["card"]["tags"], json::array());
    EXPECT_FALSE(cleared["card"]["meanings"][0].contains("example"));
}

// Deletes the card that is not current first, then the current one, and checks that the review
// rows go with the card.
TEST_F(CardCommands, DeleteRemovesHistoryAndForgetsTheCurrentCard) {
    two_cards();
    ok({"current"});  // apple was rated: pear is current now
    auto current = json::parse(ok({"current", "--json"}));
    const int id = current["card"]["db_id"];
    // The test works with whichever card current shows: if that is pear, id is 2 and other is 1.
    const int other = id == 1 ? 2 : 1;
    // Gives the current card a review too, so that its own deletion below has history to remove.
    ok({"rate", "again"});
    const auto reviews =
        count("SELECT COUNT(*) FROM review_log WHERE card_id = " + std::to_string(other));
    auto deleted = json::parse(ok({"card", "delete", std::to_string(other), "--json"}));
    EXPECT_EQ(deleted["schema"], "kestrune.protocol.card_delete.v1");
    EXPECT_EQ(deleted["deleted"]["reviews"], reviews);
    EXPECT_EQ(deleted["deleted"]["deck"]["db_id"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log WHERE card_id = " + std::to_string(other)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM card_state WHERE card_id = " + std::to_string(other)), 0);

    // The remaining card is current after the rating; deleting it forgets it.
    ok({"current"});
    EXPECT_EQ(ok({"card", "delete", std::to_string(id)}),
              "Deleted card: " + std::string(id == 1 ? "apple" : "pear") +
                  " (id=" + std::to_string(id) + ") with " +
                  std::to_string(count("SELECT COUNT(*) FROM review_log")) + " reviews\n");
    // The setting that names the current card goes with the card, so the rate that follows finds
    // none and refuses.
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'current_card_id'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 0);
    auto rate = run({"rate", "good"});
    EXPECT_EQ(rate.status, 1);
    EXPECT_NE(rate.err.find("No current card"), std::string::npos);
}

// Without field options card edit writes the card to a file, runs the editor on it and reads it
// back. Shell scripts act as the editor here and get the file as $1.
TEST_F(CardCommands, EditorPath) {
    two_cards();
    const auto before = stored(1);

    // Unchanged file: nothing changes.
    EXPECT_EQ(edit_with({"EDITOR=" + script("same.sh", "exit 0")}).out, "No changes to card 1.\n");

    // Broken JSON: the fault with its position, the card unchanged, the text kept.
    auto broken =
        edit_with({"EDITOR=" + script("broken.sh", "printf '{\\n  \"word\": ' > \"$1\"")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("Error: card 1 was not changed; the edited text is kept in "),
              std::string::npos)
        << broken.err;
    EXPECT_NE(broken.err.find("line 2 column"), std::string::npos) << broken.err;
    EXPECT_EQ(stored(1), before);

    // A failing editor changes nothing.
    auto failed = edit_with({"EDITOR=" + script("fail.sh", "exit 3")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("exited with status 3"), std::string::npos) << failed.err;
    auto absent = edit_with({"EDITOR=/no/such/editor"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("cannot run editor '/no/such/editor'"), std::string::npos);

    // A good edit: VISUAL wins over EDITOR, and a command with arguments is
    // split at whitespace. The document holds what deck.v1 lacks.
    const std::string good =
        script("good.sh",
               "grep -q '\"other_pronunciations\": \\[\\]' \"$1\" || exit 9\n"
               "sed -i -e 's/\"apple\"/\"apricot\"/' -e 's/\"a fruit\"/\"a stone fruit\"/' \"$1\"");
    // /bin/sh becomes the command and the script its argument. bad.sh exits with 4, so choosing
    // EDITOR would fail the edit.
    auto edited = edit_with({"VISUAL=/bin/sh " + good, "EDITOR=" + script("bad.sh", "exit 4")});
    EXPECT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.out, "Updated card: apricot (id=1)\n");
    auto after = stored(1);
    EXPECT_EQ(after["card"]["term"], "apricot");
    EXPECT_EQ(after["card"]["meanings"][0]["definition"], "a stone fruit");
    EXPECT_EQ(after["card"]["meanings"][0]["part_of_speech"], "n.");
    EXPECT_EQ(after["card"]["phonetic"], before["card"]["phonetic"]);
    EXPECT_EQ(after["state"], before["state"]);
    EXPECT_EQ(after["reviews"], before["reviews"]);

    // An edit taking another card's word is refused like the option form.
    auto clash =
        edit_with({"EDITOR=" + script("clash.sh", "sed -i 's/\"apricot\"/\"pear\"/' \"$1\"")});
    EXPECT_EQ(clash.status, 1);
    // The whole of stderr is compared: this refusal is just the one line, without the notice of
    // kept text seen for broken JSON.
    EXPECT_EQ(clash.err, "Error: Card already exists: pear (id=2)\n");
    EXPECT_EQ(show(1)["card"]["term"], "apricot");
}

}  // namespace
}  // namespace kestrune::testing
