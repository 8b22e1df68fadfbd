// Suspending, burying, leeches, the global settings and the learner's day,
// from the command line.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "cli_fixture.hpp"
#include "learner_day.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

// The exact bytes a failing --json command is expected to print, newline included. ordered_json
// keeps "schema" before "error" as written here, while plain nlohmann::json sorts its keys and
// would put "error" first, so an exact comparison would fail.
std::string error_json(const std::string& code, const std::string& message) {
    return nlohmann::ordered_json{{"schema", "kestrune.protocol.error.v1"},
                                  {"error", {{"code", code}, {"message", message}}}}
               .dump() +
           "\n";
}

// Tests here run the program's commands through CliTest and, between commands, edit the same
// database file directly to set up what would otherwise take days of waiting. sql() and count()
// each open a fresh Storage, so they work on the file as the last command left it and not on a
// copy kept by the fixture.
class Holds : public CliTest {
protected:
    // Deck "words" (id 1) of `n` never-reviewed cards w0, w1, ... (ids 1..n).
    void import_words(int n) {
        // The ids follow the row order of the CSV in an empty database, so w0 has id 1 and w3 has
        // id 4. Tests that pass literal ids must call this once, before importing anything else.
        std::string csv = "word,meaning\n";
        for (int i = 0; i < n; ++i) csv += "w" + std::to_string(i) + ",m\n";
        write_file("words.csv", csv);
        ok({"import", "csv", "words.csv", "--name", "words"});
    }
    Storage open() {
        auto s = Storage::open(db_path());
        EXPECT_TRUE(s.has_value());
        return std::move(*s);
    }
    void sql(const std::string& text) {
        auto s = open();
        exec(s, text);
    }
    std::int64_t count(const std::string& text) {
        auto s = open();
        return query_int(s, text);
    }
    // Card `id` reviewed before, due at `due`, with `lapses` lapses.
    void make_reviewed(std::int64_t id, const std::string& due, int lapses = 0) {
        const auto card = std::to_string(id);
        // UPDATE changes no row for a card that is not there, so the import has to come first. The
        // log row carries a fixed past time, so a card set up here counts neither as new nor as
        // reviewed today. A second call for the same card adds another log row.
        sql("UPDATE card_state SET stability = 3.5, difficulty = 6.0, reps = 4, lapses = " +
            std::to_string(lapses) + ", state = 'review', due = '" + due + "' WHERE card_id = " +
            card + "; INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + card +
            ", 3, '2026-01-01 00:00:00')");
    }
    void make_current(std::int64_t id) {
        // The upsert lets a test call this again for another card: the key keeps a single row, and
        // its value moves to the new id.
        sql("INSERT INTO settings VALUES ('current_card_id', " + std::to_string(id) +
            ") ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    }
};

TEST_F(Holds, SuspendedAndBuriedCardsAreNeitherShownNorCounted) {
    import_words(4);
    make_reviewed(1, "2026-01-02 00:00:00");
    make_reviewed(2, "2026-01-02 00:00:00");
    EXPECT_EQ(ok({"status"}), "words: 2 due, 2 new, 0 reviewed today\n");

    EXPECT_EQ(ok({"card", "suspend", "1", "3"}), "Suspended card 1: w0\nSuspended card 3: w2\n");
    EXPECT_EQ(ok({"status"}), "words: 1 due, 1 new, 0 reviewed today\n");
    auto bury = json::parse(ok({"card", "bury", "2", "--json"}));
    EXPECT_EQ(bury["schema"], "kestrune.protocol.card_hold.v1");
    EXPECT_EQ(bury["action"], "bury");
    EXPECT_EQ(bury["cards"][0]["id"], 2);
    EXPECT_EQ(bury["cards"][0]["suspended"], false);
    EXPECT_TRUE(bury["cards"][0]["buried_until"].is_string());
    EXPECT_EQ(ok({"status"}), "words: 0 due, 1 new, 0 reviewed today\n");

    // Only w3 is left to study, whatever is rated.
    auto current = json::parse(ok({"current", "--json"}));
    EXPECT_EQ(current["card"]["term"], "w3");
    EXPECT_EQ(current["progress"]["due_count"], 0);
    ok({"rate", "good"});
    // Four cards exist, but three are held and w3 has just been scheduled for a later day, so the
    // answer is the one an empty database gives.
    EXPECT_EQ(ok({"current"}), "No cards found. Import a deck first.\n");

    // card show says which, in text and in a document of its own version.
    EXPECT_NE(ok({"card", "show", "1"}).find("Suspended: yes"), std::string::npos);
    EXPECT_NE(ok({"card", "show", "2"}).find("Buried until: "), std::string::npos);
    auto held = json::parse(ok({"card", "show", "1", "--json"}));
    EXPECT_EQ(held["schema"], "kestrune.protocol.card_show.v2");
    EXPECT_EQ(held["hold"], json::parse(R"({"suspended":true,"buried_until":null})"));
    auto free = json::parse(ok({"card", "show", "4", "--json"}));
    EXPECT_EQ(free["schema"], "kestrune.protocol.card_show.v1");
    EXPECT_FALSE(free.contains("hold"));

    // Taken back, and a burial that has run out: both cards count again,
    // and the table is empty once the next write has cleared the old burial.
    ok({"card", "unsuspend", "1"});
    // Backdating the time stands in for waiting. The row itself stays, so the next status shows
    // that an expired burial is ignored on reading, before anything has deleted it.
    sql("UPDATE card_hold SET buried_until = '2026-01-01 00:00:00' WHERE card_id = 2");
    // Due are card 1, just unsuspended, and card 2, whose burial has expired. w2 is still
    // suspended and w3 was rated, so no new card is left.
    EXPECT_EQ(ok({"status"}), "words: 2 due, 0 new, 1 reviewed today\n");
    // This write drops two rows at once: card 3's own, since nothing holds it any more, and the
    // expired one of card 2.
    ok({"card", "unsuspend", "3"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM card_hold"), 0);
}

// The deck read each way the queries can read it: alone in the file (by id
// range), beside another deck (card by card) and large beside another (by
// the file-wide indexes).
TEST_F(Holds, HeldCardsAreLeftOutWhateverTheDecksLayout) {
    struct Layout {
        int other;  // cards of a deck imported first
        int words;
    };
    for (const auto layout : {Layout{0, 4}, Layout{3, 4}, Layout{3, 1200}}) {
        SCOPED_TRACE(layout.other);
        sql("DELETE FROM decks; DELETE FROM settings");
        if (layout.other > 0) {
            write_file("other.csv", "word,meaning\nx0,m\nx1,m\nx2,m\n");
            ok({"import", "csv", "other.csv", "--name", "other"});
        }
        std::string csv = "word,meaning\n";
        for (int i = 0; i < layout.words; ++i) csv += "w" + std::to_string(i) + ",m\n";
        write_file("words.csv", csv);
        ok({"import", "csv", "words.csv", "--name", "words"});
        const auto deck = std::to_string(count("SELECT id FROM decks WHERE name = 'words'"));
        const auto first = count("SELECT MIN(id) FROM cards WHERE deck_id = " + deck);
        // w0 and w1 due, w2 and w3 the first new cards; w0 and w2 held.
        make_reviewed(first, "2026-01-02 00:00:00");
        make_reviewed(first + 1, "2026-01-02 00:00:00");
        ok({"card", "suspend", std::to_string(first)});
        ok({"card", "bury", std::to_string(first + 2)});
        auto status = json::parse(ok({"status", "--deck", deck, "--json"}));
        EXPECT_EQ(status["today"]["due"], 1);
        // Two of the cards are reviewed and one new card is buried, so words - 3 are left: 1 of 4,
        // but 1197 of 1200, where the default allowance of 20 new cards a day sets the limit.
        EXPECT_EQ(status["today"]["new_remaining"], std::min(20, layout.words - 3));
        auto current = json::parse(ok({"current", "--deck", deck, "--json"}));
        EXPECT_EQ(current["card"]["term"], "w1");
        // With w0 suspended, w1 was the one due card. Rating it leaves only new cards to choose
        // from, and the first of these, w2, is buried, so w3 has to come next.
        ok({"rate", "good", "--deck", deck});
        current = json::parse(ok({"current", "--deck", deck, "--json"}));
        EXPECT_EQ(current["card"]["term"], "w3");
    }
}

TEST_F(Holds, HoldingTheCurrentCardMovesOnAndRateRatesNothingHeld) {
    import_words(2);
    make_reviewed(1, "2026-01-02 00:00:00");
    // Card 1 is both due and stored as current, so without the hold it would go on being shown.
    // After the burial the choice has to pass to w1, which is card 2.
    make_current(1);
    ok({"card", "bury", "1"});
    auto current = json::parse(ok({"current", "--json"}));
    EXPECT_EQ(current["card"]["term"], "w1");
    ok({"card", "unbury", "1"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM card_hold"), 0);
    EXPECT_EQ(ok({"status"}), "words: 1 due, 1 new, 0 reviewed today\n");
}

TEST_F(Holds, AnUnknownIdChangesNothing) {
    import_words(2);
    for (const char* action : {"suspend", "unsuspend", "bury", "unbury"}) {
        // The known id stands before the unknown one. If ids were handled one by one, card 1 would
        // already be held when 99 failed, and the count after the loop would show it.
        auto text = run({"card", action, "1", "99"});
        EXPECT_EQ(text.status, 1) << action;
        EXPECT_EQ(text.out, "");
        EXPECT_NE(text.err.find("Card not found: 99"), std::string::npos) << text.err;
        auto js = run({"card", action, "1", "99", "--json"});
        EXPECT_EQ(js.status, 2);
        EXPECT_EQ(js.out, error_json("not_found", "Card not found: 99"));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM card_hold"), 0);
    EXPECT_EQ(run({"card", "suspend"}).status, 2);
}

TEST_F(Holds, LapsesMakeALeechThatFindByTagLists) {
    import_words(3);
    // Lapse counts before an "again": only 7 -> 8 and 11 -> 12 make a leech.
    make_reviewed(1, "2026-01-02 00:00:00", 7);
    // make_current is needed before each rating, since rate moves the current card on to whatever
    // comes next. Lapses go from 7 to 8 here, and by default that only tags the card: the hold
    // table stays empty.
    make_current(1);
    ok({"rate", "again"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM cards WHERE id = 1 AND tags = '[\"leech\"]'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM card_hold"), 0);

    make_reviewed(2, "2026-01-02 00:00:00", 8);
    make_current(2);
    ok({"rate", "again"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM cards WHERE id = 2 AND tags = '[]'"), 1);

    EXPECT_EQ(ok({"deck", "config", "1", "--leech", "suspend"}),
              "Deck: words (id=1)\nDesired retention: 0.9 (default)\nNew cards per day: 20 "
              "(default)\nParameters: FSRS-6 defaults\nLeeches: suspend\n");
    // The next threshold, 12, is four lapses after the first. With the new setting the card is
    // tagged and also suspended, which is why the search below finds w2 as well.
    make_reviewed(3, "2026-01-02 00:00:00", 11);
    make_current(3);
    ok({"rate", "again"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM card_hold WHERE card_id = 3 AND suspended = 1"), 1);

    const auto found = ok({"card", "find", "--tag", "leech"});
    EXPECT_EQ(found.substr(0, found.find('\n')), "Cards tagged 'leech': 2");
    EXPECT_NE(found.find("w0"), std::string::npos);
    EXPECT_NE(found.find("w2"), std::string::npos);
    EXPECT_EQ(found.find("w1"), std::string::npos);
    EXPECT_EQ(ok({"card", "find", "w2", "--tag", "leech"}).substr(0, 38),
              "Cards matching 'w2' tagged 'leech': 1\n");
    EXPECT_EQ(ok({"card", "find", "--tag", "none"}), "No cards tagged 'none'.\n");
    auto js = json::parse(ok({"card", "find", "--tag", "leech", "--json"}));
    EXPECT_EQ(js["schema"], "kestrune.protocol.card_find_tagged.v1");
    EXPECT_TRUE(js["query"].is_null());
    EXPECT_EQ(js["tag"], "leech");
    EXPECT_EQ(js["total"], 2);
    // Neither TEXT nor --tag: the usage error a missing TEXT always was.
    auto neither = run({"card", "find"});
    EXPECT_EQ(neither.status, 2);
    EXPECT_EQ(neither.out, "");
    EXPECT_EQ(neither.err, "TEXT is required\nRun with --help for more information.\n");
}

TEST_F(Holds, LeechValuesOtherThanTagOrSuspendAreRefused) {
    import_words(1);
    // The valid --new-per-day stands beside the bad value to show that the command is refused
    // whole: the last check finds no setting of deck 1.
    auto text = run({"deck", "config", "1", "--leech", "delete", "--new-per-day", "5"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("invalid --leech 'delete', expected tag or suspend"), std::string::npos)
        << text.err;
    auto js = run({"deck", "config", "1", "--leech", "Tag", "--json"});
    EXPECT_EQ(js.status, 2);
    EXPECT_EQ(js.out, error_json("invalid_leech", "Leech handling must be tag or suspend."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'deck.1.%'"), 0);
}

TEST_F(Holds, ConfigShowsSetsAndRemovesTheDayStart) {
    import_words(1);
    EXPECT_EQ(ok({"config"}), "day-start: off (default)\nsync-dir: off (default)\n");
    EXPECT_EQ(ok({"config", "day-start", "04:30"}), "day-start: 04:30\n");
    EXPECT_EQ(ok({"config", "--json"}),
              R"({"schema":"kestrune.protocol.config.v1","settings":[{"name":"day-start",)"
              R"("type":"time","bounds":"HH:MM, 00:00 to 23:59","value":"04:30",)"
              R"("default":null},{"name":"sync-dir","type":"path",)"
              R"("bounds":"an absolute folder path","value":null,"default":null}]})"
              "\n");

    // An hour beyond 23, an hour without its leading zero, and no time at all.
    for (const char* bad : {"25:00", "4:30", "noon"}) {
        auto text = run({"config", "day-start", bad});
        EXPECT_EQ(text.status, 1) << bad;
        EXPECT_EQ(text.out, "");
        EXPECT_NE(text.err.find(std::string("invalid day-start '") + bad +
                                "', expected HH:MM, 00:00 to 23:59 (or off)"),
                  std::string::npos)
            << text.err;
    }
    auto js = run({"config", "day-start", "25:00", "--json"});
    EXPECT_EQ(js.status, 2);
    EXPECT_EQ(js.out, error_json("invalid_setting", "day-start must be HH:MM, 00:00 to 23:59."));
    auto unknown = run({"config", "colour", "blue", "--json"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out,
              error_json("unknown_setting",
                         "Unknown setting: colour. Known settings: day-start, sync-dir."));
    EXPECT_EQ(ok({"config", "day-start"}), "day-start: 04:30\n");

    EXPECT_EQ(ok({"config", "day-start", "off"}), "day-start: off (default)\n");
    // Switching back to "off" deletes the row; no value that means "off" is stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'day-start'"), 0);
}

// A learner in Tokyo whose day starts at 04:00 (19:00 UTC the day before):
// "today" and "due" follow that day, not the UTC one.
TEST_F(Holds, TheLearnersDayDecidesWhatIsDueAndWhatCountsAsToday) {
    import_words(3);
    const std::vector<std::string> tokyo = {"TZ=Asia/Tokyo"};
    const char* saved = std::getenv("TZ");
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::optional<std::string> keep =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    // The list above only reaches the programs the test starts. learner_day_at runs in this
    // process and takes its zone from system_zone(), so TZ must change here as well, for as long
    // as that one call takes. tzset makes the C library read it again.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const auto day = learner_day_at(now_utc(), 4 * 60, system_zone());
    if (keep)
        setenv("TZ", keep->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Card 1 is due a minute before the learner's day ends (later than now);
    // card 2 a minute after. Card 3 was first reviewed a second into the
    // learner's day, card 2 a second before it.
    make_reviewed(1, format_utc(day.end - std::chrono::minutes(1)));
    make_reviewed(2, format_utc(day.end + std::chrono::minutes(1)));
    // The rows written by make_reviewed are cleared first, so that the log holds exactly these
    // three. Card 3's due date in 2999 keeps it out of the due count.
    sql("DELETE FROM review_log; INSERT INTO review_log (card_id, rating, reviewed_at) VALUES "
        "(3, 3, '" +
        format_utc(day.start + std::chrono::seconds(1)) + "'), (2, 3, '" +
        format_utc(day.start - std::chrono::seconds(1)) +
        "'), (1, 3, '2026-01-01 00:00:00'); UPDATE card_state SET reps = 1, due = "
        "'2999-01-01 00:00:00' WHERE card_id = 3");
    ok({"deck", "config", "1", "--new-per-day", "1"});

    ok({"config", "day-start", "04:00"});
    auto status = run({"status"}, tokyo);
    EXPECT_EQ(status.out, "words: 1 due, 0 new, 1 reviewed today\n") << status.err;
    auto current = json::parse(run({"current", "--json"}, tokyo).out);
    EXPECT_EQ(current["card"]["term"], "w0");
    // stats and the study session count the same day.
    auto stats = json::parse(run({"stats", "--json"}, tokyo).out);
    EXPECT_EQ(stats["summary"]["reviewed_today"], 1);
    auto session = run_program_with_input(KESTRUNE_BINARY, {"study"}, home.path(), "q\n", tokyo);
    // The "q" ends the session, and just the first line is compared. Without any newline npos + 1
    // wraps to 0, so the substring is empty and the check fails.
    EXPECT_EQ(session.out.substr(0, session.out.find('\n') + 1),
              "words: 1 due, 0 new, 1 reviewed today\n")
        << session.out;

    // Unset, the UTC day is back: card 1 is not due yet.
    ok({"config", "day-start", "off"});
    sql("DELETE FROM settings WHERE key = 'current_card_id'");
    EXPECT_EQ(json::parse(run({"status", "--json"}, tokyo).out)["today"]["due"], 0);
}

}  // namespace
}  // namespace kestrune::testing
