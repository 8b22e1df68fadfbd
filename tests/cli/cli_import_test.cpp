// import: the four formats, the duplicate strategies, the active-deck rule,
// refusals, and waiting for a competing writer.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

// Runs the import command on small files and checks its summary line, its refusals and the rows it
// stores. SetUp writes a three-word CSV but creates no deck: `--name` makes a new deck and
// `--deck` adds to an existing one, so within a test the order of imports decides both ids and
// counts. count() queries the database directly, which tests the stored rows apart from what the
// command reports. The last test holds the write lock in a second thread to see that an import
// waits for it.
class ImportCommand : public CliTest {
protected:
    void SetUp() override {
        write_file("words.csv",
                   "word,meaning\napple,a fruit\npear,another fruit\nkiwi,small fruit\n");
    }
    std::int64_t count(const std::string& sql) {
        auto s = Storage::open(db_path());
        EXPECT_TRUE(s.has_value());
        // A failed open gives -1, which matches no expected count.
        return s ? query_int(*s, sql) : -1;
    }
};

TEST_F(ImportCommand, NewDeckThenStrategies) {
    EXPECT_EQ(ok({"import", "csv", "words.csv", "--name", "cet4"}),
              "Imported deck=cet4 input=3 inserted=3 updated=0 merged=0 skipped=0\n");
    // The asterisk marks the active deck: the first import into a new deck also made it active.
    EXPECT_NE(ok({"deck", "list"}).find("*       1       cet4"), std::string::npos);

    // --name only ever creates, so a name already taken is refused instead of being imported into.
    auto again = run({"import", "csv", "words.csv", "--name", "cet4"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err,
              "Error: Deck already exists: cet4. Use `kestrune deck list` to find its id, then "
              "import with `--deck <id>`.\n");

    // Merging is the default. All three words are found, and each counts as merged although its
    // meaning is the same.
    EXPECT_EQ(ok({"import", "csv", "words.csv", "--deck", "1"}),
              "Imported deck=cet4 input=3 inserted=0 updated=0 merged=3 skipped=0\n");
    EXPECT_EQ(ok({"import", "csv", "words.csv", "--deck", "1", "--duplicates", "skip"}),
              "Imported deck=cet4 input=3 inserted=0 updated=0 merged=0 skipped=3\n");
    EXPECT_EQ(ok({"import", "csv", "words.csv", "--deck", "1", "--duplicates", "overwrite"}),
              "Imported deck=cet4 input=3 inserted=0 updated=3 merged=0 skipped=0\n");
    // keep stores a second card for each word, so the total is 3 + 3 = 6. It runs last because the
    // earlier steps rely on each word being there once.
    EXPECT_EQ(ok({"import", "csv", "words.csv", "--deck", "1", "--duplicates", "keep"}),
              "Imported deck=cet4 input=3 inserted=3 updated=0 merged=0 skipped=0\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cards"), 6);
}

TEST_F(ImportCommand, EveryFormat) {
    // The blank line between the records is skipped and "term" is accepted for "word", so the file
    // counts as two inputs.
    write_file(
        "w.jsonl",
        "{\"word\":\"apple\",\"meanings\":[{\"lang\":\"en\",\"text\":\"a fruit\"}],"
        "\"pronunciation\":{\"us\":\"ˈæpəl\"},\"tags\":[\"food\"]}\n\n{\"term\":\"pear\"}\n");
    write_file("w.json",
               "[{\"name\":\"apple\",\"trans\":[\"a fruit\",\" \"],\"usphone\":\"ˈæpəl\"}]");
    // The second row has no third column, so the pronunciation is optional.
    write_file("w.tsv", "apple\ta fruit\tˈæpəl\nbanana\ta yellow fruit\n");
    EXPECT_EQ(ok({"import", "jsonl", "w.jsonl", "--name", "j"}),
              "Imported deck=j input=2 inserted=2 updated=0 merged=0 skipped=0\n");
    EXPECT_EQ(ok({"import", "qwerty", "w.json", "--name", "q"}),
              "Imported deck=q input=1 inserted=1 updated=0 merged=0 skipped=0\n");
    EXPECT_EQ(ok({"import", "anki-tsv", "w.tsv", "--name", "a"}),
              "Imported deck=a input=2 inserted=2 updated=0 merged=0 skipped=0\n");
    // Decks are numbered in import order, j = 1, q = 2, a = 3, so this lists the qwerty import.
    auto listed = ok({"card", "list", "--deck", "2", "--json"});
    EXPECT_NE(listed.find("\"phonetic\":{\"us\":\"ˈæpəl\",\"uk\":null,\"other\":[]}"),
              std::string::npos)
        << listed;
    // The file names no source. The qwerty format supplies this one itself.
    EXPECT_NE(listed.find("\"source\":{\"name\":\"qwerty-learner\",\"license\":\"GPL-3.0\"}"),
              std::string::npos);
}

TEST_F(ImportCommand, ChecksInOrderAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    // The first two cases share the bad strategy "Merge" and differ only in whether the file
    // exists. The missing file is reported first, so parsing comes before the strategy check. The
    // strategy name is also case-sensitive.
    const Case cases[] = {
        {{"import", "csv", "missing.csv", "--name", "x", "--duplicates", "Merge"},
         "Error: failed to parse missing.csv\n"},
        {{"import", "csv", "words.csv", "--name", "x", "--duplicates", "Merge"},
         "Error: invalid --duplicates value 'Merge'\n\nCaused by:\n    invalid input: unknown "
         "duplicate strategy 'Merge'\n"},
        {{"import", "csv", "words.csv", "--deck", "99"},
         "Error: deck not found: 99. Run `kestrune deck create <name>` first.\n"},
        {{"import", "csv", ".", "--name", "x"}, "Error: failed to parse .\n"},
        {{"import", "csv", "/dev/null", "--name", "x"},
         "Error: failed to parse /dev/null\n\nCaused by:\n    invalid input: CSV is empty\n"},
        {{"import", "qwerty", "/dev/null", "--name", "x"}, "Error: failed to parse /dev/null\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    }
    // Nothing was stored by any of them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM decks"), 0);

    // Empty JSON Lines input is no error, and the named deck is created all the same. The import
    // after it uses that deck as id 1.
    EXPECT_EQ(ok({"import", "jsonl", "/dev/null", "--name", "empty"}),
              "Imported deck=empty input=0 inserted=0 updated=0 merged=0 skipped=0\n");
    EXPECT_EQ(ok({"import", "anki-tsv", "/dev/null", "--deck", "1"}),
              "Imported deck=empty input=0 inserted=0 updated=0 merged=0 skipped=0\n");
}

TEST_F(ImportCommand, BadBytesStoreNothing) {
    ok({"deck", "create", "target"});
    write_file("bad-utf8.csv", "word,meaning\nappl\xff,fruit\n");
    // A NUL sits in the first data row, and the second opens a quote that is never closed.
    write_file("nul.csv", std::string("word,meaning\napple,fr") + '\0' + "uit\nkiwi,\"open\n");
    // The first line is complete and the second is cut off. Apple must not be stored merely
    // because it was read before the error.
    write_file("half.jsonl", "{\"word\":\"apple\"}\n{\"word\":\"pe");
    // The brackets are balanced, so nesting depth is the only unusual thing about this file.
    write_file("deep.json", std::string(100000, '[') + std::string(100000, ']'));
    // The deep value belongs to a member the card does not use. The second line is cut off, so the
    // file fails even if the first is accepted.
    write_file("deep.jsonl", "{\"word\":\"x\",\"extra\":" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}\n{\"word\":");
    for (const auto& [format, file] :
         std::vector<std::pair<std::string, std::string>>{{"csv", "bad-utf8.csv"},
                                                          {"csv", "nul.csv"},
                                                          {"jsonl", "half.jsonl"},
                                                          {"qwerty", "deep.json"},
                                                          {"jsonl", "deep.jsonl"}}) {
        auto r = run({"import", format, file, "--deck", "1"});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.err.rfind("Error: failed to parse " + file + "\n\nCaused by:\n", 0), 0u)
            << r.err;
    }
    // All five imports went to the existing deck, so a row stored before its error was found would
    // show up here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cards"), 0);
}

TEST_F(ImportCommand, ActiveDeckIsOnlySetWhenNoneIs) {
    ok({"deck", "create", "a"});
    ok({"deck", "create", "b"});
    ok({"deck", "use", "1"});
    ok({"import", "csv", "words.csv", "--deck", "2"});
    // Deck 1 stays active after an import into deck 2. The space before the newline is part of the
    // exact output.
    EXPECT_EQ(ok({"deck", "current"}), "Active deck: a (1) \n");
}

TEST_F(ImportCommand, WaitsForACompetingWriter) {
    ok({"import", "csv", "words.csv", "--name", "cet4"});
    write_file("more.csv", "word,meaning\nplum,a fruit\n");
    // Atomic because the writer thread sets it while this thread polls it.
    std::atomic<bool> locked{false};
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open(db_path().c_str(), &db);
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the
        // first write.
        sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO settings VALUES ('probe', '1');", nullptr,
                     nullptr, nullptr);
        // Set only after the transaction has begun. Any earlier, the import could finish before
        // the lock was taken and the test would pass without any waiting.
        locked = true;
        // The import starts within this time, so it has to keep waiting for the lock for up to
        // about 1.2 seconds instead of failing at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto r = run({"import", "csv", "more.csv", "--deck", "1"});
    // Joined before the checks, because destroying a thread that is still joinable ends the whole
    // process.
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported deck=cet4 input=1 inserted=1 updated=0 merged=0 skipped=0\n");
    // Three words from words.csv and plum.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cards"), 4);
}

}  // namespace
}  // namespace kestrune::testing
