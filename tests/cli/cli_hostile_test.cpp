// Hostile input: every case ends with a clear error and a non-zero status, or
// with its normal result where the input is acceptable, never with a crash or
// a hang, and never with partial data.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

// Gives the binary damaged files, oversized numbers, corrupt stored values and unusable paths,
// then checks the exit status, the message and that nothing was partly stored. SetUp creates the
// deck "target" with id 1, and with it the database, which is why imports name --deck 1. cards()
// and sql() open that same database directly between runs, sql() to plant values and cards() to
// count what was stored. An argument refused by the parser exits with 2, and a failure while
// carrying out the command exits with 1.
class Hostile : public CliTest {
protected:
    void SetUp() override { ok({"deck", "create", "target"}); }
    std::int64_t cards() {
        auto s = Storage::open(db_path());
        // The -1 equals no expected count, so a database that fails to open cannot pass for an
        // empty one.
        return s ? query_int(*s, "SELECT COUNT(*) FROM cards") : -1;
    }
    void sql(const std::string& text) {
        auto s = Storage::open(db_path());
        // In a helper, ASSERT leaves only the helper. The calling test records the failure and
        // goes on.
        ASSERT_TRUE(s.has_value());
        exec(*s, text);
    }
};

TEST_F(Hostile, ImportFiles) {
    // 100000 nested arrays that are never closed. A parser that recursed once per level could
    // exhaust its stack here.
    const std::string deep(100000, '[');
    // 0xc3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it.
    write_file("bad-utf8.txt", "word,meaning\nab\xc3\x28,x\n");
    // 0xc0 0xaf spells "/" in two bytes instead of one, an overlong form that UTF-8 forbids.
    write_file("overlong.txt", "{\"word\":\"\xc0\xaf\"}\n");
    write_file("nul.jsonl", std::string("{\"word\":\"a\"}\n{\"word\":\"b\"}") + '\0' + "junk\n");
    write_file("nul.tsv", std::string("a\tb\nc") + '\0' + "\td\n");
    // The explicit length of 16 keeps the NUL bytes. Without it the string would stop after the
    // eighth byte.
    write_file("garbage.bin", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16));
    write_file("truncated.json", "[{\"name\":\"apple\",\"trans\":[\"a fr");
    write_file("deep.json", deep);
    write_file("deep.jsonl", "{\"word\":\"x\",\"junk\":" + deep + "\n");
    // 30 digits fit no 64-bit integer, and the value is a number where a word is text.
    write_file("huge-number.jsonl", "{\"word\":123456789012345678901234567890}\n");
    // 1e999999 is far beyond the range of a double, which ends near 1.8e308.
    write_file("huge-number.json", "[{\"name\":\"a\",\"usphone\":1e999999}]");

    struct Case {
        const char* format;
        std::string path;
        const char* cause;  // a piece of the report's causes
    };
    // The home path stands for a directory given as a file, and /dev/null for an empty file. Empty
    // input fails for csv, which needs a header, and for qwerty, which needs a JSON value. The two
    // line-based formats accept it, as checked after the loop.
    const Case cases[] = {
        {"csv", "missing.csv", "No such file or directory"},
        {"jsonl", "missing.jsonl", "No such file or directory"},
        {"qwerty", "missing.json", "No such file or directory"},
        {"anki-tsv", "missing.tsv", "No such file or directory"},
        {"csv", home.path().string(), "io error"},
        {"qwerty", home.path().string(), "io error"},
        {"csv", "/dev/null", "CSV is empty"},
        {"qwerty", "/dev/null", "json error"},
        {"csv", "bad-utf8.txt", "valid UTF-8"},
        {"jsonl", "overlong.txt", "valid UTF-8"},
        {"jsonl", "nul.jsonl", "JSONL line 2"},
        {"anki-tsv", "garbage.bin", "valid UTF-8"},
        {"qwerty", "truncated.json", "json error"},
        {"qwerty", "deep.json", "json error"},
        {"jsonl", "deep.jsonl", "JSONL line 1"},
        {"jsonl", "huge-number.jsonl", "JSONL line 1"},
        {"qwerty", "huge-number.json", "json error"},
    };
    for (const auto& c : cases) {
        auto r = run({"import", c.format, c.path, "--deck", "1"});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // message begins with this text.
        EXPECT_EQ(r.err.rfind("Error: failed to parse " + c.path + "\n\nCaused by:\n", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.path << ": " << r.err;
    }
    EXPECT_EQ(cards(), 0);

    // Inputs the formats accept: empty JSON Lines and TSV, and a NUL inside a TSV cell.
    EXPECT_EQ(ok({"import", "jsonl", "/dev/null", "--deck", "1"}),
              "Imported deck=target input=0 inserted=0 updated=0 merged=0 skipped=0\n");
    EXPECT_EQ(ok({"import", "anki-tsv", "/dev/null", "--deck", "1"}),
              "Imported deck=target input=0 inserted=0 updated=0 merged=0 skipped=0\n");
    // The NUL is ordinary cell content here, so "c" and what follows it still count as the second
    // row.
    EXPECT_EQ(ok({"import", "anki-tsv", "nul.tsv", "--deck", "1"}),
              "Imported deck=target input=2 inserted=2 updated=0 merged=0 skipped=0\n");
}

TEST_F(Hostile, FiftyMegabyteLine) {
    // 50 MiB, or 52428800 characters, with no line break.
    const std::string big(50 * 1024 * 1024, 'x');
    // The long text is only the name of a third column. No data rows follow, so the import
    // succeeds with input=0.
    write_file("big-header.csv", "word,meaning," + big);
    write_file("big.jsonl", "{\"word\":\"big\",\"ignored\":\"" + big + "\"}\n");
    // The same line without its closing quote and brace, so parsing fails only after all of it has
    // been read.
    write_file("big-broken.jsonl", "{\"word\":\"big\",\"ignored\":\"" + big + "\n");
    EXPECT_EQ(ok({"import", "csv", "big-header.csv", "--deck", "1"}),
              "Imported deck=target input=0 inserted=0 updated=0 merged=0 skipped=0\n");
    EXPECT_EQ(ok({"import", "jsonl", "big.jsonl", "--deck", "1"}),
              "Imported deck=target input=1 inserted=1 updated=0 merged=0 skipped=0\n");
    auto broken = run({"import", "jsonl", "big-broken.jsonl", "--deck", "1"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("JSONL line 1: "), std::string::npos);
    // The message must not quote the 50 MiB line it complains about.
    EXPECT_LT(broken.err.size(), 1000u);
    // The one card comes from big.jsonl, and the broken file added none.
    EXPECT_EQ(cards(), 1);
}

TEST_F(Hostile, IntegersBeyondSixtyFourBits) {
    // 2^64, one more than an unsigned 64-bit integer can hold.
    const std::string huge = "18446744073709551616";
    // x.csv does not exist, so status 2 for that case also shows that the number is refused before
    // the file is opened.
    const std::vector<std::vector<std::string>> cases = {
        {"deck", "use", huge},
        {"deck", "delete", huge},
        {"deck", "rename", huge, "x"},
        {"card", "list", "--deck", huge},
        {"card", "list", "--deck", "1", "--page", huge},
        {"card", "list", "--deck", "1", "--page-size", huge},
        {"import", "csv", "x.csv", "--deck", huge},
        {"current", "--deck", huge},
        {"status", "--deck", huge},
        {"stats", "--deck", huge},
        {"rate", "good", "--deck", huge},
    };
    for (const auto& args : cases) {
        auto r = run(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        EXPECT_EQ(r.out, "");
    }
    // The largest value passes the parser and names no deck.
    auto max = run({"deck", "use", "18446744073709551615"});
    EXPECT_EQ(max.status, 1);
    EXPECT_EQ(max.err, "Error: deck not found: 18446744073709551615\n");
}

TEST_F(Hostile, DamagedDatabaseValues) {
    sql("INSERT INTO settings VALUES ('active_deck_id', 'abc')");
    auto r = run({"current"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: failed to read active deck\n\nCaused by:\n    invalid input: invalid "
              "active_deck_id 'abc': invalid digit found in string\n");
    // Changes the row inserted above, so it depends on that insert. The 20 nines are all digits
    // but exceed 18446744073709551615, which gives a different cause from 'abc'.
    sql("UPDATE settings SET value = '99999999999999999999' WHERE key = 'active_deck_id'");
    auto big = run({"deck", "list"});
    EXPECT_EQ(big.status, 1);
    EXPECT_NE(big.err.find("number too large to fit in target type"), std::string::npos);
    // Clears the bad active deck first, so that the current card is the only damaged value. --deck
    // 1 then keeps the rating from needing an active deck.
    sql("DELETE FROM settings; INSERT INTO settings VALUES ('current_card_id', '-')");
    auto rate = run({"rate", "good", "--deck", "1"});
    EXPECT_EQ(rate.status, 1);
    EXPECT_NE(rate.err.find("failed to read current card"), std::string::npos);

    write_file("w.csv", "word,meaning\napple,fruit\n");
    sql("DELETE FROM settings");
    ok({"import", "csv", "w.csv", "--deck", "1"});
    // Valid JSON of the wrong kind. Tags are read while the database is being opened, so even
    // `deck list`, which shows no cards, fails. This has to be the last sql() call, because that
    // helper opens the database too.
    sql("UPDATE cards SET tags = '{\"a\":1}'");
    auto tags = run({"deck", "list"});
    EXPECT_EQ(tags.status, 1);
    EXPECT_EQ(tags.err.rfind("Error: cannot open database at " + db_path().string() +
                                 "\n\nCaused by:\n    0: json error: ",
                             0),
              0u)
        << tags.err;
}

TEST_F(Hostile, GarbageDatabaseFile) {
    std::string garbage;
    // Gives the same scattered bytes on every run. The unsigned product wraps at 2^32 and its top
    // byte is kept: i = 0, 1, 2 give 0x00, 0x9e, 0x3c.
    for (int i = 0; i < 65536; ++i) garbage += static_cast<char>((i * 2654435761u) >> 24);
    std::filesystem::remove(db_path());
    // The write-ahead log and shared-memory files belong to the database just removed and must not
    // be paired with the garbage. remove() on a missing file simply returns false.
    std::filesystem::remove(db_path().string() + "-wal");
    std::filesystem::remove(db_path().string() + "-shm");
    write_file(".local/share/kestrune/kestrune.db", garbage);
    // Covers text and --json runs: a database that cannot be opened is reported on stderr with an
    // empty stdout in both.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"deck", "list"}, {"current", "--json"}, {"status"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: cannot open database at ", 0), 0u) << r.err;
    }
    // The file is left as it was.
    std::ifstream in(db_path(), std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, garbage);
}

// The data directory cannot be made: its parent is a regular file. Unlike a
// read-only directory, this binds root too.
TEST_F(Hostile, UnusableDataDirectory) {
    auto blocker = write_file("not-a-directory", "x");
    // SetUp already made a working database in the default place, so this failure also shows that
    // the binary does not fall back to it.
    auto r = run({"deck", "list"}, {"XDG_DATA_HOME=" + blocker.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: cannot open database at ", 0), 0u) << r.err;
}

// Text that is not UTF-8 never reaches the deck table, where it would break
// every JSON listing.
TEST_F(Hostile, DeckTextMustBeUtf8) {
    write_file("w.csv", "word,meaning\napple,fruit\n");
    ok({"deck", "create", "good"});
    struct Case {
        std::vector<std::string> args;
        std::string cause;
    };
    // In order: 0xff, which never occurs in UTF-8; a lead byte followed by "("; 0xed 0xa0 0x80,
    // which would encode the surrogate U+D800; and a continuation byte with no lead.
    const Case cases[] = {
        {{"deck", "create", "bad\xff"}, "deck name is not valid UTF-8"},
        {{"deck", "create", "d", "--description", "\xc3("}, "deck description is not valid UTF-8"},
        {{"deck", "rename", "1", "\xed\xa0\x80"}, "deck name is not valid UTF-8"},
        {{"import", "csv", "w.csv", "--name", "x\x80"}, "deck name is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_NE(r.err.find("invalid input: " + c.cause), std::string::npos) << r.err;
    }
    auto listed = nlohmann::json::parse(ok({"deck", "list", "--json"}));
    std::vector<std::string> names;
    for (const auto& d : listed["decks"]) names.push_back(d["name"]);
    // "target" kept its name through the refused rename, and neither the refused creates nor the
    // refused import added a deck.
    EXPECT_EQ(names, (std::vector<std::string>{"target", "good"}));
}

// Output that cannot be written is an error, not a silent success.
TEST_F(Hostile, UnwritableOutputFails) {
    ok({"deck", "create", "d"});
    for (const char* command : {"deck list", "deck list --json", "status --json"}) {
        // The argument after the script becomes $0, so the binary's path needs no quoting inside
        // the script. exec replaces the shell, so the status is the binary's own. Writes to
        // /dev/full fail as if the disk had no space left.
        auto r = run_program(
            "/bin/sh",
            {"-c", std::string("exec \"$0\" ") + command + " >/dev/full", KESTRUNE_BINARY},
            home.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err,
                  "Error: failed to write output\n\nCaused by:\n    No space left on device\n")
            << command;
    }
}

}  // namespace
}  // namespace kestrune::testing
