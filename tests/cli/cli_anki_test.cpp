// `import anki` end to end: the summary lines, the JSON document, and bad
// input refused with nothing stored.
#include <nlohmann/json.hpp>

#include "../core/anki_fixture.hpp"
#include "cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

// Packs a test collection as an Anki package and dumps the stored rows, so a test can compare them
// before and after a run.
class CliAnkiTest : public CliTest {
protected:
    // Every row of the tables an import writes, column by column.
    std::string stored_rows() {
        auto storage = Storage::open(db_path());
        EXPECT_TRUE(storage.has_value());
        std::string out;
        for (std::string table : {"decks", "cards", "card_state", "review_log", "card_hold"}) {
            // Builds the column expression from the table's own schema: columns id and name become
            // quote(id) || ',' || quote(name). quote() turns a NULL into the word NULL; joined
            // bare, one NULL column would make the whole row NULL and drop it from group_concat.
            auto columns = query_text(*storage,
                                      "SELECT group_concat('quote(' || name || ')', "
                                      "' || '','' || ') FROM pragma_table_info('" +
                                          table + "')");
            // A table becomes its name, a colon and its rows joined by semicolons, so
            // "review_log:1," means a first row that starts with 1.
            out += table + ":" +
                   query_text(*storage, "SELECT group_concat(" + columns + ", ';') FROM " + table) +
                   "\n";
        }
        return out;
    }
    std::filesystem::path package() {
        auto dir = home.path();
        // c.db stays in the home folder beside the package: the bad-input test reads it again, so
        // package() has to run first there.
        write_collection(vocabulary_collection(18), dir / "c.db");
        auto path = dir / "vocab.colpkg";
        write_zip(path, {{"meta", std::string("\x08\x03", 2)},
                         {"collection.anki21b", zstd_compress(read_bytes(dir / "c.db"))}});
        return path;
    }
};

TEST_F(CliAnkiTest, ImportsDecksWithHistoryAndTwiceChangesNothing) {
    auto path = package().string();
    // The first line sums the deck lines: notes 2 + 2, reviews 0 + 6. The two skipped, one empty
    // and one cloze, are counted there only; the deck lines keep skipped=0.
    EXPECT_EQ(ok({"import", "anki", path}),
              "Imported anki: decks=2 notes=4 cards=4 reviews=6 skipped=2 (empty=1 cloze=1) "
              "suspended=1\n"
              "  deck=French notes=2 inserted=2 updated=0 merged=0 skipped=0 reviews=0\n"
              "  deck=Japanese::Vocab notes=2 inserted=2 updated=0 merged=0 skipped=0 "
              "reviews=6\n");
    auto decks = ok({"deck", "list", "--json"});
    EXPECT_NE(decks.find("\"Japanese::Vocab\""), std::string::npos);
    {
        // The card suspended in Anki arrives suspended.
        auto storage = Storage::open(db_path());
        ASSERT_TRUE(storage.has_value());
        EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM card_hold WHERE suspended = 1"), 1);
    }

    const auto first = stored_rows();
    // Guards the comparison below, since two empty dumps would also be equal. The quotes around
    // the name come from quote().
    EXPECT_NE(first.find("'Japanese::Vocab'"), std::string::npos) << first;
    EXPECT_NE(first.find("review_log:1,"), std::string::npos) << first;
    auto again = nlohmann::json::parse(ok({"import", "anki", path, "--json"}));
    // The dump covers every column, so a second copy of a review or a rewritten value in an old
    // row would show here.
    EXPECT_EQ(stored_rows(), first);
    EXPECT_EQ(again["schema"], "kestrune.protocol.import_anki.v1");
    EXPECT_EQ(again["reviews"], 0);
    EXPECT_EQ(again["cards"], 4);
    ASSERT_EQ(again["decks"].size(), 2u);
    EXPECT_EQ(again["decks"][1]["name"], "Japanese::Vocab");
    // Without --duplicates a card that is already there is merged: both cards of this deck count,
    // and the deck itself is reused.
    EXPECT_EQ(again["decks"][1]["merged"], 2);
    EXPECT_EQ(again["decks"][1]["created"], false);

    // Everything into one new deck, content only.
    auto one = ok({"import", "anki", path, "--name", "all", "--no-history"});
    EXPECT_NE(one.find("decks=1 notes=4 cards=4 reviews=0"), std::string::npos) << one;
}

// Runs bad files and bad options against one database. A refusal must exit with 1, print nothing
// on stdout, give its reason on stderr, leave the database file byte for byte as it was and leave
// no temporary file.
TEST_F(CliAnkiTest, BadInputIsRefusedAndNothingIsStored) {
    auto path = package().string();
    // Puts a deck named French in the database first, which the --name French case needs to
    // collide with.
    ok({"import", "anki", path, "--no-history", "--anki-deck", "French"});
    const auto before = read_bytes(db_path());
    auto text = write_file("plain.txt", "cat\tfeline\n").string();
    const auto dir = home.path();
    auto file = [&](const std::string& name, const std::string& bytes) {
        return write_file(name, bytes).string();
    };
    const std::string meta("\x08\x03", 2);
    write_zip(dir / "nocol.apkg", {{"media", "{}"}});
    // The collection inside is the same c.db that imports well as collection.anki21b, so the
    // refusal follows from the entries of the package and not from an empty collection.
    write_zip(dir / "dummy.apkg", {{"meta", meta}, {"collection.anki2", read_bytes(dir / "c.db")}});
    auto collection = vocabulary_collection(11);
    collection.version = 99;
    write_collection(collection, dir / "v99.anki2");
    collection = vocabulary_collection(18);
    // The byte ff never occurs in UTF-8. The hex escape ends at the colon, which is no hex digit.
    collection.decks[1].second = "Z\xff::Vocab";
    write_collection(collection, dir / "badname.anki21");
    const auto whole = read_bytes(path);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The file cases write their input while this list is built, before the first run. The
    // explicit length 4 keeps the zero byte of random.bin, where a plain literal would stop. Half
    // of a zip lacks the directory at its end. bad.anki2 keeps the 100-byte SQLite header with x
    // for the rest, so it looks like a database but cannot be read.
    const std::vector<Case> cases = {
        {{"import", "anki", file("random.bin", std::string("\x01\x02\x00\x03", 4))},
         "is not an Anki package, collection or text export"},
        {{"import", "anki", (dir / "nocol.apkg").string()}, "without an Anki collection"},
        {{"import", "anki", file("empty.apkg", "")}, "is not an Anki package"},
        {{"import", "anki", (dir / "dummy.apkg").string()},
         "holds only the placeholder collection"},
        {{"import", "anki", file("badzstd.colpkg", std::string("\x28\xb5\x2f\xfd", 4) + "xyz")},
         "the compressed collection is damaged (zstd"},
        {{"import", "anki", file("cut.colpkg", whole.substr(0, whole.size() / 2))},
         "it may be truncated"},
        {{"import", "anki",
          file("bad.anki2", read_bytes(dir / "c.db").substr(0, 100) + std::string(4000, 'x'))},
         "the Anki collection cannot be read"},
        {{"import", "anki", (dir / "v99.anki2").string()}, "schema version 99"},
        {{"import", "anki", (dir / "badname.anki21").string()},
         "the name of the Anki deck with id 10 is not valid UTF-8"},
        {{"import", "anki", text}, "import anki-tsv"},
        {{"import", "anki", path, "--field", "word=Nope"}, "no note has a field"},
        {{"import", "anki", path, "--field", "colour=Meaning"}, "unknown --field key"},
        {{"import", "anki", path, "--field", "word"}, "write KEY=FIELD"},
        {{"import", "anki", path, "--anki-deck", "Spanish"}, "no deck named 'Spanish'"},
        {{"import", "anki", path, "--duplicates", "Merge"}, "invalid --duplicates value"},
        {{"import", "anki", path, "--deck", "99"}, "deck not found: 99"},
        {{"import", "anki", path, "--name", "French"}, "Deck already exists: French"},
        {{"import", "anki", (home.path() / "missing.apkg").string()}, "failed to parse"},
    };
    // Temporary files get a folder of their own: the home folder holds the test's inputs, so an
    // emptiness check could not find leftovers there.
    const auto tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    for (const auto& c : cases) {
        auto r = run(c.args, {"TMPDIR=" + tmp.string()});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(db_path()), before) << c.message;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.message;
    }
}

// The --deck 99 and --name French refusals again, in JSON form: the exit status is 2 instead of 1,
// and the error document goes to stdout while stderr stays empty.
TEST_F(CliAnkiTest, MissingOrTakenTargetDeckIsACodedRefusalUnderJson) {
    auto path = package().string();
    ok({"import", "anki", path, "--no-history", "--anki-deck", "French"});
    const auto before = read_bytes(db_path());
    struct Case {
        std::vector<std::string> args;
        std::string document;
    };
    const std::vector<Case> cases = {
        {{"import", "anki", path, "--deck", "99", "--json"},
         R"({"schema":"kestrune.protocol.error.v1","error":{"code":"deck_not_found",)"
         R"("message":"Deck not found: 99"}})"},
        {{"import", "anki", path, "--name", "French", "--json"},
         R"({"schema":"kestrune.protocol.error.v1","error":{"code":"deck_already_exists",)"
         R"("message":"Deck already exists: French"}})"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, c.document + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_bytes(db_path()), before);
    }
}

TEST_F(CliAnkiTest, HeadedTextExportChoosesTheDeckPerRow) {
    // Tab-separated with a quoted field that holds a tab, a doubled quote
    // and a line break; the deck column names each note's deck.
    auto path = write_file("notes.txt",
                           "#separator:tab\n#html:true\n#guid column:1\n#deck column:4\n"
                           "g1\tcat\t\"a \"\"pet\"\"\tand\nmore\"\tAnimals::Pets\n"
                           "g2\tchat\tcat\tFrench\n")
                    .string();
    EXPECT_EQ(ok({"import", "anki", path}),
              "Imported anki: decks=2 notes=2 cards=2 reviews=0 skipped=0 (empty=0 cloze=0) "
              "suspended=0\n"
              "  deck=Animals::Pets notes=1 inserted=1 updated=0 merged=0 skipped=0 reviews=0\n"
              "  deck=French notes=1 inserted=1 updated=0 merged=0 skipped=0 reviews=0\n");
    auto cards = nlohmann::json::parse(ok({"card", "list", "--deck", "1", "--json"}));
    ASSERT_EQ(cards["cards"].size(), 1u) << cards.dump();
    EXPECT_EQ(cards["cards"][0]["term"], "cat");
    // The doubled quotes become single ones, and the tab and the line break inside the field each
    // become a space.
    EXPECT_EQ(cards["cards"][0]["meanings"][0]["definition"], "a \"pet\" and more");
    // With --name, every row goes to that deck whatever its deck column says.
    EXPECT_NE(ok({"import", "anki", path, "--name", "one"}).find("decks=1 notes=2 cards=2"),
              std::string::npos);
}

}  // namespace
}  // namespace kestrune::testing
