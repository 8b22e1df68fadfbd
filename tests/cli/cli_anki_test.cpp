// `import anki` end to end: the summary lines, the JSON document, and bad
// input refused with nothing stored.
#include <nlohmann/json.hpp>

#include "../core/anki_fixture.hpp"
#include "cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

class CliAnkiTest : public CliTest {
protected:
    std::filesystem::path package() {
        auto dir = home.path();
        write_collection(vocabulary_collection(18), dir / "c.db");
        auto path = dir / "vocab.colpkg";
        write_zip(path, {{"meta", std::string("\x08\x03", 2)},
                         {"collection.anki21b", zstd_compress(read_bytes(dir / "c.db"))}});
        return path;
    }
};

TEST_F(CliAnkiTest, ImportsDecksWithHistoryAndTwiceChangesNothing) {
    auto path = package().string();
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

    auto again = nlohmann::json::parse(ok({"import", "anki", path, "--json"}));
    EXPECT_EQ(again["schema"], "kestrune.protocol.import_anki.v1");
    EXPECT_EQ(again["reviews"], 0);
    EXPECT_EQ(again["cards"], 4);
    ASSERT_EQ(again["decks"].size(), 2u);
    EXPECT_EQ(again["decks"][1]["name"], "Japanese::Vocab");
    EXPECT_EQ(again["decks"][1]["merged"], 2);
    EXPECT_EQ(again["decks"][1]["created"], false);

    // Everything into one new deck, content only.
    auto one = ok({"import", "anki", path, "--name", "all", "--no-history"});
    EXPECT_NE(one.find("decks=1 notes=4 cards=4 reviews=0"), std::string::npos) << one;
}

TEST_F(CliAnkiTest, BadInputIsRefusedAndNothingIsStored) {
    auto path = package().string();
    ok({"import", "anki", path, "--no-history", "--anki-deck", "French"});
    const auto before = read_bytes(db_path());
    auto text = write_file("plain.txt", "cat\tfeline\n").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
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
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(db_path()), before) << c.message;
    }
}

}  // namespace
}  // namespace kestrune::testing
