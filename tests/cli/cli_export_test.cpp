// export and backup through the real binary: round trips per format, the
// review log, refusals, and a backup taken while an import runs.
#include <nlohmann/json.hpp>

#include <fstream>

#include "cli_fixture.hpp"
#include "importer/writers.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

// Deck ids here follow import order: the first deck imported into the fresh home is 1 and the next
// is 2, so the tests can write them as literals.
class ExportCommand : public CliTest {
protected:
    // The content of every card of a deck, in stored order.
    std::vector<ImportCard> content(std::int64_t deck) {
        // Reads the database directly instead of through the binary, so a round trip is judged on
        // stored fields and not on what another export prints.
        auto s = Storage::open(db_path());
        EXPECT_TRUE(s.has_value());
        std::vector<ImportCard> out;
        auto cards = s->list_cards_by_deck(deck);
        EXPECT_TRUE(cards.has_value());
        for (const auto& c : cards.value_or(std::vector<Card>{})) out.push_back(import_card_of(c));
        return out;
    }
    // Binary mode keeps the bytes as written, which the byte-for-byte comparisons need. A file
    // that cannot be opened reads as an empty string.
    std::string read(const std::string& name) {
        std::ifstream in(home.path() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(ExportCommand, JsonlRoundTrip) {
    // The first card has escaped quotes, non-ASCII text, two meanings and an empty tag; the second
    // uses "term" with padding and an empty language. Both decks compared below have been through
    // an import, so the first import may normalise this input, but the second must change nothing
    // more.
    write_file("in.jsonl",
               "{\"word\":\"naïve\",\"language\":\"fr\",\"meanings\":[{\"lang\":\"adj.\",\"text\":"
               "\"innocent, \\\"green\\\"\",\"example\":\"so naïve\"},{\"text\":\"second\"}],"
               "\"pronunciation\":{\"us\":\"naɪˈiːv\",\"uk\":\"naɪˈiːv\"},\"tags\":[\"a\",\"\"],"
               "\"source\":{\"name\":\"mine\",\"license\":\"CC0\"}}\n"
               "{\"term\":\" bare \",\"language\":\"\"}\n");
    ok({"import", "jsonl", "in.jsonl", "--name", "src"});
    // A pronunciation without a US/UK prefix travels in "other_pronunciations".
    ok({"card", "add", "kiwi", "--meaning", "fruit", "--pronunciation", "/ˈkiːwiː/"});

    const std::string exported = ok({"export"});
    // One line per card: two from the file plus kiwi.
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 3);
    EXPECT_EQ(ok({"export", "--deck", "1", "--output", "out.jsonl"}),
              "Exported 3 cards of deck src to out.jsonl\n");
    EXPECT_EQ(read("out.jsonl"), exported);
    ok({"import", "jsonl", "out.jsonl", "--name", "copy"});

    EXPECT_EQ(content(2), content(1));
    // The decks differ in name and id, so equal text also shows that neither enters the export.
    EXPECT_EQ(ok({"export", "--deck", "2"}), exported);
}

// Whatever an importer reads, a JSON Lines export carries to another deck
// unchanged (CSV and Anki pronunciations have no US/UK prefix).
TEST_F(ExportCommand, EveryExampleRoundTripsThroughJsonl) {
    const std::filesystem::path examples =
        std::filesystem::path(KESTRUNE_TEST_DATA) / ".." / ".." / "examples";
    const std::pair<const char*, const char*> files[] = {
        {"csv", "words.csv"},
        {"jsonl", "words.jsonl"},
        {"qwerty", "words.qwerty.json"},
        {"anki-tsv", "words.anki.tsv"},
    };
    // Each pass uses two ids, the original and then its copy: csv takes 1 and 2, jsonl 3 and 4,
    // qwerty 5 and 6, anki-tsv 7 and 8. An extra import in the loop would shift them all.
    std::int64_t deck = 0;
    for (const auto& [format, file] : files) {
        const std::string name(format);
        ok({"import", format, (examples / file).string(), "--name", name});
        ok({"export", "--deck", std::to_string(++deck), "--output", name + ".jsonl"});
        ok({"import", "jsonl", name + ".jsonl", "--name", name + "-copy"});
        const auto original = content(deck);
        // Without a fixed size, two empty decks would compare equal and pass.
        ASSERT_EQ(original.size(), 30u) << file;
        EXPECT_EQ(content(++deck), original) << file;
    }
}

TEST_F(ExportCommand, CsvRoundTrip) {
    // Covers a comma and doubled quotes inside quoted fields, a tag list, non-ASCII text and a row
    // with most columns empty.
    write_file("in.csv",
               "word,meaning,pos,example,language,usphone,ukphone,tags,source,license\n"
               "apple,\"a fruit, red\",n.,\"An \"\"apple\"\".\",en,ˈæpəl,ˈæpl,\"food;red\",mine,"
               "CC0\n"
               "Straße,street,,,de,,,,,\n");
    ok({"import", "csv", "in.csv", "--name", "src"});
    // A second meaning is more than a CSV row carries.
    write_file("more.jsonl",
               "{\"word\":\"apple\",\"meanings\":[{\"lang\":\"v.\",\"text\":\"to pick\"}]}\n");
    ok({"import", "jsonl", "more.jsonl", "--deck", "1"});
    // Importing apple again extends the existing card. If it did not, resize(1) below would change
    // nothing and the dropped meaning would go untested.
    ASSERT_EQ(content(1)[0].meanings.size(), 2u);

    ok({"export", "--format", "csv", "--output", "out.csv"});
    ok({"import", "csv", "out.csv", "--name", "copy"});
    auto expected = content(1);
    // The CSV export keeps the first meaning, so the expected card is cut down to that one.
    expected[0].meanings.resize(1);
    EXPECT_EQ(content(2), expected);
    EXPECT_EQ(ok({"export", "--deck", "2", "--format", "csv"}), read("out.csv"));
}

TEST_F(ExportCommand, ReviewLog) {
    write_file("in.csv", "word,meaning\napple,a fruit\npear,b fruit\n");
    ok({"import", "csv", "in.csv", "--name", "src"});
    // With no ratings yet the export still succeeds and prints just the header.
    EXPECT_EQ(ok({"export", "--reviews"}),
              "card_id,word,reviewed_at,rating,elapsed_days,scheduled_days\n");
    ok({"current"});
    // The two ratings land on different cards: hard on apple (card 1), easy on pear (card 2).
    ok({"rate", "hard"});
    ok({"rate", "easy"});
    auto text = ok({"export", "--reviews"});
    auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, 3);
    // The leading newline ties the match to the start of a row, so a 1 at the end of some other
    // field cannot satisfy it.
    EXPECT_NE(text.find("\n1,\"apple\","), std::string::npos) << text;
    // The 0 after the rating is elapsed_days: a first review has no earlier one to count from.
    EXPECT_NE(text.find(",hard,0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\n2,\"pear\","), std::string::npos) << text;
    EXPECT_NE(text.find(",easy,0,"), std::string::npos) << text;
    EXPECT_EQ(run({"export", "--reviews", "--format", "csv"}).status, 2);
}

TEST_F(ExportCommand, FailuresLeaveNoFile) {
    auto empty = run({"export"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Error: No cards found. Import a deck first.\n");

    write_file("in.jsonl", "{\"word\":\"lonely\"}\n");
    ok({"import", "jsonl", "in.jsonl", "--name", "src"});
    // The target exists before the failing export, so the check below shows that a refused card
    // leaves the old content in place rather than a truncated or partial file.
    write_file("out.csv", "precious");
    auto no_meaning = run({"export", "--format", "csv", "--output", "out.csv"});
    EXPECT_EQ(no_meaning.status, 1);
    EXPECT_NE(no_meaning.err.find("card 1 (lonely) has no meaning"), std::string::npos)
        << no_meaning.err;
    EXPECT_EQ(read("out.csv"), "precious");

    auto unwritable = run({"export", "--output", "no/such/dir/out.jsonl"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("Error: failed to write no/such/dir/out.jsonl"),
              std::string::npos)
        << unwritable.err;
    // An unknown format exits with 2, while the failures above, met when carrying out a
    // well-formed command, exit with 1.
    EXPECT_EQ(run({"export", "--format", "xml"}).status, 2);
    EXPECT_EQ(run({"export", "--deck", "5"}).err, "Error: Deck not found: 5\n");
}

TEST_F(ExportCommand, BackupRefusesExistingFileAndOpensAsADatabase) {
    write_file("in.csv", "word,meaning\napple,a fruit\n");
    ok({"import", "csv", "in.csv", "--name", "src"});
    // The directories are made by hand because backup does not create them, as the last check of
    // this test shows. The layout is the one kestrune looks for under XDG_DATA_HOME.
    std::filesystem::create_directories(home.path() / "copy" / "kestrune");
    EXPECT_EQ(ok({"backup", "copy/kestrune/kestrune.db"}),
              "Backed up the database to copy/kestrune/kestrune.db\n");
    auto exists = run({"backup", "copy/kestrune/kestrune.db", "--json"});
    EXPECT_EQ(exists.status, 2);
    EXPECT_EQ(json::parse(exists.out)["error"]["code"], "already_exists");
    EXPECT_EQ(run({"backup", "copy/kestrune/kestrune.db"}).err,
              "Error: File already exists: copy/kestrune/kestrune.db. Pass --force to replace "
              "it.\n");

    // Added after the first backup, so finding pear in the copy later proves that --force replaced
    // the file.
    ok({"card", "add", "pear", "--meaning", "b"});
    auto forced = json::parse(ok({"backup", "copy/kestrune/kestrune.db", "--force", "--json"}));
    EXPECT_EQ(forced["schema"], "kestrune.protocol.backup.v1");
    EXPECT_GT(forced["bytes"].get<std::int64_t>(), 0);

    // The copy is what kestrune opens when the data directory points at it.
    auto listed =
        run({"card", "list", "--deck", "1"}, {"XDG_DATA_HOME=" + (home.path() / "copy").string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("pear"), std::string::npos);
    EXPECT_EQ(run({"backup", "no/such/dir/x.db"}).status, 1);
}

TEST_F(ExportCommand, BackupDuringARunningImportIsConsistent) {
    constexpr int kWords = 20000;
    std::string csv = "word,meaning\n";
    for (int i = 0; i < kWords; ++i) csv += "w" + std::to_string(i) + ",m\n";
    write_file("big.csv", csv);
    ok({"init"});
    // The importer runs alongside the loop below; wait_program collects its exit status
    // afterwards.
    pid_t importer =
        spawn_program(KESTRUNE_BINARY, {"import", "csv", "big.csv", "--name", "big"}, home.path());
    std::vector<std::int64_t> seen;
    // When each backup falls relative to the import is left to chance, so the checks must hold
    // before, during and after its commit.
    for (int i = 0; i < 6; ++i) {
        auto r = run({"backup", "snap.db", "--force"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto copy = Storage::open(home.path() / "snap.db");
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(query_text(*copy, "PRAGMA integrity_check"), "ok");
        // The import is one transaction: a copy holds all of it or none.
        auto cards = query_int(*copy, "SELECT COUNT(*) FROM cards");
        EXPECT_TRUE(cards == 0 || cards == kWords) << cards;
        // Each card has one state row, so a copy taken between the two inserts would show up as
        // unequal counts.
        EXPECT_EQ(query_int(*copy, "SELECT COUNT(*) FROM card_state"), cards);
        seen.push_back(cards);
    }
    EXPECT_EQ(wait_program(importer), 0);
    // Taken after the importer has exited, so here an empty copy is no longer acceptable.
    ok({"backup", "final.db"});
    auto copy = Storage::open(home.path() / "final.db");
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(query_int(*copy, "SELECT COUNT(*) FROM cards"), kWords);
}

}  // namespace
}  // namespace kestrune::testing
