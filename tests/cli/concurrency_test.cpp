// Four processes use one database at once, each running a mixed sequence of
// commands. Nothing may fail for a busy or locked database, every successful
// rating leaves exactly one log row, and the file stays sound.
#include <nlohmann/json.hpp>

#include <thread>

#include "cli_fixture.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

// Each worker thread writes only to its own log, and the main thread reads them after the joins,
// so no lock is needed.
struct WorkerLog {
    int commands = 0;
    int ratings = 0;
    std::vector<std::string> lock_failures;
};

// Each worker is a thread that starts one process after another, so up to four processes use the
// database at a time. Every worker has its own deck, but the remembered card is shared by all of
// them, which is where they get in each other's way.
class Concurrency : public CliTest {
protected:
    static constexpr int kWorkers = 4;
    static constexpr int kRounds = 14;

    void worker(int index, WorkerLog& log) {
        std::string name = "w" + std::to_string(index);
        // Wraps every command of a worker, so that each is counted and its error text searched for
        // a lock. Failures are collected here and reported by the main thread.
        auto record = [&](const RunResult& r, const std::vector<std::string>& args) {
            ++log.commands;
            if (r.err.find("locked") != std::string::npos ||
                r.err.find("busy") != std::string::npos)
                log.lock_failures.push_back(args.front() + ": " + r.err);
            return r;
        };
        auto go = [&](std::vector<std::string> args) { return record(run(args), args); };

        // A failed assertion leaves only this function and so ends only this worker. Its missing
        // commands then also pull the total below the minimum checked later.
        auto imported = go({"import", "csv", "words.csv", "--name", name});
        ASSERT_EQ(imported.status, 0) << imported.err;
        auto decks = json::parse(go({"deck", "list", "--json"}).out);
        // Deck ids depend on which import got in first, so the worker finds its own by name.
        std::string id;
        for (const auto& d : decks["decks"])
            if (d["name"] == name) id = std::to_string(d["id"].get<std::int64_t>());
        ASSERT_FALSE(id.empty());

        const char* ratings[] = {"good", "again", "hard", "easy"};
        for (int round = 0; round < kRounds; ++round) {
            go({"current", "--deck", id, "--json"});
            // The index shifts the sequence, so the workers differ in the same round: in round 0
            // worker 0 rates good and worker 1 again.
            auto rated = go({"rate", ratings[(round + index) % 4], "--deck", id, "--json"});
            // Another worker may have taken the remembered card meanwhile;
            // that is a refusal, not a failure of the database.
            if (rated.status == 0) ++log.ratings;
            go({"status", "--deck", id});
            go({"stats", "--deck", id, "--json"});
            go({"deck", "list"});
            // Runs in rounds 3, 7 and 11. Importing the same words into the same deck must add no
            // cards, as the final count of 40 per deck shows.
            if (round % 4 == 3) go({"import", "csv", "words.csv", "--deck", id});
        }
    }
};

TEST_F(Concurrency, FourProcessesShareOneDatabase) {
    std::string csv = "word,meaning\n";
    for (int i = 0; i < 40; ++i)
        csv += "word" + std::to_string(i) + ",meaning " + std::to_string(i) + "\n";
    write_file("words.csv", csv);
    ok({"init"});

    WorkerLog logs[kWorkers];
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it, while logs is captured by reference and
    // outlives the threads, which are joined below.
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back([this, i, &logs] { worker(i, logs[i]); });
    for (auto& t : threads) t.join();

    int commands = 0, ratings = 0;
    for (const auto& log : logs) {
        commands += log.commands;
        ratings += log.ratings;
        for (const auto& failure : log.lock_failures) ADD_FAILURE() << failure;
    }
    // Each worker runs 2 commands to set up, 5 in each of 14 rounds and 3 further imports, 75 in
    // all. Four workers make exactly 300, so one that stops early is noticed; change kRounds or
    // the sequence and this number must follow.
    EXPECT_GE(commands, 300);
    EXPECT_GT(ratings, 0);

    auto storage = Storage::open(db_path());
    ASSERT_TRUE(storage.has_value());
    EXPECT_EQ(query_text(*storage, "PRAGMA integrity_check"), "ok");
    // Ties the log to the exit codes: a rating that reported success without a row, or left a row
    // despite a refusal, makes the two differ.
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log"), ratings);
    // Each rating adds one to a card's reps, so a state overwritten by a second process shows up
    // as a sum that is too small.
    EXPECT_EQ(query_int(*storage, "SELECT COALESCE(SUM(reps), 0) FROM card_state"), ratings);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM decks"), kWorkers);
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards"), kWorkers * 40);
    // Looks for cards without a state row, which would mean that an import was seen or saved half
    // done.
    EXPECT_EQ(query_int(*storage,
                        "SELECT COUNT(*) FROM cards c LEFT JOIN card_state s "
                        "ON s.card_id = c.id WHERE s.card_id IS NULL"),
              0);
    auto active = storage->get_active_deck();
    ASSERT_TRUE(active.has_value());
    EXPECT_TRUE(active->has_value());
    EXPECT_TRUE(storage->get_current_card_id().has_value());
}

// Replays each card's log from its state before any rating through the
// scheduler; the result must be exactly the stored state. A rating computed
// from a state another process had already changed breaks the replay.
void expect_log_replays_to_states(const std::filesystem::path& db,
                                  const std::vector<CardState>& initial) {
    auto storage = Storage::open(db);
    ASSERT_TRUE(storage.has_value());
    const Scheduler scheduler;
    // A copy for each card, which the loop below advances one rating at a time.
    for (CardState state : initial) {
        // Ordered by id, the order of writing, since two ratings may carry the same time.
        auto log = storage->connection().prepare(
            "SELECT rating, reviewed_at, elapsed_days, scheduled_days FROM review_log "
            "WHERE card_id = ?1 ORDER BY id");
        ASSERT_TRUE(log.has_value());
        ASSERT_TRUE(log->bind(1, state.card_id).has_value());
        // Empty for a card's first rating. Later it holds the time of the previous one, which the
        // scheduler needs to work out the elapsed days.
        std::optional<std::string> last;
        while (*log->step()) {
            auto rating = static_cast<Rating::Value>(*log->integer(0));
            auto at = *log->text(1);
            auto review = scheduler.compute_review(state, last, Rating(rating), *parse_utc(at));
            ASSERT_TRUE(review.has_value());
            EXPECT_EQ(review->elapsed_days, *log->integer(2)) << state.card_id;
            EXPECT_EQ(review->scheduled_days, *log->integer(3)) << state.card_id;
            state.stability = review->stability;
            state.difficulty = review->difficulty;
            state.due = review->due;
            // Reps and lapses are counted here, apart from the scheduler's result. An again adds a
            // lapse even as a first rating. If a rating ever changes a further field, it has to be
            // carried over here and compared below.
            state.reps += 1;
            state.lapses += rating == Rating::Again ? 1 : 0;
            state.state = review->state;
            last = at;
        }
        auto stored = **storage->get_card_state(state.card_id);
        // Exact equality is possible because the replay does the same arithmetic on the same
        // doubles. It also requires that they are stored without rounding.
        EXPECT_EQ(stored.stability, state.stability) << state.card_id;
        EXPECT_EQ(stored.difficulty, state.difficulty) << state.card_id;
        EXPECT_EQ(stored.due, state.due) << state.card_id;
        EXPECT_EQ(stored.reps, state.reps) << state.card_id;
        EXPECT_EQ(stored.lapses, state.lapses) << state.card_id;
        EXPECT_EQ(stored.state, state.state) << state.card_id;
    }
}

class SharedDeck : public CliTest {
protected:
    // The order matters: current gives both processes a card to rate from the start, and the
    // states are copied before any rating, as the replay must begin there. The ids run from 1 to
    // 30 because this is the first import into a new database.
    void SetUp() override {
        std::string csv = "word,meaning\n";
        for (int i = 0; i < 30; ++i) csv += "w" + std::to_string(i) + ",m\n";
        write_file("words.csv", csv);
        ok({"import", "csv", "words.csv", "--name", "d"});
        ok({"current"});
        auto storage = Storage::open(db_path());
        ASSERT_TRUE(storage.has_value());
        for (std::int64_t id = 1; id <= 30; ++id) initial.push_back(**storage->get_card_state(id));
    }
    // "again" keeps cards due, so the deck does not run dry.
    int rate_many(int index, int count) {
        // Starting from another index keeps two callers from sending the same sequence in step.
        const char* ratings[] = {"again", "again", "again", "hard"};
        int rated = 0;
        for (int i = 0; i < count; ++i)
            if (run({"rate", ratings[(i + index) % 4]}).status == 0) ++rated;
        return rated;
    }
    std::vector<CardState> initial;
};

// Two processes rating one deck at once behave as if one rated after the other.
TEST_F(SharedDeck, SimultaneousRatingsAreSerial) {
    constexpr int kRatings = 25;
    int rated[2] = {0, 0};
    std::thread a([&] { rated[0] = rate_many(0, kRatings); });
    std::thread b([&] { rated[1] = rate_many(1, kRatings); });
    a.join();
    b.join();
    // Every rating must succeed, although both processes work on one current card: neither may be
    // turned away because the other was faster.
    EXPECT_EQ(rated[0] + rated[1], 2 * kRatings);
    auto storage = Storage::open(db_path());
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log"), 2 * kRatings);
    // Catches lost updates that the row count cannot. If both processes read a card at 0 reps and
    // each wrote 1, the log would hold two rows and the replay would reach 2.
    expect_log_replays_to_states(db_path(), initial);
}

// Ratings and undos at once leave a log and states that agree.
TEST_F(SharedDeck, UndoAndRateAtOnceAgree) {
    int rated = 0, undone = 0;
    std::thread a([&] { rated = rate_many(0, 25); });
    // An undo that finds nothing left to take back fails, which is allowed here, so only
    // successful ones are counted.
    std::thread b([&] {
        for (int i = 0; i < 15; ++i)
            if (run({"undo"}).status == 0) ++undone;
    });
    a.join();
    b.join();
    EXPECT_EQ(rated, 25);
    auto storage = Storage::open(db_path());
    // Each undo must remove exactly one row: with all 15 successful, 25 ratings leave 10.
    EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM review_log"), rated - undone);
    // Undone ratings are gone from the log, so the replay skips them. It matches only if undo also
    // put back the state from before the rating.
    expect_log_replays_to_states(db_path(), initial);
}

}  // namespace
}  // namespace kestrune::testing
