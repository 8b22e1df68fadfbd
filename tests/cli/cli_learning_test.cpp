// A deck's learning policy from the command line: `deck config` and
// `optimize`, and how they change what rating and selection do.
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

#include "cli_fixture.hpp"
#include "optimizer/optimizer.hpp"
#include "scheduler/fsrs.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

// Compares what the commands print and store with what the Scheduler and the optimizer compute
// when called directly. make_current_reviewed() puts one card into a known state and makes it
// current. rate_and_check() must follow it, since it rates whatever card is current in deck 1 and
// then reads card `id`.
class Learning : public CliTest {
protected:
    // A deck "words" (id 1) of `n` cards named w0, w1, ...
    void import_words(int n) {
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
    std::int64_t count(const std::string& sql) {
        auto s = open();
        return query_int(s, sql);
    }
    // Makes card `id` current, reviewed before with the given state, last at `last`.
    void make_current_reviewed(std::int64_t id, const std::string& last) {
        auto s = open();
        const std::string card = std::to_string(id);
        // The time in `last` goes only into the log, and rate_and_check() reads it back through
        // last_reviewed_at(), so elapsed time is counted from this row. The upsert lets a test do
        // this for a second card.
        exec(s,
             "UPDATE card_state SET stability = 3.5, difficulty = 6.0, reps = 4, "
             "state = 'review', due = '2026-01-01 00:00:00' WHERE card_id = " +
                 card + "; INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + card +
                 ", 3, '" + last + "'); INSERT INTO settings VALUES ('current_card_id', " + card +
                 ") ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    }
    // Rates the current card "good" and checks the outcome against the
    // scheduler with `w` at retention 0.9; returns the stored stability.
    double rate_and_check(std::int64_t id, const fsrs::Parameters& w) {
        auto s = open();
        // State and last review are read before the command runs, because rating overwrites the
        // one and adds to the other.
        auto state = **s.get_card_state(id);
        auto last = *s.last_reviewed_at(id);
        auto out = json::parse(ok({"rate", "good", "--deck", "1", "--json"}));
        // The expected result must use the very instant the command logged; a second reading of
        // the clock could give another time. The newest row is that review, as
        // make_current_reviewed() has added an older one.
        const std::string at = query_text(s, "SELECT reviewed_at FROM review_log WHERE card_id = " +
                                                 std::to_string(id) + " ORDER BY id DESC LIMIT 1");
        auto want = Scheduler(w, 0.9f).compute_review(state, last, Rating::Good, *parse_utc(at));
        EXPECT_TRUE(want);
        auto after = **s.get_card_state(id);
        // Exact, not near: the stored numbers must equal the computed ones to the last bit, so
        // storing them may not round.
        EXPECT_EQ(after.stability, want->stability);
        EXPECT_EQ(after.difficulty, want->difficulty);
        EXPECT_EQ(after.due, want->due);
        EXPECT_EQ(out["review"]["scheduled_days"].get<std::int64_t>(), want->scheduled_days);
        return after.stability;
    }
};

TEST_F(Learning, DeckConfigShowsDefaultsAndStoresValidValues) {
    import_words(3);
    EXPECT_EQ(ok({"deck", "config", "1"}),
              "Deck: words (id=1)\nDesired retention: 0.9 (default)\n"
              "New cards per day: 20 (default)\nParameters: FSRS-6 defaults\n");
    EXPECT_EQ(ok({"deck", "config", "1", "--retention", "0.85", "--new-per-day", "0"}),
              "Deck: words (id=1)\nDesired retention: 0.85\nNew cards per day: 0\n"
              "Parameters: FSRS-6 defaults\n");
    auto j = json::parse(ok({"deck", "config", "1", "--json"}));
    EXPECT_EQ(j["schema"], "kestrune.protocol.deck_config.v1");
    EXPECT_EQ(j["deck"]["db_id"], 1);
    // dump() compares the printed digits: a float 0.85 widened to double would print as
    // 0.8500000238418579 and fail here.
    EXPECT_EQ(j["retention"].dump(), "0.85");
    EXPECT_EQ(j["new_per_day"], 0);
    EXPECT_EQ(j["custom_parameters"], false);
    EXPECT_EQ(j["parameters"].size(), 21u);
    EXPECT_EQ(j["parameters"][0].dump(), "0.212");
}

TEST_F(Learning, DeckConfigRefusesOutOfRangeValuesAndStoresNothing) {
    import_words(1);
    // Each value lies just past a limit or is not a number of the right kind. nan needs its own
    // case, as every ordered comparison with it is false, so a test for "below 0.70 or above 0.97"
    // would let it pass.
    const struct {
        const char* option;
        const char* value;
        const char* code;
        const char* json_message;
        const char* text;
    } cases[] = {
        {"--retention", "0.69", "invalid_retention", "Retention must be between 0.70 and 0.97.",
         "invalid --retention '0.69', expected a number from 0.70 to 0.97"},
        {"--retention", "0.971", "invalid_retention", "Retention must be between 0.70 and 0.97.",
         "invalid --retention '0.971', expected a number from 0.70 to 0.97"},
        {"--retention", "nan", "invalid_retention", "Retention must be between 0.70 and 0.97.",
         "invalid --retention 'nan', expected a number from 0.70 to 0.97"},
        {"--new-per-day", "10000", "invalid_new_per_day",
         "New cards per day must be between 0 and 9999.",
         "invalid --new-per-day '10000', expected a whole number from 0 to 9999"},
        {"--new-per-day", "-1", "invalid_new_per_day",
         "New cards per day must be between 0 and 9999.",
         "invalid --new-per-day '-1', expected a whole number from 0 to 9999"},
        {"--new-per-day", "2.5", "invalid_new_per_day",
         "New cards per day must be between 0 and 9999.",
         "invalid --new-per-day '2.5', expected a whole number from 0 to 9999"},
    };
    for (const auto& c : cases) {
        // A valid value beside the bad one is not stored either.
        const char* other =
            std::string(c.option) == "--retention" ? "--new-per-day" : "--retention";
        const char* good = std::string(c.option) == "--retention" ? "5" : "0.8";
        // For the first case this runs --retention 0.69 --new-per-day 5. Text mode reports on
        // stderr with status 1, while --json below puts an error document on stdout with status 2.
        auto text = run({"deck", "config", "1", c.option, c.value, other, good});
        EXPECT_EQ(text.status, 1) << c.value;
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, std::string("Error: ") + c.text + "\n");
        auto j = run({"deck", "config", "1", c.option, c.value, "--json"});
        EXPECT_EQ(j.status, 2);
        EXPECT_EQ(j.out, nlohmann::ordered_json(
                             {{"schema", "kestrune.protocol.error.v1"},
                              {"error", {{"code", c.code}, {"message", c.json_message}}}})
                                 .dump() +
                             "\n");
        EXPECT_EQ(j.err, "");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'deck.%'"), 0);

    auto missing = run({"deck", "config", "7", "--retention", "0.8"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: Deck not found: 7\n");
    auto missing_json = run({"deck", "config", "7", "--json"});
    EXPECT_EQ(missing_json.status, 2);
    EXPECT_EQ(missing_json.out,
              "{\"schema\":\"kestrune.protocol.error.v1\",\"error\":{\"code\":\"deck_not_found\","
              "\"message\":\"Deck not found: 7\"}}\n");
}

TEST_F(Learning, AllowanceFlowsThroughStatusAndSelection) {
    import_words(5);
    ok({"deck", "config", "1", "--new-per-day", "2"});
    EXPECT_EQ(ok({"status"}), "words: 0 due, 2 new, 0 reviewed today\n");
    // rate works on the current card, which this call chooses. The rating then makes the next card
    // current, so the second one needs no such call of its own.
    ok({"current"});
    auto first = json::parse(ok({"rate", "good", "--json"}));
    EXPECT_EQ(first["progress"]["new_today_remaining"], 1);
    EXPECT_EQ(first["next"]["progress"]["new_today_remaining"], 1);
    auto second = json::parse(ok({"rate", "good", "--json"}));
    EXPECT_EQ(second["progress"]["new_today_remaining"], 0);
    // Three cards have never been rated, yet nothing follows, as the two new cards of the day are
    // used up.
    EXPECT_TRUE(second["next"].is_null());
    EXPECT_EQ(ok({"current"}), "No cards found. Import a deck first.\n");
    EXPECT_EQ(ok({"status"}), "words: all caught up, 2 reviewed today\n");
    ok({"deck", "config", "1", "--new-per-day", "3"});
    // Raising the limit takes effect the same day: 3 allowed less 2 already introduced leaves 1.
    EXPECT_EQ(ok({"status"}), "words: 0 due, 1 new, 2 reviewed today\n");
}

TEST_F(Learning, RetentionChangesTheInterval) {
    import_words(1);
    ok({"deck", "config", "1", "--retention", "0.75"});
    ok({"current"});
    auto rated = json::parse(ok({"rate", "good", "--json"}));
    // The expected interval comes from a blank new card with no earlier review. Elapsed time plays
    // no part in that case, so it does not matter that now_utc() is read later than the command's
    // clock.
    auto want = Scheduler(fsrs::default_parameters(), 0.75f)
                    .compute_review(CardState{1, 0, 0, "", 0, 0, ReviewState::New}, std::nullopt,
                                    Rating::Good, now_utc());
    ASSERT_TRUE(want);
    EXPECT_EQ(rated["review"]["scheduled_days"], want->scheduled_days);
    // Guards the test itself: if 0.75 gave the default's 2 days, the check above would pass even
    // with the option ignored.
    EXPECT_GT(want->scheduled_days, 2) << "the default retention gives 2 days";
}

TEST_F(Learning, TooLittleDataAppliesNothing) {
    import_words(2);
    make_current_reviewed(1, "2026-01-01 09:00:00");
    auto text = run({"optimize", "--apply"});
    // One review is too little to fit, but that is an answer and not an error: status 0, the
    // default parameters printed and, despite --apply, nothing stored.
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("Too little review history to fit"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Parameters: 0.212 1.2931 2.3065"), std::string::npos);
    auto j = json::parse(ok({"optimize", "--apply", "--json"}));
    EXPECT_EQ(j["applied"], false);
    EXPECT_EQ(j["parameters"][3].dump(), "8.2956");
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'deck.%'"), 0);
    EXPECT_EQ(run({"optimize", "--apply", "--reset"}).status, 2);
}

// The small reference log (300 cards, 200 days) stored as a deck's reviews:
// the command fits exactly what the optimizer fits on the log itself, the
// same every run, and --apply / --reset switch the next rating's outcome
// between the fitted vector and the defaults.
TEST_F(Learning, OptimizeFitsTheDecksLogAndApplyAndResetSwitchScheduling) {
    std::ifstream in(std::string(KESTRUNE_TEST_DATA) + "/fsrs6-optimizer-small.json");
    const json data = json::parse(in);
    const int cards = data["cards"].get<int>();
    // The log uses cards 1 to 300. The two extra cards, 301 and 302, stay out of it so that they
    // can be rated at the end from equal starting states.
    import_words(cards + 2);

    using namespace std::chrono;
    const sys_days start = 2025y / January / 1;
    std::vector<optimizer::ReviewRow> rows;
    // One transaction for all 2147 inserts, which would otherwise each commit on its own.
    std::string sql = "BEGIN;";
    for (const auto& r : data["log"]) {
        // Card ids are 1.. in import order.
        const std::int64_t card = r["card"].get<std::int64_t>() + 1;
        const Instant at = start + days{r["day"].get<int>()} + 9h;
        const int rating = r["rating"].get<int>();
        // The same values go into `rows` and into the SQL, so the direct fit and the command work
        // on one and the same history.
        rows.push_back({card, at, static_cast<Rating::Value>(rating)});
        sql += "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" +
               std::to_string(card) + "," + std::to_string(rating) + ",'" + format_utc(at) + "');";
    }
    {
        auto s = open();
        exec(s, sql + "COMMIT;");
    }
    auto expected = optimizer::optimize(rows, fsrs::default_parameters());
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->status, optimizer::FitStatus::Trained);

    auto shown = json::parse(ok({"optimize", "--deck", "1", "--json"}));
    EXPECT_EQ(shown["schema"], "kestrune.protocol.optimize.v1");
    EXPECT_EQ(shown["reviews"], 2147);
    // A card's first review has nothing before it to predict from, so it makes no item: 2147
    // reviews less 300 first ones gives 1847.
    EXPECT_EQ(shown["items"], 1847);
    EXPECT_EQ(shown["applied"], false);
    ASSERT_EQ(shown["parameters"].size(), 21u);
    fsrs::Parameters fitted{};
    for (std::size_t i = 0; i < 21; ++i) {
        // The weights are floats, and the equality below shows that the JSON carries enough digits
        // to restore them exactly.
        fitted[i] = shown["parameters"][i].get<float>();
        EXPECT_EQ(fitted[i], expected->parameters[i]) << "w" << i;
    }
    EXPECT_NEAR(shown["metrics"]["current"]["log_loss"].get<double>(),
                data["metrics"]["defaults"]["logLoss"].get<double>(), 1e-6);
    EXPECT_NEAR(shown["metrics"]["fitted"]["log_loss"].get<double>(), expected->fitted->log_loss,
                1e-6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'deck.%'"), 0);

    auto applied = json::parse(ok({"optimize", "--deck", "1", "--apply", "--json"}));
    EXPECT_EQ(applied["applied"], true);
    EXPECT_EQ(applied["parameters"], shown["parameters"]) << "the same log fits the same";
    EXPECT_NE(ok({"deck", "config", "1"}).find("Parameters: fitted"), std::string::npos);

    // Two cards never in the log, given a review state, rated after 400 days.
    make_current_reviewed(cards + 1, "2025-01-01 09:00:00");
    const double with_fit = rate_and_check(cards + 1, fitted);
    EXPECT_EQ(ok({"optimize", "--deck", "1", "--reset"}),
              "Deck words (id=1) is scheduled with the default parameters again.\n");
    // A second unrated card gets the same state and dates, so the parameters are what differs
    // between the two ratings, and the stabilities must differ too.
    make_current_reviewed(cards + 2, "2025-01-01 09:00:00");
    const double with_defaults = rate_and_check(cards + 2, fsrs::default_parameters());
    EXPECT_NE(with_fit, with_defaults);
}

}  // namespace
}  // namespace kestrune::testing
