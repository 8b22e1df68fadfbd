/*
 * Runs the graph command in its four views and checks the width, glyphs, colour, JSON and refusals
 * of what it prints. The tests fill a database through the binary, and where a history is needed
 * they rewrite the review log with SQL, since real ratings would all carry the present time.
 * Locale, width and time zone reach the command through environment variables. Output is normally
 * captured without a terminal; the colour test starts the binary on a pseudo-terminal instead.
 * Small helpers measure text in columns rather than bytes, because the charts use multi-byte
 * glyphs.
 */
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <sstream>

#include "cli_fixture.hpp"
#include "learner_day.hpp"
#include "storage/learner_days.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune {
namespace {

using testing::exec;

// Each name serves both as the subcommand and as the end of the JSON schema name, as in
// kestrune.protocol.graph_calendar.v1.
const std::vector<std::string> kViews = {"calendar", "forecast", "retention", "memory"};

// Columns of each line: code points, ANSI colour sequences left out (every
// glyph the charts use is one column wide).
std::vector<std::size_t> line_widths(const std::string& text) {
    std::vector<std::size_t> widths;
    std::size_t w = 0;
    // A colour sequence is skipped from ESC up to its closing 'm', and the loop's own increment
    // then steps past the 'm'. A width is stored at each newline, so text after the last newline
    // is not measured.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            widths.push_back(w);
            w = 0;
        } else if (c == 0x1b) {
            while (i < text.size() && text[i] != 'm') ++i;
        } else if ((c & 0xC0) != 0x80) {
            // Continuation bytes (10xxxxxx) are passed over, so a character counts once, at its
            // first byte. The full block U+2588 is E2 96 88 in UTF-8: E2 adds one column, 96 and
            // 88 add none.
            ++w;
        }
    }
    return widths;
}

std::size_t widest(const std::string& text) {
    auto w = line_widths(text);
    // max_element returns end() for an empty range, which must not be dereferenced.
    return w.empty() ? 0 : *std::max_element(w.begin(), w.end());
}

bool ascii_only(const std::string& text) {
    // The cast matters where char is signed: a byte such as 0xE2 would be negative there and pass
    // as below 0x80. Empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class Graph : public testing::CliTest {
protected:
    // A deck of three cards with a few weeks of reviews.
    void studied_deck() {
        write_file("words.csv",
                   "word,meaning\napple,a fruit\nbread,a food\ncider,a drink\n"
                   "dates,a fruit\neggs,a food\nfigs,a fruit\n");
        ok({"import", "csv", (home.path() / "words.csv").string(), "--name", "d"});
        // Six ratings give review_log rows with ids 1 to 6, which the date arithmetic below
        // depends on.
        for (int i = 0; i < 6; ++i) {
            ok({"current"});
            ok({"rate", "good"});
        }
        auto storage = Storage::open(db_path());
        ASSERT_TRUE(storage.has_value());
        // Spread the ratings over the past weeks, each one a few days apart,
        // and make two of them forgotten.
        exec(*storage,
             "UPDATE review_log SET reviewed_at = datetime(reviewed_at, '-' || "
             "((7 - id) * 4) || ' days'), rating = CASE WHEN id IN (1, 4) THEN 1 ELSE 3 END");
        // A second review of each card two days later, most of them past learning.
        exec(*storage,
             "INSERT INTO review_log (card_id, rating, reviewed_at, scheduled_days) "
             "SELECT card_id, 2 + id % 2, datetime(reviewed_at, '+2 days'), 5 FROM review_log");
    }
    testing::RunResult graph(std::vector<std::string> args, std::vector<std::string> env) {
        args.insert(args.begin(), "graph");
        return run(args, env);
    }
};

TEST_F(Graph, EveryViewFitsEightyColumnsAndUsesAWiderTerminal) {
    studied_deck();
    for (const auto& view : kViews) {
        SCOPED_TRACE(view);
        auto narrow = graph({view}, {"LC_ALL=C.UTF-8", "COLUMNS=80"});
        ASSERT_EQ(narrow.status, 0) << narrow.err;
        EXPECT_EQ(narrow.err, "");
        EXPECT_LE(widest(narrow.out), 80u) << narrow.out;
        // The lower bound catches a view that prints next to nothing, which would meet the upper
        // limit trivially.
        EXPECT_GT(widest(narrow.out), 50u) << narrow.out;
        // Not a terminal: no colour.
        EXPECT_EQ(narrow.out.find('\x1b'), std::string::npos);
        // The retention table has no bar at 80 columns.
        if (view != "retention") EXPECT_FALSE(ascii_only(narrow.out)) << narrow.out;

        auto wide = graph({view}, {"LC_ALL=C.UTF-8", "COLUMNS=130"});
        ASSERT_EQ(wide.status, 0);
        EXPECT_LE(widest(wide.out), 130u) << wide.out;
        // More than 80 columns shows that the extra room is really used and not just tolerated.
        EXPECT_GT(widest(wide.out), 80u) << wide.out;
    }
    // A year of weeks in 80 columns, with room for month names.
    auto calendar = graph({"calendar"}, {"LC_ALL=C.UTF-8", "COLUMNS=80"}).out;
    EXPECT_NE(calendar.find("\nMon "), std::string::npos);
    EXPECT_NE(calendar.find("Current streak: "), std::string::npos);
}

// Every day of the range has its cell, however long the range: one that
// does not fit the width is drawn in blocks, oldest first.
TEST_F(Graph, CalendarShowsEveryDayOfTheRangeWithinTheWidth) {
    studied_deck();
    // 1 and 3660 are the ends of the range that --days accepts.
    for (const std::string days : {"1", "365", "730", "3660"}) {
        for (const std::string columns : {"80", "200"}) {
            SCOPED_TRACE(days + " days, " + columns + " columns");
            auto r = graph({"calendar", "--days", days, "--ascii"}, {"COLUMNS=" + columns});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_LE(widest(r.out), std::stoul(columns)) << r.out;
            std::size_t cells = 0;
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);) {
                // Chart rows start with a four-character weekday label, and the unlabelled days
                // have four spaces there. Other lines, such as the summary, are left out so that
                // their punctuation is not taken for cells.
                const auto label = line.substr(0, 4);
                if (label != "Mon " && label != "Wed " && label != "Fri " && label != "Sun " &&
                    label != "    ")
                    continue;
                cells += static_cast<std::size_t>(std::count_if(
                    line.begin(), line.end(), [](char c) { return std::strchr(".:+*#", c); }));
            }
            // At most twelve days of the range have reviews, so the total comes out right only if
            // days without any are drawn with a mark too. Adding up all rows makes the check
            // independent of how many blocks the calendar is split into.
            EXPECT_EQ(cells, std::stoul(days)) << r.out;
        }
    }
}

TEST_F(Graph, AsciiWhenTheLocaleIsNotUtf8OrWhenAsked) {
    studied_deck();
    // Through env(1), as the runner always sets a UTF-8 LC_ALL.
    const std::vector<std::vector<std::string>> environments = {
        {"-u", "LC_ALL"}, {"-u", "LC_ALL", "LANG=C"}, {"LC_ALL=POSIX", "LANG=en_US.UTF-8"}};
    for (const auto& view : kViews) {
        SCOPED_TRACE(view);
        // Taken by value, because the program and its arguments are appended for each view and the
        // list of environments is used again.
        for (auto args : environments) {
            args.insert(args.end(), {KESTRUNE_BINARY, "graph", view});
            auto r = testing::run_program("/usr/bin/env", args, home.path());
            ASSERT_EQ(r.status, 0);
            EXPECT_TRUE(ascii_only(r.out)) << r.out;
            EXPECT_LE(widest(r.out), 80u);
        }
        // The option must win even where the locale allows UTF-8.
        auto asked = graph({view, "--ascii"}, {"LC_ALL=C.UTF-8"});
        ASSERT_EQ(asked.status, 0);
        EXPECT_TRUE(ascii_only(asked.out)) << asked.out;
    }
    EXPECT_NE(graph({"forecast", "--ascii"}, {}).out.find('#'), std::string::npos);
    EXPECT_NE(graph({"forecast"}, {}).out.find("\u2588"), std::string::npos);
}

TEST_F(Graph, EmptyDatabaseOrDeckIsExplainedNotAnError) {
    for (const auto& view : kViews) {
        SCOPED_TRACE(view);
        // In text mode a missing deck is a plain message on stdout with status 0; with --json the
        // same state is an error object with status 2, so a script can tell it from a chart.
        auto text = graph({view}, {});
        EXPECT_EQ(text.status, 0);
        EXPECT_EQ(text.out, "No cards found. Import a deck first.\n");
        EXPECT_EQ(text.err, "");
        auto all = graph({view, "--all-decks"}, {});
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.out, "No cards found. Import a deck first.\n");
        auto json = graph({view, "--json"}, {});
        EXPECT_EQ(json.status, 2);
        EXPECT_EQ(json.out,
                  "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"no_cards\","
                  "\"message\":\"No cards found. Import a deck first.\"}}\n");
    }
    // A deck nobody has studied: the empty chart and one line saying why.
    write_file("words.csv", "word,meaning\napple,a fruit\n");
    ok({"import", "csv", (home.path() / "words.csv").string(), "--name", "d"});
    // Some entries are only the start of the line, so they are searched for instead of compared
    // whole.
    const std::pair<std::string, std::string> explained[] = {
        {"calendar", "No reviews in the last 365 days.\n"},
        {"forecast", "No reviewed card falls due in these days (cards count once rated).\n"},
        {"retention", "No reviews of cards past learning yet"},
        {"memory", "No reviewed cards yet"},
    };
    for (const auto& [view, line] : explained) {
        auto r = graph({view}, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(r.status, 0) << view;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_LE(widest(r.out), 80u);
        auto json = graph({view, "--json"}, {});
        EXPECT_EQ(json.status, 0);
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_EQ(json.out.rfind("{\"schema\":\"kestrune.protocol.graph_" + view + ".v1\"", 0), 0u);
    }
}

TEST_F(Graph, RefusalsFollowTheProtocol) {
    studied_deck();
    struct Case {
        std::vector<std::string> args;
        int status;
        // An empty prefix matches any output, so those cases check the status alone.
        std::string out_prefix;
    };
    // The exit status depends on the kind of refusal: a day count above the limit gives 1 in text
    // mode, while conflicting or unknown options and a negative count give 2.
    const Case cases[] = {
        {{"calendar", "--deck", "999", "--json"},
         2,
         "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"deck_not_found\""},
        {{"calendar", "--days", "0", "--json"},
         2,
         "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"invalid_days\","
         "\"message\":\"Invalid days: 0\"}}"},
        {{"forecast", "--days", "3661"}, 1, ""},
        {{"memory", "--days", "3"}, 2, ""},  // only calendar and forecast take days
        {{"retention", "--deck", "1", "--all-decks"}, 2, ""},  // one scope or the other
        {{"forecast", "--days", "-1"}, 2, ""},
    };
    for (const auto& c : cases) {
        auto r = graph(c.args, {});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.out_prefix, 0), 0u) << r.out;
    }
    EXPECT_EQ(graph({"forecast", "--days", "3661"}, {}).err,
              "Error: invalid --days '3661', expected 1 to 3660\n");
}

TEST_F(Graph, JsonCarriesNumbersForEveryDeckOrOne) {
    studied_deck();
    // 60 days take in the whole history, whose oldest review is 24 days back.
    auto one = graph({"calendar", "--days", "60", "--json"}, {});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\"summary\":{\"days_studied\":12,\"reviews\":12,"), std::string::npos)
        << one.out;
    auto all = graph({"forecast", "--all-decks", "--json", "--days", "7"}, {});
    ASSERT_EQ(all.status, 0);
    EXPECT_EQ(
        all.out.rfind("{\"schema\":\"kestrune.protocol.graph_forecast.v1\",\"deck\":null,", 0), 0u)
        << all.out;
    // The whole document is one line, ended by the single newline.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1);
}

// A learner in Tokyo (UTC+9, no daylight saving) whose day starts half a
// day from now, so no boundary is crossed while the test runs: every view
// counts that day, and the UTC days are back once the setting is off.
TEST_F(Graph, ChartsCountTheLearnersDaysOnceADayStartIsSet) {
    using namespace std::chrono;
    using nlohmann::json;
    write_file("words.csv", "word,meaning\napple,a fruit\nbread,a food\n");
    ok({"import", "csv", (home.path() / "words.csv").string(), "--name", "d"});
    // Read once, so that the day, the reviews and the due times below all derive from the same
    // instant.
    const Instant now = now_utc();
    // The two functions map UTC seconds to local seconds and back.
    const ZoneRules tokyo{[](std::int64_t t) { return t + 9 * 3600; },
                          [](std::int64_t t) { return t - 9 * 3600; }};
    // Adds 9 hours for Tokyo and 12 for half a day, then takes the time of day in minutes. At
    // 03:00 UTC it is noon in Tokyo: (3 + 21) % 24 = 0, so the day starts at local midnight and
    // now lies twelve hours from either boundary.
    const auto minutes =
        static_cast<int>(((now.time_since_epoch().count() + 21 * 3600) % 86400) / 60);
    const auto day = learner_day_at(now, minutes, tokyo);
    // A learner's day is named after the local date on which it began. At 05:00 in Tokyo the day
    // began at 17:00 the evening before, so today is still the previous calendar date.
    const Day today = floor<days>(day.start + hours(9));
    const std::vector<std::string> in_tokyo = {"TZ=Asia/Tokyo"};
    {
        // The block ends this handle's life before the commands below open the same file.
        auto storage = Storage::open(db_path());
        ASSERT_TRUE(storage.has_value());
        // Card 1: good three days back, good a second before today began
        // (young, passed), again a second into today (mature, forgotten).
        const Instant reviews[] = {day.start - days(3), day.start - seconds(1),
                                   day.start + seconds(1)};
        // A review is young or mature by the interval the review before it scheduled: the second
        // follows 3 days and is young, the third follows 30 and is mature.
        exec(*storage,
             "INSERT INTO review_log (card_id, rating, reviewed_at, scheduled_days) VALUES "
             "(1, 3, '" +
                 format_utc(reviews[0]) + "', 3), (1, 3, '" + format_utc(reviews[1]) +
                 "', 30), (1, 1, '" + format_utc(reviews[2]) + "', 0)");
        // Card 1 due a minute before today ends, card 2 a minute after.
        exec(*storage,
             "UPDATE card_state SET reps = card_id, state = 'review', due = CASE card_id "
             "WHEN 1 THEN '" +
                 format_utc(day.end - seconds(60)) + "' ELSE '" +
                 format_utc(day.end + seconds(60)) + "' END");
    }
    // This sets just the time of day; the zone comes from TZ on each graph run.
    ok({"config", "day-start", format_day_start(minutes)});

    auto calendar = json::parse(graph({"calendar", "--days", "2", "--json"}, in_tokyo).out);
    EXPECT_EQ(calendar["range"]["last"], day_text(today));
    EXPECT_EQ(calendar["series"][0]["date"], day_text(today - days(1)));
    EXPECT_EQ(calendar["series"][0]["reviews"], 1);
    EXPECT_EQ(calendar["series"][1]["reviews"], 1);
    // Yesterday and today count; the review three days back is cut off by the empty day between.
    EXPECT_EQ(calendar["summary"]["current_streak"], 2);

    auto forecast = json::parse(graph({"forecast", "--days", "2", "--json"}, in_tokyo).out);
    EXPECT_EQ(forecast["series"][0]["date"], day_text(today));
    // The due times are two minutes apart but lie on either side of the learner's boundary, so
    // they fall in different days.
    EXPECT_EQ(forecast["series"][0]["due"], 1);
    EXPECT_EQ(forecast["series"][1]["due"], 1);

    auto retention = json::parse(graph({"retention", "--json"}, in_tokyo).out);
    EXPECT_EQ(retention["today"], day_text(today));
    // The first period holds only today's forgotten review, 0 passed of 1. Yesterday's passed one
    // must not appear in it, although it is just two seconds older.
    EXPECT_EQ(retention["periods"][0]["mature"],
              json::parse(R"({"reviews":1,"passed":0,"retention":0.0})"));
    EXPECT_EQ(retention["periods"][0]["young"]["reviews"], 0);
    EXPECT_EQ(retention["periods"][1]["young"],
              json::parse(R"({"reviews":1,"passed":1,"retention":1.0})"));

    // UTC days again: the two reviews around the learner's boundary share a
    // day unless UTC midnight falls between them.
    ok({"config", "day-start", "off"});
    auto utc = json::parse(graph({"calendar", "--days", "400", "--json"}, in_tokyo).out);
    // True only when the day start is exactly UTC midnight, which is 09:00 in Tokyo, so when now
    // is in the minute from 12:00 UTC. The three reviews then lie on three UTC days, otherwise on
    // two.
    const bool apart = floor<days>(day.start - seconds(1)) != floor<days>(day.start + seconds(1));
    EXPECT_EQ(utc["summary"]["days_studied"], apart ? 3 : 2);
    EXPECT_EQ(utc["range"]["last"], day_text(floor<days>(now)));
}

// Colour and width on a real terminal.
std::string run_in_terminal(const std::filesystem::path& home, const std::vector<std::string>& args,
                            const std::vector<std::string>& extra_env, unsigned short cols) {
    int master = -1, slave = -1;
    winsize size{40, cols, 0, 0};
    // On failure the returned text has neither an escape sequence nor a total, so the caller's
    // checks fail and print it.
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "openpty failed";
    // The environment is built from scratch, so a COLUMNS or NO_COLOR set for the test run itself
    // cannot reach the binary.
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                                    "TERM=xterm"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const pid_t pid = fork();
    if (pid == 0) {
        // Must come before TIOCSCTTY, because only a session leader without a controlling terminal
        // can acquire one.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        std::vector<char*> argv{const_cast<char*>(KESTRUNE_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(KESTRUNE_BINARY, argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers that the
        // child copied from the test process.
        _exit(127);
    }
    // With the parent's copy closed, the child holds the last slave descriptors, so its exit ends
    // the reads on the master.
    close(slave);
    std::string out;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Ten seconds without output also end the loop, so a silent child cannot block the read.
        if (poll(&p, 1, 10000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        // On Linux a closed slave side is reported as a read error (EIO) rather than end of file,
        // so both count as the normal end.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    // Comes after the reads: a child blocked on a full terminal buffer would never exit if it were
    // waited for first.
    waitpid(pid, nullptr, 0);
    close(master);
    // The terminal turns each newline into CR LF.
    std::erase(out, '\r');
    return out;
}

TEST_F(Graph, ColourOnlyOnATerminalWithoutNoColor) {
    studied_deck();
    auto coloured = run_in_terminal(home.path(), {"graph", "forecast"}, {}, 100);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
    // The terminal's own width, with COLUMNS unset.
    EXPECT_GT(widest(coloured), 80u);
    EXPECT_LE(widest(coloured), 100u);
    auto plain = run_in_terminal(home.path(), {"graph", "forecast"}, {"NO_COLOR=1"}, 100);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    // Empty output would also be free of escapes, so this confirms that the chart was drawn.
    EXPECT_NE(plain.find("Total: "), std::string::npos);
}

}  // namespace
}  // namespace kestrune
