// The sync command run for real: two homes (two devices) and one folder.
#include <nlohmann/json.hpp>

#include <thread>

#include "cli/cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

class SyncCommand : public CliTest {
protected:
    RunResult run_b(const std::vector<std::string>& args) {
        return run_program(KESTRUNE_BINARY, args, other_home.path());
    }
    TempDir other_home;
    TempDir folder;
};

TEST_F(SyncCommand, TwoDevicesExchangeCardsAndReviewsThroughTheFolder) {
    const std::string dir = folder.path().string();
    ok({"deck", "create", "fruit"});
    ok({"card", "add", "apple", "--meaning", "a fruit"});
    ok({"current"});
    ok({"rate", "good"});
    auto sent = nlohmann::json::parse(ok({"sync", dir, "--json"}));
    EXPECT_EQ(sent["schema"], "kestrune.protocol.sync.v1");
    EXPECT_EQ(sent["dir"], dir);
    EXPECT_EQ(sent["sent"], 3);  // the deck, the card and its review
    EXPECT_EQ(sent["skipped"], nlohmann::json::array());

    auto b = run_b({"sync", dir});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, "Synced with " + dir + ": sent 0 changes, received 3, replayed 1 cards.\n");
    auto shown = run_b({"card", "show", "1", "--json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    auto card = nlohmann::json::parse(shown.out);
    EXPECT_EQ(card["card"]["term"], "apple") << shown.out;
    // The same state and log as on the device that rated it.
    auto here = nlohmann::json::parse(ok({"card", "show", "1", "--json"}));
    EXPECT_EQ(card["state"], here["state"]);
    EXPECT_EQ(card["reviews"], here["reviews"]);
    EXPECT_EQ(card["created_at"], here["created_at"]);
    // Synced again, nothing new either way.
    EXPECT_EQ(nlohmann::json::parse(ok({"sync", dir, "--json"}))["received"], 0);
}

TEST_F(SyncCommand, RefusalsAndSkippedFiles) {
    // No folder given and none stored.
    auto bare = run({"sync", "--json"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.out.find("\"no_sync_dir\""), std::string::npos) << bare.out;
    // A folder that does not exist is not made up.
    auto missing = run({"sync", (folder.path() / "nope").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "nope"));
    // Something in the folder that is not a journal: listed, status 1, the
    // rest still done.
    std::ofstream(folder.path() / "notes.txt") << "hello\n";
    ok({"deck", "create", "fruit"});
    ok({"card", "add", "apple", "--meaning", "a fruit"});
    auto r = run({"sync", folder.path().string(), "--json"});
    EXPECT_EQ(r.status, 1);
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["sent"], 2);  // the deck and its card
    EXPECT_EQ(doc["skipped"][0]["file"], "notes.txt");
    EXPECT_EQ(doc["skipped"][0]["reason"], "not a journal");
    EXPECT_NE(r.err.find("notes.txt: not a journal"), std::string::npos) << r.err;
    // A bare sync uses the folder `config sync-dir` stored; a relative one is refused.
    EXPECT_EQ(run({"config", "sync-dir", "relative/dir"}).status, 1);
    EXPECT_EQ(ok({"config", "sync-dir", folder.path().string()}),
              "sync-dir: " + folder.path().string() + "\n");
    auto stored = run({"sync", "--json"});
    EXPECT_EQ(nlohmann::json::parse(stored.out)["dir"], folder.path().string()) << stored.err;
}

// Syncing while ratings are made on the same database: neither fails for a
// busy database, and every rating reaches the other device.
TEST_F(SyncCommand, SyncRunsBesideRatingOnTheSameDatabase) {
    const std::string dir = folder.path().string();
    std::string words = "word,meaning\n";
    for (int i = 0; i < 40; ++i) words += "w" + std::to_string(i) + ",m\n";
    write_file("words.csv", words);
    ok({"import", "csv", "words.csv", "--name", "d"});
    int ratings = 0;
    std::vector<std::string> failures;
    std::thread rater([&] {
        for (int i = 0; i < 15; ++i) {
            run({"current"});
            auto r = run({"rate", "good"});
            if (r.status == 0)
                ++ratings;
            else
                failures.push_back("rate: " + r.err);
        }
    });
    for (int i = 0; i < 8; ++i) {
        auto r = run({"sync", dir});
        if (r.status != 0) failures.push_back("sync: " + r.err);
    }
    rater.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    ok({"sync", dir});
    auto b = run_b({"sync", dir, "--json"});
    EXPECT_EQ(b.status, 0) << b.err;
    auto status = run_b({"stats", "--json"});
    EXPECT_NE(status.out.find("\"reviews\":" + std::to_string(ratings)), std::string::npos)
        << status.out;
}

// The same beside a study session, which holds the database open between
// its ratings.
TEST_F(SyncCommand, SyncRunsBesideStudyOnTheSameDatabase) {
    const std::string dir = folder.path().string();
    std::string words = "word,meaning\n";
    for (int i = 0; i < 40; ++i) words += "w" + std::to_string(i) + ",m\n";
    write_file("words.csv", words);
    ok({"import", "csv", "words.csv", "--name", "d"});
    std::string input;
    for (int i = 0; i < 25; ++i) input += "\ngood\n";
    RunResult session;
    std::thread studying(
        [&] { session = run_program_with_input(KESTRUNE_BINARY, {"study"}, home.path(), input); });
    std::vector<std::string> failures;
    for (int i = 0; i < 8; ++i) {
        auto r = run({"sync", dir});
        if (r.status != 0) failures.push_back("sync: " + r.err);
    }
    studying.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(session.status, 0) << session.err;
    EXPECT_EQ(session.err, "");
    ok({"sync", dir});
    auto b = run_b({"sync", dir, "--json"});
    EXPECT_EQ(b.status, 0) << b.err;
    auto storage = Storage::open(db_path());
    ASSERT_TRUE(storage.has_value());
    const auto here = query_int(*storage, "SELECT COUNT(*) FROM review_log");
    EXPECT_GT(here, 0);
    auto other = Storage::open(other_home.path() / ".local" / "share" / "kestrune" / "kestrune.db");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(query_int(*other, "SELECT COUNT(*) FROM review_log"), here);
}

}  // namespace
}  // namespace kestrune::testing
