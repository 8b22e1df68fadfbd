// The review loop: current, rate, status and stats, with days passing by
// shifting stored times back.
#include <chrono>

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"
#include "timestamp.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

const std::string kNoCardsJson =
    "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"no_cards\",\"message\":"
    "\"No cards found. Import a deck first.\"}}\n";

// Walks a deck through several days of study. Commands read the real clock, and days_pass() moves
// the stored times back instead of moving the clock on. Cards mostly get their state by really
// being rated, and since rate needs a current card, a test runs the current command before its
// first rating.
class ReviewLoop : public CliTest {
protected:
    void import_fruit() {
        // apple, banana and cherry get ids 1, 2 and 3. Only apple has a pronunciation, and its
        // "US" prefix is not part of what the commands print.
        write_file("fruit.csv",
                   "word,meaning,pronunciation\napple,a fruit,US ˈæpəl\nbanana,a yellow fruit,\n"
                   "cherry,a red fruit,\n");
        ok({"import", "csv", "fruit.csv", "--name", "fruit"});
    }
    void sql(const std::string& text) {
        auto s = Storage::open(db_path());
        ASSERT_TRUE(s.has_value());
        exec(*s, text);
    }
    std::int64_t count(const std::string& text) {
        auto s = Storage::open(db_path());
        // The -1 for a database that will not open is a value no test here expects, so the
        // comparison fails instead of passing by chance.
        return s ? query_int(*s, text) : -1;
    }
    // Moves every stored time `days` into the past, as if they had passed.
    void days_pass(int days) {
        // For 3 days the modifier is '-3 days'. Log and due dates move by the same amount, so the
        // interval between a review and its due date stays as scheduled. Shifting only one of the
        // two would change how overdue a card looks.
        std::string m = "'-" + std::to_string(days) + " days'";
        sql("UPDATE review_log SET reviewed_at = datetime(reviewed_at, " + m +
            ");"
            "UPDATE card_state SET due = datetime(due, " +
            m + ");");
    }
};

TEST_F(ReviewLoop, EmptyDatabase) {
    EXPECT_EQ(ok({"current"}), "No cards found. Import a deck first.\n");
    EXPECT_EQ(ok({"status"}), "No cards found. Import a deck first.\n");
    EXPECT_EQ(ok({"stats"}), "No cards found. Import a deck first.\n");
    // As text the three reading commands treat "no cards" as an answer, but with --json it is an
    // error document with status 2. rate fails in both forms, since it has nothing to act on.
    for (const char* cmd : {"current", "status", "stats"}) {
        auto r = run({cmd, "--json"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, kNoCardsJson);
        EXPECT_EQ(r.err, "");
    }
    auto rate = run({"rate", "good"});
    EXPECT_EQ(rate.status, 1);
    EXPECT_EQ(rate.err, "Error: No cards found. Import a deck first.\n");
    auto rate_json = run({"rate", "good", "--json"});
    EXPECT_EQ(rate_json.status, 2);
    EXPECT_EQ(rate_json.out, kNoCardsJson);
}

TEST_F(ReviewLoop, InvalidArgumentsFailBeforeTheDatabase) {
    // The rating is matched by case. Even with --json this error is plain text on stderr with
    // status 1, unlike a bad --range, which gives a JSON document and status 2.
    auto rating = run({"rate", "Good", "--json"});
    EXPECT_EQ(rating.status, 1);
    EXPECT_EQ(rating.out, "");
    EXPECT_EQ(rating.err,
              "Error: invalid rating 'Good', expected again/hard/good/easy\n\n"
              "Caused by:\n    unknown rating: Good\n");
    auto range = run({"stats", "--range", "30d"});
    EXPECT_EQ(range.status, 1);
    EXPECT_EQ(range.err, "Error: invalid --range '30d', expected 7d\n");
    auto range_json = run({"stats", "--range", "7D", "--json"});
    EXPECT_EQ(range_json.status, 2);
    EXPECT_EQ(range_json.out,
              "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"invalid_range\","
              "\"message\":\"Invalid range: 7D\"}}\n");
    // The file must not even have been created, which shows that the arguments were checked before
    // the database was opened.
    EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(ReviewLoop, CurrentRendersAndStaysCurrent) {
    import_fruit();
    EXPECT_EQ(ok({"current"}), "apple ˈæpəl - a fruit\n");
    // The first call chose apple; the later ones show the same stored card in another format,
    // without moving on.
    EXPECT_EQ(ok({"current", "--format", "compact"}), "📚 apple /ˈæpəl/ a fruit\n");
    EXPECT_EQ(ok({"current", "--format", "status"}), "📚 apple /ˈæpəl/ | fruit | a fruit\n");
    auto masked = run({"current", "--format", "masked"});
    EXPECT_EQ(masked.status, 1);
    EXPECT_EQ(masked.err,
              "Error: invalid --format 'masked', expected plain/compact/status\n\n"
              "Caused by:\n    unknown format: masked\n");
    // With --json the format is not looked at, so "nonsense" is no error. The reason is "mature",
    // not "new", because the card was already current.
    auto j = json::parse(ok({"current", "--json", "--format", "nonsense"}));
    EXPECT_EQ(j["schema"], "kestrune.protocol.current.v1");
    EXPECT_EQ(j["selection"]["reason"], "mature");
    EXPECT_EQ(j["card"]["id"], "fruit:apple");
    // The first letter is kept and each further one becomes an underscore: five letters give
    // a____.
    EXPECT_EQ(j["display"]["masked"], "📚 a____ /ˈæpəl/");
    EXPECT_EQ(j["progress"],
              json::parse(R"({"due_count":0,"new_today_remaining":3,"reviewed_today":0})"));
}

TEST_F(ReviewLoop, FirstSelectionReportsItsReason) {
    import_fruit();
    // The first call picks the card and stores it, and the second finds it stored. That alone
    // changes the reason; nothing was rated between them.
    EXPECT_EQ(json::parse(ok({"current", "--json"}))["selection"]["reason"], "new");
    EXPECT_EQ(json::parse(ok({"current", "--json"}))["selection"]["reason"], "mature");
}

TEST_F(ReviewLoop, RateNeedsACurrentCardOfThisDeck) {
    import_fruit();
    auto before = run({"rate", "good"});
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(before.err, "Error: No current card. Run `kestrune current` first.\n");
    auto before_json = run({"rate", "good", "--json"});
    EXPECT_EQ(before_json.status, 2);
    EXPECT_NE(before_json.out.find("\"code\":\"no_current_card\""), std::string::npos);

    ok({"deck", "create", "other"});
    ok({"current", "--deck", "1"});
    auto elsewhere = run({"rate", "good", "--deck", "2"});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_EQ(elsewhere.err,
              "Error: No current card in this deck. Run `kestrune current` first.\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 0);
}

TEST_F(ReviewLoop, RatingSchedulesAndMovesOn) {
    import_fruit();
    ok({"current"});
    auto good = ok({"rate", "good"});
    EXPECT_NE(good.find("Rated apple as good. due="), std::string::npos);
    EXPECT_NE(good.find(" scheduled_days=2\nNext: banana\n"), std::string::npos) << good;

    auto again = json::parse(ok({"rate", "again", "--json"}));
    EXPECT_EQ(again["schema"], "kestrune.protocol.rate.v1");
    EXPECT_EQ(again["card"]["term"], "banana");
    EXPECT_EQ(again["review"]["rating"], "again");
    EXPECT_EQ(again["review"]["scheduled_days"], 0);
    EXPECT_EQ(again["review"]["state"], "learning");
    // The float 0.212, first of the default parameters, widened to double.
    EXPECT_EQ(again["review"]["stability"].get<double>(), 0.21199999749660492);
    // banana is due at once, but the card just rated is left out while others remain.
    EXPECT_EQ(again["next"]["schema"], "kestrune.protocol.next.v1");
    EXPECT_EQ(again["next"]["card"]["term"], "cherry");
    EXPECT_EQ(again["next"]["selection"]["reason"], "new");
    EXPECT_EQ(again["progress"]["reviewed_today"], 2);
    EXPECT_EQ(again["progress"]["due_count"], 1);

    // cherry now: the due card banana comes before any new card afterwards.
    auto easy = ok({"rate", "easy"});
    EXPECT_NE(easy.find("Rated cherry as easy."), std::string::npos);
    EXPECT_NE(easy.find("scheduled_days=8\nNext: banana\n"), std::string::npos) << easy;
    EXPECT_EQ(count("SELECT reps FROM card_state WHERE card_id = 2"), 1);
    EXPECT_EQ(count("SELECT lapses FROM card_state WHERE card_id = 2"), 1);
}

TEST_F(ReviewLoop, FailedLogWriteLeavesTheCardAsItWas) {
    import_fruit();
    ok({"current"});
    // The trigger makes the rating fail at its log row alone, so a card state changed without its
    // log entry would show up in the two counts below. Both writes have to succeed or neither.
    sql("CREATE TRIGGER refuse_log BEFORE INSERT ON review_log "
        "BEGIN SELECT RAISE(ABORT, 'log refused'); END");
    auto r = run({"rate", "good"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: failed to rate card\n\nCaused by:\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("log refused"), std::string::npos);
    EXPECT_EQ(count("SELECT reps FROM card_state WHERE card_id = 1"), 0);
    EXPECT_EQ(count("SELECT state = 'new' FROM card_state WHERE card_id = 1"), 1);
    sql("DROP TRIGGER refuse_log");
    // The failed attempt also left apple current, so the same command works once the trigger is
    // gone.
    EXPECT_NE(ok({"rate", "good"}).find("Rated apple as good."), std::string::npos);
}

TEST_F(ReviewLoop, LastCardLeavesNothingNext) {
    write_file("one.csv", "word,meaning\nsolo,alone\n");
    ok({"import", "csv", "one.csv", "--name", "one"});
    ok({"current"});
    auto j = json::parse(ok({"rate", "good", "--json"}));
    EXPECT_TRUE(j["next"].is_null());
    EXPECT_EQ(j["card"]["term"], "solo");
    EXPECT_EQ(ok({"current"}), "No cards found. Import a deck first.\n");
    auto text = ok({"current", "--format", "plain"});
    EXPECT_EQ(text.find("Next:"), std::string::npos);
}

TEST_F(ReviewLoop, DaysPassAndReviewsComeDue) {
    import_fruit();
    ok({"current"});
    ok({"rate", "good"});  // apple: 2 days
    ok({"rate", "hard"});  // banana: 1 day
    ok({"rate", "easy"});  // cherry: 8 days
    EXPECT_EQ(ok({"current"}), "No cards found. Import a deck first.\n");
    EXPECT_EQ(ok({"status"}), "fruit: all caught up, 3 reviewed today\n");

    // apple was due in 2 days, banana in 1 and cherry in 8, so after 3 days the first two are
    // overdue and cherry has 5 to go. The three reviews move back as well, hence "0 done".
    days_pass(3);
    // apple (S 2.3) and banana (S 1.3) are due; banana is less retrievable.
    EXPECT_EQ(ok({"status", "--format", "compact"}), "2 due · 0 new · 0 done\n");
    EXPECT_EQ(ok({"current"}), "banana - a yellow fruit\n");
    auto r = ok({"rate", "again"});
    EXPECT_NE(r.find("Next: apple\n"), std::string::npos) << r;
    EXPECT_EQ(count("SELECT state = 'relearning' FROM card_state WHERE card_id = 2"), 1);
    EXPECT_EQ(count("SELECT elapsed_days FROM review_log WHERE card_id = 2 ORDER BY id DESC"), 3);

    auto stats = ok({"stats"});
    // Four ratings fall in the week: good, hard, easy and today's again. A "hard" does not count
    // as good, so 2 of 4 make 50%.
    EXPECT_EQ(stats.substr(0, stats.find("DATE")),
              "Today: 1 reviews\n7 days: 4 reviews, 50% good/easy\n");
    auto j = json::parse(ok({"stats", "--json"}));
    EXPECT_EQ(j["series"].size(), 7u);
    // Today is index 6, so the reviews of 3 days ago stand at index 3, with good and easy making 2
    // of 3. A day without reviews has a null rate, not 0.
    EXPECT_EQ(j["series"][3]["reviews"], 3);
    EXPECT_EQ(j["series"][3]["good_or_easy_rate"].get<double>(), 2.0 / 3.0);
    EXPECT_TRUE(j["series"][4]["good_or_easy_rate"].is_null());
    EXPECT_EQ(j["summary"]["reviewed_today"], 1);
}

TEST_F(ReviewLoop, NewCardAllowanceOfTwentyADay) {
    std::string csv = "word,meaning\n";
    for (int i = 1; i <= 25; ++i) csv += "w" + std::to_string(i) + ",d\n";
    write_file("many.csv", csv);
    ok({"import", "csv", "many.csv", "--name", "many"});
    ok({"current"});
    // An "easy" puts the card 8 days ahead, so none comes back as due and every rating uses up a
    // new card. The twentieth is the last allowed, and five cards remain unseen.
    for (int i = 0; i < 19; ++i) ok({"rate", "easy"});
    auto last = ok({"rate", "easy"});
    EXPECT_EQ(last.find("Next:"), std::string::npos) << last;
    EXPECT_EQ(ok({"status"}), "many: all caught up, 20 reviewed today\n");
    auto j = json::parse(ok({"status", "--json"}));
    EXPECT_EQ(j["mode"], "complete");
    EXPECT_EQ(j["next_action"]["command"], "kestrune current --deck 1 --json");
}

TEST_F(ReviewLoop, StatusFormats) {
    import_fruit();
    EXPECT_EQ(ok({"status"}), "fruit: 0 due, 3 new, 0 reviewed today\n");
    EXPECT_EQ(ok({"status", "--format", "statusline"}), "📚 fruit · 0 due · 3 new · 0 done\n");
    // "status" is a format of the current command; the status command has its own set of names.
    auto bad = run({"status", "--format", "status"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Error: invalid --format 'status', expected plain/compact/statusline\n");
    auto j = json::parse(ok({"status", "--json", "--format", "status"}));
    EXPECT_EQ(j["mode"], "review");
    EXPECT_EQ(j["display"]["plain"], "fruit: 0 due, 3 new, 0 reviewed today");

    ok({"deck", "create", "empty"});
    EXPECT_EQ(ok({"status", "--deck", "2"}), "empty: no cards\n");
    auto stats = ok({"stats", "--deck", "2"});
    EXPECT_EQ(stats.substr(0, stats.find("DATE")),
              "Today: 0 reviews\n7 days: 0 reviews, no ratings yet\n");
    auto header = stats.substr(stats.find("DATE"));
    header = header.substr(0, header.find('\n'));
    EXPECT_EQ(header, "DATE         REVIEWS   AGAIN    HARD    GOOD    EASY");
    // Two summary lines and the table header, then one row for each of seven days.
    EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 3 + 7);
}

TEST_F(ReviewLoop, TwoDecksNeedAChoice) {
    import_fruit();
    ok({"deck", "create", "other"});
    ok({"deck", "use", "2"});
    // The line above stored a choice, and clearing the settings takes it away again, so two decks
    // remain with none active.
    sql("DELETE FROM settings");
    auto r = run({"current"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Multiple decks found. Run `kestrune deck use <deck>` or pass "
              "`--deck <deck>`.\n");
    auto j = run({"current", "--json"});
    EXPECT_EQ(j.status, 2);
    EXPECT_NE(j.out.find("\"code\":\"no_active_deck\""), std::string::npos);
    EXPECT_EQ(ok({"current", "--deck", "1"}), "apple ˈæpəl - a fruit\n");
    // Passing --deck holds for one call and does not make that deck the active one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'active_deck_id'"), 0);
}

// The command reads the clock once and its week ends on the current UTC date
// (read around the run, so that a midnight in between cannot flake).
TEST_F(ReviewLoop, StatsWeekEndsTodayInUtc) {
    import_fruit();
    auto utc_today = [] {
        // Floored to whole seconds for format_utc, whose first ten characters are the date, as in
        // 2026-01-01.
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        return kestrune::format_utc(now).substr(0, 10);
    };
    const auto before = utc_today();
    auto j = json::parse(ok({"stats", "--json"}));
    const auto after = utc_today();
    ASSERT_EQ(j["series"].size(), 7u);
    const auto last = j["series"].back()["date"].get<std::string>();
    EXPECT_TRUE(last == before || last == after) << last;
}

}  // namespace
}  // namespace kestrune::testing
