// An import killed at any moment leaves a sound database holding all of the
// import's cards or none of them, and the next command works.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

using Clock = std::chrono::steady_clock;

using CrashSafety = CliTest;

// Each kill hits a fresh copy of one base database, so every round costs the
// same, and the checks read at most one import's worth of cards, however many
// rounds run (one growing database made the last rounds check millions). The
// kill moments are spread over the whole run, one in each of `kKills` equal
// slices of it, so no stretch of the import goes untried.
TEST_F(CrashSafety, KilledImportsAreAllOrNothing) {
    constexpr int kRecords = 200000;
    constexpr int kKills = 12;
    std::string csv = "word,meaning,pos\n";
    csv.reserve(kRecords * 40);
    for (int i = 0; i < kRecords; ++i)
        csv += "word" + std::to_string(i) + ",a meaning of word " + std::to_string(i) + ",n.\n";
    auto file = write_file("big.csv", csv).string();
    ok({"deck", "create", "keep"});

    // The base: the database file alone once its log is checkpointed into it.
    const auto db = db_path();
    const auto side = [&](const char* suffix) {
        return std::filesystem::path(db.string() + suffix);
    };
    {
        auto storage = Storage::open(db);
        ASSERT_TRUE(storage.has_value());
        query_text(*storage, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ASSERT_TRUE(!std::filesystem::exists(side("-wal")) ||
                std::filesystem::file_size(side("-wal")) == 0);
    const auto base = home.path() / "base.db";
    std::filesystem::copy_file(db, base);

    // One import run to the end tells how long the window for a kill is.
    auto start = Clock::now();
    ASSERT_EQ(wait_program(spawn_program(
                  KESTRUNE_BINARY, {"import", "csv", file, "--name", "complete"}, home.path())),
              0);
    auto full = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    std::mt19937 rng(42);
    const std::int64_t window = full.count() * 11 / 10;
    for (int i = 0; i < kKills; ++i) {
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            std::filesystem::remove(side(suffix));
        std::filesystem::copy_file(base, db, std::filesystem::copy_options::overwrite_existing);

        std::uniform_int_distribution<std::int64_t> when(window * i / kKills,
                                                         window * (i + 1) / kKills);
        pid_t pid =
            spawn_program(KESTRUNE_BINARY, {"import", "csv", file, "--name", "crash"}, home.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(when(rng)));
        kill(pid, SIGKILL);
        int status = wait_program(pid);

        auto storage = Storage::open(db_path());
        ASSERT_TRUE(storage.has_value()) << "after kill " << i;
        ASSERT_EQ(query_text(*storage, "PRAGMA integrity_check"), "ok") << "after kill " << i;
        auto in_deck = query_int(*storage,
                                 "SELECT COUNT(*) FROM cards c JOIN decks d ON d.id = c.deck_id "
                                 "WHERE d.name = 'crash'");
        auto decks = query_int(*storage, "SELECT COUNT(*) FROM decks WHERE name = 'crash'");
        if (status == 0) {
            EXPECT_EQ(in_deck, kRecords);
        } else {
            EXPECT_TRUE((decks == 0 && in_deck == 0) || (decks == 1 && in_deck == kRecords))
                << "kill " << i << ": deck rows " << decks << ", cards " << in_deck;
        }
        EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM cards"), decks * kRecords);
        EXPECT_EQ(query_int(*storage, "SELECT COUNT(*) FROM card_state"), decks * kRecords);
    }
    EXPECT_NE(ok({"deck", "list"}).find("keep"), std::string::npos);
    EXPECT_EQ(ok({"status", "--deck", "1"}), "keep: no cards\n");
}

}  // namespace
}  // namespace kestrune::testing
