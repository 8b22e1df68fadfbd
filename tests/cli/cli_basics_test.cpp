// The command line itself: help, version, usage errors, the error report, init.
#include <sys/stat.h>

#include "cli_fixture.hpp"

namespace kestrune::testing {
namespace {

using CommandLine = CliTest;

TEST_F(CommandLine, VersionAndHelpGoToStdout) {
    for (const char* flag : {"--version", "-V"}) {
        auto r = run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "kestrune 0.1.4\n");
        EXPECT_EQ(r.err, "");
    }
    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Vocabulary flashcard CLI"), std::string::npos);
    for (const char* cmd : {"init", "deck", "card", "import", "current", "status", "stats", "rate"})
        EXPECT_NE(help.out.find(cmd), std::string::npos) << cmd;

    // Help for a nested command can be reached in two ways, -h after the command or `help` before
    // it; each must exit 0 and print to stdout.
    auto sub = run({"deck", "use", "-h"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("Deck id (numeric, from `deck list`)"), std::string::npos);
    auto named = run({"help", "import", "csv"});
    EXPECT_EQ(named.status, 0);
    EXPECT_NE(named.out.find("Duplicate strategy: merge, skip, overwrite, keep"),
              std::string::npos);
    EXPECT_NE(named.out.find("<DUPLICATES>"), std::string::npos);
    // None of these touch the database.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}

// A command group without its subcommand is a usage error, so the help goes to stderr with status
// 2 and stdout stays empty. The text must be that of the group named, and the empty argument list
// stands for the program itself.
TEST_F(CommandLine, MissingSubcommandShowsThatHelpOnStderr) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "Vocabulary flashcard CLI"},
        {{"deck"}, "Manage decks"},
        {{"card"}, "Manage cards"},
        {{"import"}, "Import vocabulary decks"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

// Each command line here is refused by its form alone, with status 2 and nothing on stdout. The
// test writes no words.csv, so status 2 for the import cases also shows that the arguments are
// judged before the file is read. The 23-digit deck id does not fit in 64 bits.
TEST_F(CommandLine, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"init", "--json"},
        {"deck", "current", "--json"},
        {"import", "csv", "words.csv", "--name", "x", "--json"},
        {"card", "list"},
        {"import", "csv", "words.csv"},
        {"import", "csv", "words.csv", "--deck", "1", "--name", "x"},
        {"deck", "use", "-1"},
        {"deck", "use", "+1"},
        {"card", "list", "--deck", "abc"},
        {"card", "list", "--deck", "1", "--page", "-1"},
        {"card", "list", "--deck", "1", "--page-size", "-5"},
        {"current", "--deck", "99999999999999999999999"},
        {"-j"},
        {"frobnicate"},
        {"rate"},
    };
    for (const auto& args : cases) {
        auto r = run(args);
        // Cases such as {"rate"} have one element, hence the size check before args[1].
        EXPECT_EQ(r.status, 2) << args.front() << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}

// An unknown rating is a runtime error with status 1, unlike a missing one, which
// UsageErrorsExitTwo expects to give 2. A single cause is printed without a number.
TEST_F(CommandLine, ErrorReportWithOneCause) {
    auto r = run({"rate", "maybe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: invalid rating 'maybe', expected again/hard/good/easy\n\n"
              "Caused by:\n    unknown rating: maybe\n");
}

// With more than one cause the report numbers them from 0. Searching with rfind from position 0 is
// a prefix test, so the wording of the system's own error stays open.
TEST_F(CommandLine, ErrorReportWithNumberedCauses) {
    auto r = run({"import", "csv", "missing.csv", "--name", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: failed to parse missing.csv\n\nCaused by:\n    0: io error: ", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("\n    1: "), std::string::npos) << r.err;
}

TEST_F(CommandLine, InitCreatesTheDatabaseAtTheDefaultPath) {
    auto out = ok({"init"});
    EXPECT_EQ(out, "Initialized: " + db_path().string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(db_path()));
    // A second init on an existing database succeeds and prints the same line.
    EXPECT_EQ(ok({"init"}), out);

    // XDG_DATA_HOME replaces the default data directory; the kestrune/kestrune.db part below it
    // stays the same.
    auto xdg = home.path() / "xdg";
    auto r = run({"init"}, {"XDG_DATA_HOME=" + xdg.string()});
    EXPECT_EQ(r.out, "Initialized: " + (xdg / "kestrune" / "kestrune.db").string() + "\n");
}

TEST_F(CommandLine, InitFailuresTouchNothingElse) {
    // The data directory cannot be created: a file stands where it would go.
    write_file(".local", "not a directory");
    auto r = run({"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err.rfind(
            "Error: cannot initialize database at " + db_path().string() + "\n\nCaused by:\n", 0),
        0u)
        << r.err;

    // The plain file has to go first, because create_directories cannot make a path that runs
    // through it.
    std::filesystem::remove(home.path() / ".local");
    std::filesystem::create_directories(db_path().parent_path());
    // 8192 bytes of 'x' lack the header SQLite expects, so the file can be opened but is refused
    // as a database.
    write_file(".local/share/kestrune/kestrune.db", std::string(8192, 'x'));
    auto garbage = run({"init"});
    EXPECT_EQ(garbage.status, 1);
    EXPECT_NE(garbage.err.find("cannot initialize database at"), std::string::npos);
    EXPECT_NE(garbage.err.find("file is not a database"), std::string::npos) << garbage.err;
    // The same broken file under another command is reported as a failure to open, not to
    // initialize.
    auto other = run({"deck", "list"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err.rfind("Error: cannot open database at ", 0), 0u);
}

}  // namespace
}  // namespace kestrune::testing
