// study, undo and rate --card, run as a learner and a script would run them.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "cli_fixture.hpp"
#include "importer/importer.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

// Drives the built program from the outside and checks its output, exit status and database.
// Line-mode tests feed a whole session as standard input and read the result afterwards, while
// terminal tests run the program on a pseudo-terminal and alternate key presses with waits for
// text on the screen. The fixtures build on each other: a home with one imported deck, then the
// terminal plumbing, then a fake speaking program. Tests open the program's database directly,
// both to arrange states that would take days to reach and to count or compare what a session
// stored. Expected card ids follow the order of the imported rows.
constexpr const char* kWords =
    "word,meaning\napple,a round fruit\nbook,pages bound together\ncat,a small pet\n"
    "door,a way in\n";

// The import makes deck 1 with apple, book, cat and door as cards 1 to 4. Tests name cards and the
// deck by these numbers, so reordering or adding rows in the word list changes what many of them
// mean.
class Study : public CliTest {
protected:
    void SetUp() override {
        write_file("w.csv", kWords);
        ok({"import", "csv", "w.csv", "--name", "d"});
    }
    // Each line of `input` is one answer to the session and an empty line shows the back, so
    // "\ngood\n" reveals a card and rates it. `args` replaces the default whole, so a caller with
    // options has to repeat "study" as the first word.
    RunResult study(const std::string& input, std::vector<std::string> args = {"study"}) {
        return run_program_with_input(KESTRUNE_BINARY, args, home.path(), input);
    }
    // The rows a rating leaves, without the instants (two runs differ in those).
    std::vector<std::string> learned(const std::filesystem::path& db) {
        auto storage = Storage::open(db);
        EXPECT_TRUE(storage.has_value());
        std::vector<std::string> rows;
        // Rows are sorted in a subquery before group_concat joins them, so two databases with
        // equal contents give equal strings. The log's ids set the order but are not part of the
        // text, so a rating that was taken back may leave a gap in the ids without making the
        // comparison fail.
        for (const char* sql :
             {"SELECT group_concat(card_id || ':' || stability || ':' || difficulty || ':' || "
              "reps || ':' || lapses || ':' || state, ' ') FROM (SELECT * FROM card_state "
              "ORDER BY card_id)",
              "SELECT group_concat(card_id || ':' || rating || ':' || elapsed_days || ':' || "
              "scheduled_days, ' ') FROM (SELECT * FROM review_log ORDER BY id)",
              "SELECT value FROM settings WHERE key = 'current_card_id'"})
            rows.push_back(query_text(*storage, sql));
        return rows;
    }
    std::int64_t log_rows() {
        auto storage = Storage::open(db_path());
        return query_int(*storage, "SELECT COUNT(*) FROM review_log");
    }
};

TEST_F(Study, LineModeLeavesWhatCurrentAndRateLeave) {
    // Reveal apple, good; reveal book with the word `show`, again; undo; reveal book, hard; reveal
    // cat, easy; reveal door, 4, which is easy by number. The undone again is not counted, which
    // gives again 0, hard 1, good 1, easy 2. No quit is needed, since no card is left after door.
    auto r = study("\ngood\nshow\nagain\nundo\n\nhard\n\neasy\n\n4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal codes in line mode";
    EXPECT_NE(r.out.find("Card: apple\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  a round fruit\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Took back again for book."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Session over: 4 cards rated (again 0, hard 1, good 1, easy 2)."),
              std::string::npos)
        << r.out;

    // The same ratings through current and rate, in another home.
    TempDir other;
    auto cli = [&](std::vector<std::string> args) {
        auto res = run_program(KESTRUNE_BINARY, args, other.path());
        EXPECT_EQ(res.status, 0) << res.err;
    };
    std::ofstream(other.path() / "w.csv") << kWords;
    cli({"import", "csv", "w.csv", "--name", "d"});
    // Makes apple the current card, since `rate` acts on the card that is current.
    cli({"current"});
    // These are the ratings that stood at the end of the session above, without the again that was
    // undone. Equal databases therefore also show that undo left no trace in the card states or
    // the log.
    for (const char* rating : {"good", "hard", "easy", "easy"}) cli({"rate", rating});
    EXPECT_EQ(learned(db_path()),
              learned(other.path() / ".local" / "share" / "kestrune" / "kestrune.db"));
}

TEST_F(Study, LineModeRefusesToRateBeforeTheRevealAndExplainsUnknownInput) {
    // The first line comes before any reveal and the second is no command. Neither ends the
    // session or counts as a rating; the end of the input does, with status 0.
    auto r = study("good\nfoo\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Show the card first"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Unknown input 'foo'. Accepted:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Session over: 0 cards rated"), std::string::npos) << r.out;
    EXPECT_EQ(log_rows(), 0);
}

TEST_F(Study, LimitEndsTheSession) {
    // The input holds three reveal-and-rate pairs but the limit is two, so the third pair must go
    // unused. Two log rows confirm it, and of the four cards two are still new for tomorrow.
    auto r = study("\ngood\n\ngood\n\ngood\n", {"study", "--limit", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Session over: 2 cards rated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Next review: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tomorrow allows 2 new cards."), std::string::npos) << r.out;
    EXPECT_EQ(log_rows(), 2);
}

// A lowered allowance after today's first reviews: `status` keeps its count
// below zero, the session shows none left, and the summary counts tomorrow's
// new cards with the deck's own allowance.
TEST_F(Study, LoweredAllowanceShowsNoNewCardsAndCountsTomorrowWithIt) {
    EXPECT_EQ(study("\ngood\n\ngood\n", {"study", "--limit", "2"}).status, 0);
    ok({"deck", "config", "1", "--new-per-day", "1"});
    auto storage = Storage::open(db_path());
    ASSERT_TRUE(storage.has_value());
    // Card 1 was rated a moment ago and is not due yet. Moving its due time into the past gives
    // exactly one due card for the counts below.
    exec(*storage, "UPDATE card_state SET due = datetime('now', '-1 hour') WHERE card_id = 1");
    // Two new cards were taken today against an allowance now of 1, so `status` prints 1 - 2 = -1.
    EXPECT_EQ(ok({"status"}), "d: 1 due, -1 new, 2 reviewed today\n");

    auto r = study("quit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The same -1 is shown as 0 in the session. Tomorrow's figure starts from the full allowance
    // again: two cards are still new, but 1 a day lets in one.
    EXPECT_NE(r.out.find("d: 1 due, 0 new, 2 reviewed today\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tomorrow allows 1 new card."), std::string::npos) << r.out;
}

TEST_F(Study, LimitZeroIsAUsageError) {
    auto r = study("", {"study", "--limit", "0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--limit: Value 0 is not a positive integer"), std::string::npos) << r.err;
}

// s and b hold exactly the shown card back and move on; the next session
// and `status` leave both out.
TEST_F(Study, SuspendAndBuryTheShownCard) {
    // `s` acts on apple and `b` on book, both without a reveal, and `q` leaves at cat. Of the four
    // new cards only apple is out for good, so tomorrow has book, cat and door: 3.
    auto r = study("s\nb\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Suspended apple"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Buried book until your next day."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tomorrow allows 3 new cards."), std::string::npos)
        << "the suspended card stays out tomorrow, the buried one is back: " << r.out;
    auto storage = Storage::open(db_path());
    ASSERT_TRUE(storage.has_value());
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM card_hold WHERE suspended = 1"), 1);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM card_hold WHERE buried_until IS NOT NULL"),
              1);
    auto again = study("q\n");
    EXPECT_EQ(again.out.find("Card: apple"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Card: book"), std::string::npos) << again.out;
}

// The eighth lapse makes a leech, and the session says so.
TEST_F(Study, ALeechIsSaidInTheSession) {
    {
        // The inner block closes this handle before the program opens the same database.
        auto storage = Storage::open(db_path());
        // Puts apple one lapse short of the limit: a card in review with 7 lapses, long overdue so
        // that the session brings it up, and with a log row for its last review. One `again` then
        // makes the eighth lapse.
        exec(*storage,
             "UPDATE card_state SET stability = 3.5, difficulty = 6.0, reps = 9, lapses = 7, "
             "state = 'review', due = '2026-01-02 00:00:00' WHERE card_id = 1; INSERT INTO "
             "review_log (card_id, rating, reviewed_at) VALUES (1, 3, '2026-01-01 00:00:00')");
    }
    // Chooses what happens to a leech; with this setting the card is suspended as well as tagged,
    // which the last check reads back through `card show`.
    ok({"deck", "config", "1", "--leech", "suspend"});
    auto r = study("\nagain\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("apple keeps slipping away: tagged leech and suspended."),
              std::string::npos)
        << r.out;
    EXPECT_NE(ok({"card", "show", "1"}).find("Suspended: yes"), std::string::npos);
}

TEST_F(Study, LineModeTakesTheKeysShowsIntervalsAndDeletesOnlyOnYes) {
    // In order: reveal, hard, undo, help, delete answered with n, delete answered with y, quit.
    // Undo makes apple the shown card again, so both delete questions are about apple.
    auto r = study("\nh\nu\n?\nd\nn\nd\ny\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  a round fruit\n1 again now · 2 hard 1d · 3 good 2d · 4 easy 8d\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Rated apple as hard"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Took back hard for apple."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Keys:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("E edit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Delete apple with its review history? [y/N]\nKept apple.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Deleted apple.\n"), std::string::npos) << r.out;
    // The only rating was undone before the card was deleted, so the session counts none and the
    // log is empty.
    EXPECT_NE(r.out.find("Session over: 0 cards rated"), std::string::npos) << r.out;
    auto storage = Storage::open(db_path());
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards WHERE word = 'apple'"), 0);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards"), 3);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log"), 0);
}

TEST_F(Study, AllDecksTakesNewCardsDeckByDeckAndNamesTheDeck) {
    write_file("e.csv", "word,meaning\nzeta,the last letter\n");
    ok({"import", "csv", "e.csv", "--name", "e"});
    // With 2 new cards a day, deck d gives apple and book and then has to hand over to deck e,
    // although cat and door are still new.
    ok({"deck", "config", "1", "--new-per-day", "2"});
    auto r = study("\ng\n\ng\n\ng\n", {"study", "--all-decks"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The new count covers all decks: 2 allowed from d plus zeta from e make 3. At zeta it has
    // fallen to 1, with 2 reviewed.
    const auto apple = r.out.find("d (all decks): 0 due, 3 new, 0 reviewed today\nCard: apple\n");
    const auto book = r.out.find("Card: book\n");
    const auto zeta = r.out.find("e (all decks): 0 due, 1 new, 2 reviewed today\nCard: zeta\n");
    EXPECT_NE(apple, std::string::npos) << r.out;
    EXPECT_NE(zeta, std::string::npos) << r.out;
    // A missing text has position npos, the largest value there is. As zeta is known to be found,
    // book < zeta also fails if book was never shown, so book needs no check of its own.
    EXPECT_LT(apple, book);
    EXPECT_LT(book, zeta);
    EXPECT_EQ(r.out.find("Card: cat"), std::string::npos) << "deck d allows two new cards";
    EXPECT_NE(r.out.find("Session over: 3 cards rated"), std::string::npos) << r.out;
    // `--all-decks` and `--deck` contradict each other, which is a usage error.
    EXPECT_EQ(run({"study", "--all-decks", "--deck", "1"}).status, 2);
}

// Every table row of the database, for comparing before and after a run.
std::string dump(const std::filesystem::path& db) {
    auto storage = Storage::open(db);
    EXPECT_TRUE(storage.has_value());
    // The schema goes first, so a run that adds or changes a table, index or trigger shows up too,
    // not only one that changes rows.
    std::string out = query_text(*storage,
                                 "SELECT group_concat(sql, char(10)) FROM (SELECT sql FROM "
                                 "sqlite_master ORDER BY name)");
    // Table names come back joined by spaces and are split again by the stream, which relies on no
    // table name holding a space.
    std::istringstream tables(query_text(
        *storage,
        "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = "
        "'table' ORDER BY name)"));
    for (std::string table; tables >> table;) {
        // Builds the row expression from the table's own columns, so new columns are covered
        // without a change here. For columns a and b it is quote(a) || ',' || quote(b). quote()
        // turns NULL into the text NULL; without it one NULL column would make the whole joined
        // row NULL and drop it from the dump.
        const auto columns =
            query_text(*storage,
                       "SELECT group_concat('quote(' || name || ')', ' || '','' || ') FROM "
                       "pragma_table_info('" +
                           table + "')");
        out += "\n" + table + ":\n" +
               query_text(*storage, "SELECT group_concat(" + columns +
                                        ", char(10)) FROM (SELECT * FROM " + table +
                                        " ORDER BY rowid)");
    }
    return out;
}

class StudyTags : public Study {
protected:
    // Replaces the base set-up instead of calling it, so this home holds only deck t. Its cards
    // are apple 1, book 2, cat 3, door 4 and egg 5; book and door carry no tag, and egg carries
    // both.
    void SetUp() override {
        write_file("t.csv",
                   "word,meaning,tags\napple,a round fruit,food\nbook,pages bound together,\n"
                   "cat,a small pet,animal\ndoor,a way in,\negg,laid by hens,food;animal\n");
        ok({"import", "csv", "t.csv", "--name", "t"});
    }
};

// A session limited to tags shows only the cards holding one of them, in the
// order the whole deck would take them, and rates them as `rate` would.
TEST_F(StudyTags, TagLimitsANormalSession) {
    // Two `--tag` options mean either tag, not both: apple has only food, cat only animal, and egg
    // has the two but is one card. That makes three cards for the three ratings.
    auto r = study("\ngood\n\neasy\n\nagain\n", {"study", "--tag", "food", "--tag", "animal"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto apple = r.out.find("Card: apple\n");
    const auto cat = r.out.find("Card: cat\n");
    const auto egg = r.out.find("Card: egg\n");
    EXPECT_NE(apple, std::string::npos) << r.out;
    EXPECT_LT(apple, cat);
    EXPECT_LT(cat, egg);
    EXPECT_EQ(r.out.find("Card: book"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Card: door"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Session over: 3 cards rated"), std::string::npos) << r.out;
    auto storage = Storage::open(db_path());
    // Ratings are stored as numbers, again 1 to easy 4, so good, easy, again for cards 1, 3 and 5
    // read 1:3 3:4 5:1.
    EXPECT_EQ(query_text(*storage,
                         "SELECT group_concat(card_id || ':' || rating, ' ') FROM (SELECT * FROM "
                         "review_log ORDER BY id)"),
              "1:3 3:4 5:1");
    // A suspended tagged card is left out too.
    ok({"card", "suspend", "5"});
    // Cramming does not look at due dates, so cat comes up although it was just rated easy. The
    // tag still limits it, and egg, the other animal, is now suspended.
    auto again = study("", {"study", "--tag", "animal", "--cram", "--seed", "1"});
    EXPECT_NE(again.out.find("Card: cat"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Card: egg"), std::string::npos) << again.out;
}

// Cramming goes through every card (due or not, buried too, suspended ones
// excepted) in the seed's order, brings a card rated again back, and leaves
// the database as it was, row for row.
TEST_F(Study, CramStoresNothingAndBringsAgainBack) {
    // Gives each card a different standing before the cram: apple rated and not due, book new, cat
    // buried and door suspended. All but door are crammed, hence the 3 cards to go.
    ok({"current"});
    ok({"rate", "good"});
    ok({"card", "suspend", "4"});
    ok({"card", "bury", "3"});
    // Taken after the commands above have made their changes, so any difference later can come
    // only from the cram runs.
    const auto before = dump(db_path());
    // The first card is rated again, the second good, taken back and rated good once more, then
    // the third good and the returning first one good. That makes 4 gone through, 1 again and 3
    // good. The last pair of lines is spare and finds the session already over.
    const std::string input = "\nagain\n\ngood\nu\n\ngood\n\ngood\n\ngood\n\ngood\n";
    auto r = study(input, {"study", "--cram", "--seed", "42"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("d: cramming, 3 cards to go, nothing is stored\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Card: door"), std::string::npos) << "door is suspended";
    EXPECT_NE(r.out.find("Card: cat"), std::string::npos) << "a buried card is crammed";
    EXPECT_NE(r.out.find("Took back good for "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cram over: 4 cards gone through (again 1, hard 0, good 3, easy 0). "
                         "Nothing was stored"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dump(db_path()), before);
    // The first card, rated again, is shown once more before the end.
    const auto first = r.out.substr(r.out.find("Card: "),
                                    r.out.find('\n', r.out.find("Card: ")) - r.out.find("Card: "));
    // Searching from the first "Crammed" skips the card's first showing, so a match means it
    // really came back.
    EXPECT_NE(r.out.find(first, r.out.find("Crammed")), std::string::npos) << r.out;
    // The same seed, the same order; typed and crammed together are allowed.
    EXPECT_EQ(study(input, {"study", "--cram", "--seed", "42"}).out, r.out);
    auto typed = study("cat\n\n", {"study", "--cram", "--type", "--seed", "42"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_NE(typed.out.find("Meaning:"), std::string::npos) << typed.out;
    EXPECT_EQ(dump(db_path()), before);
}

// In line mode the typed line is the answer, compared as the options say.
TEST_F(Study, TypedLinesFollowTheComparisonOptions) {
    write_file("fr.csv", "word,meaning\ncafé,a place for coffee\n");
    // The second import in this home, so the deck is number 2 in the arguments below.
    ok({"import", "csv", "fr.csv", "--name", "fr"});
    struct Case {
        std::vector<std::string> options;
        const char* typed;
        const char* shown;
    };
    // By default case is ignored but an accent counts as a letter. `--exact` makes case count, so
    // the capital in Café is marked, and `--ignore-accents` lets CAFE pass. In the last row q is
    // taken as an answer, not as quit: one wrong letter and three missing ones.
    const Case cases[] = {
        {{}, "CAFÉ", "CAFÉ → café\nSuggested: good (right)."},
        {{}, "cafe", "caf[e] → café\nSuggested: hard (one letter off)."},
        {{"--exact"}, "Café", "[C]afé → café\nSuggested: hard (one letter off)."},
        {{"--ignore-accents"}, "CAFE", "CAFE → café\nSuggested: good (right)."},
        {{}, "q", "[q]--- → café\nSuggested: again (not it)."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"study", "--deck", "2", "--type"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The first line is the answer. Once it has been compared, lines are commands again, so
        // `quit` leaves with the suggestion shown but no rating made, which is why the log stays
        // empty.
        auto r = study(std::string(c.typed) + "\nquit\n", args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Meaning:\n  a place for coffee\nType the word:\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.typed << " in\n" << r.out;
    }
    EXPECT_EQ(log_rows(), 0);
}

TEST_F(Study, TypeCramAndTagOptionsRefuseBadValues) {
    // The first entry spells out its type because the element type of the list is deduced from it;
    // bare inner braces cannot supply one. The large seed is 2^64, one more than an unsigned
    // 64-bit number can hold. The last three are options that need another one, `--cram` or
    // `--type`, or exclude each other.
    for (std::vector<std::string> args : {std::vector<std::string>{"study", "--limit", "0"},
                                          {"study", "--tag", ""},
                                          {"study", "--tag", "a", "--tag", ""},
                                          {"study", "--cram", "--seed", "18446744073709551616"},
                                          {"study", "--cram", "--seed", "-1"},
                                          {"study", "--seed", "5"},
                                          {"study", "--exact"},
                                          {"study", "--type", "--exact", "--ignore-accents"}}) {
        auto r = study("", args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.out << r.err;
        // Refused options leave standard output empty, so a script reading it gets no half-started
        // session.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(log_rows(), 0);
}

TEST_F(Study, HelpListsEveryKey) {
    auto help = ok({"study", "--help"});
    for (const char* key :
         {"--all-decks", "Space Enter", "1 a again", "4 e easy",         "u undo",  "E edit",
          "d delete",    "s suspend",   "b bury",    "p speak",          "PgDn",    "? help",
          "q quit",      "--type",      "--exact",   "--ignore-accents", "--speak", "--cram",
          "--seed",      "--tag"})
        EXPECT_NE(help.find(key), std::string::npos) << key << " in\n" << help;
}

TEST_F(Study, RateWithCardRatesOnlyTheCardShown) {
    ok({"current"});
    auto before = learned(db_path());
    // Book exists but is not the card shown. In text mode a refusal gives status 1 and a message
    // on standard error.
    auto text = run({"rate", "good", "--card", "2"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err,
              "Error: Card 2 is not the current card; the current card is 1 (apple). Nothing was "
              "rated. Run `kestrune current` to see it.\n");
    // With `--json` the refusal goes to standard output as an error object and the status is 2. A
    // card number that does not exist gets the same code as one that is merely not current.
    auto json = run({"rate", "good", "--card", "99", "--json"});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(nlohmann::json::parse(json.out)["error"]["code"], "card_mismatch");
    EXPECT_EQ(learned(db_path()), before);

    // Apple is still current after both refusals, so the matching number goes through. A negative
    // number is rejected as a usage error.
    EXPECT_NE(ok({"rate", "good", "--card", "1"}).find("Rated apple as good."), std::string::npos);
    EXPECT_EQ(run({"rate", "good", "--card", "-1"}).status, 2);
}

TEST_F(Study, UndoTakesBackAndRefusesWhenNothingIsLeft) {
    ok({"current"});
    ok({"rate", "good"});
    ok({"rate", "again"});
    // rfind with position 0 can match only at the start, so comparing it with 0 is a test for a
    // prefix. Good moved the session from apple to book, so the newest rating, and the first to be
    // undone, is book's.
    EXPECT_EQ(ok({"undo"}).rfind("Took back again for book (rated ", 0), 0u);
    // A second undo goes one rating further back. It restores apple as it was before any review:
    // new, no repetitions, nothing reviewed today.
    auto j = nlohmann::json::parse(ok({"undo", "--json"}));
    EXPECT_EQ(j["schema"], "kestrune.protocol.undo.v1");
    EXPECT_EQ(j["card"]["term"], "apple");
    EXPECT_EQ(j["undone"]["rating"], "good");
    EXPECT_EQ(j["state"]["state"], "new");
    EXPECT_EQ(j["state"]["reps"], 0);
    EXPECT_EQ(j["progress"]["reviewed_today"], 0);
    EXPECT_EQ(ok({"current"}).rfind("apple", 0), 0u);

    // Both ratings are gone now. The message is the same in both modes, but text goes to standard
    // error with status 1 and JSON to standard output with status 2.
    auto text = run({"undo"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "Error: Nothing to undo: no ratings in deck d.\n");
    auto json = run({"undo", "--json"});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.out,
              "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"nothing_to_undo\","
              "\"message\":\"Nothing to undo: no ratings in deck d.\"}}\n");
}

TEST_F(Study, UndoAfterAFailedRatingTakesBackThePreviousOne) {
    ok({"current"});
    ok({"rate", "good"});
    {
        auto storage = Storage::open(db_path());
        // The trigger is stored in the database file, so it also applies to the program's own
        // connection and makes its insert into the log fail. This is how a rating is broken midway
        // from outside.
        exec(*storage,
             "CREATE TRIGGER refuse BEFORE INSERT ON review_log BEGIN "
             "SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_EQ(run({"rate", "easy"}).status, 1);
    {
        auto storage = Storage::open(db_path());
        exec(*storage, "DROP TRIGGER refuse");
    }
    // The failed easy must have left nothing to undo, so this reaches the good before it, and no
    // log row remains.
    EXPECT_EQ(ok({"undo"}).rfind("Took back good for apple", 0), 0u);
    EXPECT_EQ(log_rows(), 0);
}

// The terminal session, in a real pseudo-terminal.
class StudyTerminal : public Study {
protected:
    // Runs `study` in a child process whose terminal is the pseudo-terminal; the test holds the
    // other end. `args` follows the word "study", unlike in the line-mode helper, and `env` adds
    // to a small fixed environment.
    void start(std::vector<std::string> args = {}, unsigned short rows = 24,
               unsigned short cols = 80, std::vector<std::string> env = {}) {
        winsize size{rows, cols, 0, 0};
        // The test keeps the slave side open as well. That lets it read the terminal's settings
        // after the program has ended, and keeps the master readable when the child closes its own
        // copies.
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        // Recorded before the fork, so these are the settings from before the program could touch
        // them.
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        std::string home_env = "HOME=" + home.path().string();
        pid_ = fork();
        if (pid_ == 0) {
            // A process can take a controlling terminal only as the leader of a session that has
            // none, so setsid has to come before TIOCSCTTY. With a controlling terminal the
            // program is told about a changed window size.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(master_);
            if (chdir(home.path().c_str()) != 0) _exit(126);
            std::vector<char*> argv = {const_cast<char*>(KESTRUNE_BINARY),
                                       const_cast<char*>("study")};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            // The child sees just this environment and not that of the test run, so locale, colour
            // and editor settings of the machine cannot change the output.
            std::vector<char*> envp = {home_env.data(), const_cast<char*>("LC_ALL=C.UTF-8"),
                                       const_cast<char*>("TERM=xterm"),
                                       const_cast<char*>("NO_COLOR=1")};
            // A PATH given by the test takes the place of the default one, so the program never
            // gets two entries for the same name.
            bool path = false;
            for (auto& e : env) {
                envp.push_back(e.data());
                path = path || e.starts_with("PATH=");
            }
            if (!path) envp.push_back(const_cast<char*>("PATH=/usr/bin:/bin"));
            envp.push_back(nullptr);
            execve(KESTRUNE_BINARY, argv.data(), envp.data());
            // Reached only if execve fails. _exit ends the child without running the exit handlers
            // and flushing the buffers it inherited from the test process.
            _exit(127);
        }
    }
    void TearDown() override {
        // pid_ is still positive only if the test stopped before finish(), which sets it to -1.
        // The child is then killed and reaped so that it does not outlive the test.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    // Reads until the screen drawn last contains `text`; the screen is what
    // follows the last clear.
    bool wait_for(const std::string& text) {
        // Output already received is checked before more is read, so text that is still on the
        // stored screen returns at once. To see a new showing of the same text, wait for something
        // in between first.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(text) != std::string::npos) return true;
            pollfd p{master_, POLLIN, 0};
            // The poll ends after 100 ms at the latest, so the deadline is looked at even when the
            // program writes nothing; a plain read could block for good.
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
            }
        }
        ADD_FAILURE() << "never saw '" << text << "' on:\n" << screen();
        return false;
    }
    std::string screen() const {
        // ESC[2J is the terminal code that clears the screen. Text from before the last one no
        // longer counts as visible; if none has come yet, all output does.
        auto clear = output_.rfind("\x1b[2J");
        return clear == std::string::npos ? output_ : output_.substr(clear);
    }
    void press(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits for the program to end by itself, so call it after a key or signal that ends the
    // session, or after its last card. Checks on the closing summary need it too, since it
    // collects the final output.
    int finish() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // Drain what the program wrote last.
        pollfd p{master_, POLLIN, 0};
        // What the program wrote before exiting still waits in the terminal's buffer. The loop
        // stops after 50 ms of silence, because the slave side held open here means no end of file
        // will come.
        while (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            output_.append(buf, static_cast<std::size_t>(n));
        }
        // A death by signal is reported as 128 plus its number, as shells do, so SIGTERM gives 128
        // + 15 = 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Compares the modes and control characters with those from before the start. Call it after
    // finish(), when the program has had its chance to put them back and its last output has been
    // read.
    void expect_terminal_restored() {
        termios after{};
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_oflag, before_.c_oflag);
        EXPECT_EQ(after.c_cflag, before_.c_cflag);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
        // ESC[?25l hides the cursor and ESC[?25h shows it. Every redraw may hide it again, so it
        // is the last of each that counts: the final show must come after the final hide.
        auto hidden = output_.rfind("\x1b[?25l");
        auto shown = output_.rfind("\x1b[?25h");
        EXPECT_NE(shown, std::string::npos);
        if (hidden != std::string::npos) EXPECT_GT(shown, hidden);
    }
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    termios before_{};
    std::string output_;
};

TEST_F(StudyTerminal, RevealRateUndoQuit) {
    start();
    ASSERT_TRUE(wait_for("apple"));
    EXPECT_EQ(screen().find("round fruit"), std::string::npos) << "back shown before the reveal";
    // A rating key before the reveal is refused with a hint and stores nothing.
    press("3");
    ASSERT_TRUE(wait_for("Show the back first"));
    EXPECT_EQ(log_rows(), 0);
    press(" ");
    ASSERT_TRUE(wait_for("a round fruit"));
    press("g");
    ASSERT_TRUE(wait_for("Rated apple as good"));
    EXPECT_EQ(screen().find("round fruit"), std::string::npos);
    // The row is there while the session is still running, so a rating is stored when the key is
    // pressed and not at the end. Undo likewise removes it at once.
    EXPECT_EQ(log_rows(), 1);
    press("u");
    ASSERT_TRUE(wait_for("Took back good for apple."));
    EXPECT_EQ(log_rows(), 0);
    press("q");
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(output_.find("Session over: 0 cards rated"), std::string::npos);
    expect_terminal_restored();
}

TEST_F(StudyTerminal, SigtermRestoresTheTerminal) {
    start();
    ASSERT_TRUE(wait_for("apple"));
    kill(pid_, SIGTERM);
    // finish() gives the same number whether the program dies from the signal or catches it,
    // cleans up and exits with 143, so either way passes.
    EXPECT_EQ(finish(), 128 + SIGTERM);
    expect_terminal_restored();
}

// The rows drawn last, one per line of the screen.
std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    // The clear code is four bytes long: ESC, [, 2 and J. The text passed in must contain one.
    std::string text = screen.substr(screen.find("\x1b[2J") + 4);
    // Splits at "\r\n": "a\r\nb" gives a, then b, and the last step moves past the end. The <=
    // keeps an empty row after a final line break, so it counts towards the screen's height.
    for (std::size_t at = 0; at <= text.size();) {
        auto end = std::min(text.find("\r\n", at), text.size());
        rows.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return rows;
}

TEST_F(StudyTerminal, IntervalsOnTheKeysAndActingOnTheShownCard) {
    // Stands in for an editor: it changes the file named by its first argument and exits at once,
    // so the edit needs no typing.
    auto editor =
        write_file("ed.sh", "#!/bin/sh\nsed -i 's/a round fruit/a crisp fruit/' \"$1\"\n");
    ASSERT_EQ(chmod(editor.c_str(), 0755), 0);
    start({}, 24, 80, {"EDITOR=" + editor.string()});
    ASSERT_TRUE(wait_for("apple"));
    press(" ");
    ASSERT_TRUE(wait_for("1 again now · 2 hard 1d · 3 good 2d · 4 easy 8d"));
    press("E");
    ASSERT_TRUE(wait_for("Updated card: apple (id=1)"));
    EXPECT_NE(screen().find("a crisp fruit"), std::string::npos) << "the same card, revealed";
    press("?");
    ASSERT_TRUE(wait_for("show every key"));
    // Any key leaves the help. The intervals coming back show that the card is still revealed
    // behind it.
    press("x");
    ASSERT_TRUE(wait_for("4 easy 8d"));
    press("d");
    ASSERT_TRUE(wait_for("Delete apple with its review history? [y/N]"));
    press("n");
    // Waiting for this moves the stored screen past the first question, so the next wait for [y/N]
    // has to see a new one.
    ASSERT_TRUE(wait_for("Kept apple."));
    press("d");
    ASSERT_TRUE(wait_for("[y/N]"));
    press("y");
    ASSERT_TRUE(wait_for("Deleted apple."));
    ASSERT_TRUE(wait_for("book"));
    press("q");
    EXPECT_EQ(finish(), 0);
    expect_terminal_restored();
    auto storage = Storage::open(db_path());
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards WHERE word = 'apple'"), 0);
    EXPECT_EQ(query_text(*storage, "SELECT word FROM cards WHERE id = 2"), "book");
}

TEST_F(StudyTerminal, LongBackWrapsScrollsAndRedrawsOnResize) {
    std::string meaning;
    // Gives w101 to w160, words of equal length whose numbers tell which part of the text is on
    // the screen. Five fit on a line here, so they fill 12 lines and the closing words a 13th,
    // more than the 16-row screen has room for.
    for (int i = 1; i <= 60; ++i) meaning += "w" + std::to_string(100 + i) + " ";
    meaning += "last 日本語の単語";
    write_file("long.csv", "word,meaning\nzebra," + meaning + "\n");
    ok({"import", "csv", "long.csv", "--name", "long"});
    start({"--deck", "2"}, 16, 30);
    ASSERT_TRUE(wait_for("zebra"));
    press(" ");
    ASSERT_TRUE(wait_for("-- more --"));
    auto rows = rows_of(screen());
    EXPECT_LE(rows.size(), 16u);
    // Measured in terminal columns rather than bytes or characters, since a Japanese character
    // takes two columns.
    for (const auto& row : rows) EXPECT_LE(display_width(row), 30u) << row;
    // Finds the row with the word by itself; the meaning starts two rows below it.
    auto word = std::find(rows.begin(), rows.end(), "  zebra");
    ASSERT_NE(word, rows.end()) << screen();
    ASSERT_LT(word + 2, rows.end());
    // Wrapped at spaces, under the text's start.
    EXPECT_EQ(word[2], "  w101 w102 w103 w104 w105");
    EXPECT_EQ(word[3], "  w106 w107 w108 w109 w110");
    EXPECT_EQ(screen().find("last"), std::string::npos);

    press("\x1b[6~");  // PgDn
    ASSERT_TRUE(wait_for("w121"));
    EXPECT_NE(screen().find("  zebra"), std::string::npos) << "the word stays at the top";
    EXPECT_EQ(screen().find("w101 "), std::string::npos);
    for (int i = 0; i < 12; ++i) press("\x1b[B");  // Down, to the end
    ASSERT_TRUE(wait_for("last"));
    EXPECT_NE(screen().find("日本語"), std::string::npos);

    winsize larger{40, 100, 0, 0};
    // Setting the size on the master makes the kernel send the window-change signal to the
    // program. w101 had been scrolled away, so seeing it again proves a redraw without any key
    // pressed.
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &larger), 0);
    ASSERT_TRUE(wait_for("w101"));
    ASSERT_TRUE(wait_for("last"));
    EXPECT_EQ(screen().find("-- more"), std::string::npos) << screen();
    press("q");
    EXPECT_EQ(finish(), 0);
}

// The answer typed and the marks shown, in the terminal.
TEST_F(StudyTerminal, TypedAnswersAreMarkedForEachKindOfMistake) {
    struct Case {
        const char* word;
        const char* typed;
        const char* marks;
    };
    // In the marks, brackets hold a letter that is wrong or too many and a dash stands for a
    // missing one. Swapped neighbours show both: chiar lacks an a before the i and has one too
    // many after it. Case is not marked, and a byte that is not UTF-8 appears as the replacement
    // character.
    const Case cases[] = {
        {"apple", "appke", "app[k]e → apple"},                // a typo
        {"bread", "bred", "bre-d → bread"},                   // a letter missing
        {"chair", "chiar", "ch-i[a]r → chair"},               // neighbours swapped
        {"café", "cafe", "caf[e] → café"},                    // an accent
        {"Paris", "pARIS", "pARIS → Paris"},                  // case
        {"日本語", "日語", "日-語 → 日本語"},                 // CJK
        {"zebra", "ze\xffra", "ze[\xef\xbf\xbd]ra → zebra"},  // not UTF-8
    };
    std::string csv = "word,meaning\n";
    // Numbers the meanings so that each card has its own text to wait for. The second loop counts
    // from 0 again to match. With ten or more cases "sense 1" would also match "sense 10".
    int sense = 0;
    for (const auto& c : cases)
        csv += std::string(c.word) + ",sense " + std::to_string(++sense) + "\n";
    write_file("typed.csv", csv);
    ok({"import", "csv", "typed.csv", "--name", "typed"});
    start({"--deck", "2", "--type"});
    sense = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_TRUE(wait_for("sense " + std::to_string(++sense)));
        ASSERT_TRUE(wait_for("Type the word: _"));
        // Looks for the word as a whole row, the way a shown front is drawn, while the answer is
        // still being asked for.
        EXPECT_EQ(screen().find(std::string("  ") + c.word + "\r\n"), std::string::npos)
            << "the word before the answer";
        press(c.typed);
        press("\r");
        ASSERT_TRUE(wait_for(c.marks));
        // Rates good whatever was suggested, so that no card comes back and the session ends by
        // itself after the last one.
        press("3");
    }
    ASSERT_TRUE(wait_for("Session over"));
    EXPECT_EQ(finish(), 0);
}

// A typed session rates through the suggested rating (Enter) and an
// overriding one (a key), leaving exactly what `rate` leaves.
TEST_F(StudyTerminal, TypedSessionRatesAsRateWould) {
    start({"--type"});
    ASSERT_TRUE(wait_for("a round fruit"));
    EXPECT_EQ(screen().find("apple"), std::string::npos) << screen();
    press("aple\r");
    ASSERT_TRUE(wait_for("ap-le → apple"));
    ASSERT_TRUE(wait_for("Suggested: hard (one letter off)"));
    // Enter on its own accepts the suggestion, so apple is rated hard. Book is suggested good but
    // the key 4 overrides it with easy.
    press("\r");
    ASSERT_TRUE(wait_for("pages bound together"));
    press("book\r");
    ASSERT_TRUE(wait_for("Suggested: good (right)"));
    press("4");
    ASSERT_TRUE(wait_for("a small pet"));
    // Types dgo, erases it with three backspaces and types dog. The literal is split because a hex
    // escape takes all hex digits that follow: "\x7fdog" would read the d as part of the number.
    press(
        "dgo\x7f\x7f\x7f"
        "dog\r");
    ASSERT_TRUE(wait_for("[dog] → cat"));
    ASSERT_TRUE(wait_for("Suggested: again (not it)"));
    press("\r");
    ASSERT_TRUE(wait_for("a way in"));
    // Escape leaves while door is still unanswered, so door is not counted and gets no rating.
    press("\x1b");
    EXPECT_EQ(finish(), 0);
    expect_terminal_restored();
    EXPECT_NE(output_.find("Session over: 3 cards rated (again 1, hard 1, good 0, easy 1)."),
              std::string::npos);

    TempDir other;
    auto cli = [&](std::vector<std::string> args) {
        auto res = run_program(KESTRUNE_BINARY, args, other.path());
        EXPECT_EQ(res.status, 0) << res.err;
    };
    std::ofstream(other.path() / "w.csv") << kWords;
    cli({"import", "csv", "w.csv", "--name", "d"});
    cli({"current"});
    // The ratings as they were finally given: the accepted hard, the overriding easy and the
    // accepted again.
    for (const char* rating : {"hard", "easy", "again"}) cli({"rate", rating});
    EXPECT_EQ(learned(db_path()),
              learned(other.path() / ".local" / "share" / "kestrune" / "kestrune.db"));
}

TEST_F(StudyTerminal, SuspendAndBuryKeys) {
    start();
    ASSERT_TRUE(wait_for("apple"));
    // Suspends without a reveal, while book below is buried after one, so the keys work on both
    // sides of a card.
    press("s");
    ASSERT_TRUE(wait_for("Suspended apple"));
    ASSERT_TRUE(wait_for("book"));
    press(" ");
    ASSERT_TRUE(wait_for("pages bound together"));
    press("b");
    ASSERT_TRUE(wait_for("Buried book until your next day."));
    ASSERT_TRUE(wait_for("cat"));
    press("q");
    EXPECT_EQ(finish(), 0);
    // Four new cards less the suspended one and the buried one leave cat and door.
    EXPECT_EQ(ok({"status"}), "d: 0 due, 2 new, 0 reviewed today\n");
}

// A cram session in the terminal says so and stores nothing.
TEST_F(StudyTerminal, CramSaysSoAndStoresNothing) {
    const auto before = dump(db_path());
    start({"--cram", "--seed", "9"});
    ASSERT_TRUE(wait_for("cramming · 4 to go"));
    press(" ");
    ASSERT_TRUE(wait_for("cramming: nothing is stored"));
    press("1");
    ASSERT_TRUE(wait_for("comes back in a few cards"));
    // Still 4 to go after one rating, because a card rated again goes back among those left.
    ASSERT_TRUE(wait_for("cramming · 4 to go"));
    press("s");
    // Suspending would be written to the database, so the key is refused here.
    ASSERT_TRUE(wait_for("Not while cramming"));
    press("q");
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(output_.find("Cram over: 1 card gone through"), std::string::npos);
    EXPECT_EQ(dump(db_path()), before);
}

// The speaking program gets the card's voice and the word; here a fake
// espeak-ng first on PATH that writes down what it was given.
class StudySpeech : public StudyTerminal {
protected:
    std::filesystem::path fake_espeak() {
        std::filesystem::create_directories(home.path() / "bin");
        // The script writes each argument followed by a bar, then a line break, so one line stands
        // for one call and shows where arguments begin and end. The final echo goes to its own
        // standard output, which lets a test check that this never reaches the screen.
        auto program = write_file(
            "bin/espeak-ng", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> " +
                                 (home.path() / "spoken").string() + "\necho >> " +
                                 (home.path() / "spoken").string() + "\necho spoken out loud\n");
        EXPECT_EQ(chmod(program.c_str(), 0755), 0);
        return program;
    }
    // The lines the program wrote, once there are `n` of them.
    std::string spoken(std::size_t n) {
        std::string text;
        // The program speaks in the background, so the file may not exist or be complete yet. This
        // tries up to 500 times with 10 ms between, about 5 seconds, and then returns what there
        // is, so the caller's comparison fails with the actual text.
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(home.path() / "spoken");
            text.assign(std::istreambuf_iterator<char>(in), {});
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }
};

TEST_F(StudySpeech, SpeakSaysEachFrontAndPSaysItAgain) {
    fake_espeak();
    start({"--speak"}, 24, 80, {"PATH=" + (home.path() / "bin").string() + ":/usr/bin:/bin"});
    ASSERT_TRUE(wait_for("apple"));
    // The arguments are the voice, then --, then the word. The -- ends the options, so a word that
    // begins with a dash is still spoken as a word.
    EXPECT_EQ(spoken(1), "-v|en|--|apple|\n");
    press(" ");
    ASSERT_TRUE(wait_for("a round fruit"));
    press("p");
    // Exactly two lines after the reveal and `p` means that showing the back did not speak by
    // itself.
    EXPECT_EQ(spoken(2), "-v|en|--|apple|\n-v|en|--|apple|\n");
    press("3");
    ASSERT_TRUE(wait_for("book"));
    EXPECT_EQ(spoken(3), "-v|en|--|apple|\n-v|en|--|apple|\n-v|en|--|book|\n");
    EXPECT_EQ(output_.find("spoken out loud"), std::string::npos) << "its output stays off";
    press("q");
    EXPECT_EQ(finish(), 0);
}

// Another program, which takes its time: the session does not wait for it.
TEST_F(StudySpeech, KestruneSpeakNamesTheProgramAndNobodyWaitsForIt) {
    const auto program = fake_espeak();
    // Added after the lines that write the file, so the call is recorded at once while the program
    // itself goes on running for 5 more seconds.
    std::ofstream(program, std::ios::app) << "sleep 5\n";
    // Under its new name the program can be found only through KESTRUNE_SPEAK.
    std::filesystem::rename(program, home.path() / "bin" / "my-voice");
    start({}, 24, 80, {"KESTRUNE_SPEAK=" + (home.path() / "bin" / "my-voice").string()});
    ASSERT_TRUE(wait_for("apple"));
    press("p");
    // Without `--speak` the front was not read out, so the one line comes from `p`.
    EXPECT_EQ(spoken(1), "-v|en|--|apple|\n");
    const auto pressed = std::chrono::steady_clock::now();
    press(" ");
    ASSERT_TRUE(wait_for("a round fruit"));
    press("q");
    EXPECT_EQ(finish(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10));
}

TEST_F(StudySpeech, AMissingProgramIsOneLineAndTheSessionGoesOn) {
    // PATH holds just the home directory, where there is no espeak-ng. The wider screen gives the
    // notice room, since a line wrapped within a phrase would hide it from the searches below.
    start({"--speak"}, 24, 120, {"PATH=" + home.path().string()});
    ASSERT_TRUE(wait_for("espeak-ng is not installed"));
    auto notice = screen().substr(screen().find("Cannot speak"));
    EXPECT_NE(notice.find("apt install espeak-ng"), std::string::npos) << notice;
    press(" ");
    ASSERT_TRUE(wait_for("a round fruit"));
    EXPECT_EQ(screen().find("Cannot speak"), std::string::npos) << "said once";
    // Asks for speech again although the program is missing. The notice must not return, and the
    // next key must still rate the card.
    press("p");
    press("3");
    ASSERT_TRUE(wait_for("Rated apple as good"));
    EXPECT_EQ(screen().find("Cannot speak"), std::string::npos) << "said once";
    press("q");
    EXPECT_EQ(finish(), 0);
}

}  // namespace
}  // namespace kestrune::testing
