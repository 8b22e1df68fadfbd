// sync_bench BINARY [CARDS] [REVIEWS] [NEW] [ROUNDS]: two devices through one
// folder. Device A holds CARDS cards and REVIEWS reviews and syncs; then
//  - first: device B's first sync (every card and review), against the floor
//    of importing the same cards plus the sqlite3 shell inserting the review
//    rows in one transaction;
//  - new: A adds NEW reviews and syncs; B's sync of them, against the sqlite3
//    shell inserting NEW review rows and updating NEW state rows in one
//    transaction;
//  - nothing: B syncs with nothing new, against `deck list` (the open floor).
// Each round starts B from the same copy of its database, and runs the floor
// and the measured command back to back; ratios are medians of the rounds'
// own ratios.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"

namespace fs = std::filesystem;

namespace {

bool exec(const fs::path& db_file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) return false;
    char* msg = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "sqlite: %s\n", msg ? msg : "?");
    sqlite3_free(msg);
    sqlite3_close(db);
    return ok;
}

// REVIEWS rows over CARDS cards, one a minute from `first_minute` on.
std::string review_rows(int cards, int reviews, int first_minute, bool with_states) {
    std::string sql = "BEGIN;\n";
    for (int i = 0; i < reviews; ++i) {
        const int minute = first_minute + i;
        sql +=
            "INSERT INTO review_log (card_id, rating, reviewed_at, elapsed_days, "
            "scheduled_days) VALUES (" +
            std::to_string(1 + i % cards) + ", " + std::to_string(1 + i % 4) +
            ", datetime('2026-01-01', '+" + std::to_string(minute) + " minutes'), 0, 1);\n";
        if (with_states)
            sql +=
                "UPDATE card_state SET stability = 3.5, difficulty = 5.25, due = "
                "datetime('2026-06-01'), reps = reps + 1, state = 'review' WHERE card_id = " +
                std::to_string(1 + i % cards) + ";\n";
    }
    return sql + "COMMIT;\n";
}

void write_words(const fs::path& p, int count) {
    std::ofstream out(p);
    out << "word,meaning\n";
    for (int i = 0; i < count; ++i) out << "word" << i << ",a meaning of word" << i << "\n";
}

void copy_home(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(bench::db_path(to).parent_path());
    fs::copy_file(bench::db_path(from), bench::db_path(to));
}

// Wall and processor time: on a shared host the wall time mostly measures
// waiting for a core, so both are shown.
struct Times {
    std::vector<double> wall, cpu;
    void add(const bench::Sample& s) { wall.push_back(s.wall_ms), cpu.push_back(s.cpu_ms); }
    void add(const bench::Sample& x, const bench::Sample& y) {
        wall.push_back(x.wall_ms + y.wall_ms), cpu.push_back(x.cpu_ms + y.cpu_ms);
    }
};

double ratio(const std::vector<double>& cmd, const std::vector<double>& floor) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < cmd.size(); ++i) ratios.push_back(cmd[i] / floor[i]);
    return bench::median(ratios);
}

void report(const char* name, const Times& floor, const Times& cmd, const char* floor_name) {
    std::printf(
        "%-8s sync %9.1f ms (cpu %9.1f) | %-26s %9.1f ms (cpu %9.1f) | ratio wall %5.2f "
        "cpu %5.2f\n",
        name, bench::median(cmd.wall), bench::median(cmd.cpu), floor_name,
        bench::median(floor.wall), bench::median(floor.cpu), ratio(cmd.wall, floor.wall),
        ratio(cmd.cpu, floor.cpu));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sync_bench BINARY [CARDS] [REVIEWS] [NEW] [ROUNDS]\n");
        return 2;
    }
    const std::string bin = argv[1];
    const int cards = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int reviews = argc > 3 ? std::atoi(argv[3]) : 1000000;
    const int fresh = argc > 4 ? std::atoi(argv[4]) : 10000;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
    const std::string shell = "/usr/bin/sqlite3";

    const fs::path work = bench::make_home();
    const fs::path folder = work / "folder";
    fs::create_directories(folder);
    const fs::path words = work / "words.csv";
    write_words(words, cards);
    const fs::path a = work / "a";
    fs::create_directories(a);
    if (bench::run(bin, {"import", "csv", words.string(), "--name", "bench"}, a).status != 0) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }
    if (!exec(bench::db_path(a), review_rows(cards, reviews, 0, false))) return 1;
    auto first_a = bench::run(bin, {"sync", folder.string()}, a);
    std::printf("cards %d, reviews %d, new %d, rounds %d\n", cards, reviews, fresh, rounds);
    std::printf("A's first sync (journals everything): %.1f ms, status %d\n", first_a.wall_ms,
                first_a.status);
    const fs::path reviews_sql = work / "reviews.sql";
    std::ofstream(reviews_sql) << review_rows(cards, reviews, 0, false);

    // B, empty: its first sync.
    Times first, first_floor;
    const fs::path b = work / "b";
    for (int r = 0; r < rounds; ++r) {
        const fs::path floor_home = work / "floor";
        fs::remove_all(floor_home);
        fs::create_directories(floor_home);
        auto imp =
            bench::run(bin, {"import", "csv", words.string(), "--name", "bench"}, floor_home);
        auto ins = bench::run(
            shell, {bench::db_path(floor_home).string(), ".read " + reviews_sql.string()},
            floor_home);
        first_floor.add(imp, ins);
        fs::remove_all(b);
        fs::create_directories(b);
        auto s = bench::run(bin, {"sync", folder.string()}, b);
        if (s.status != 0) std::fprintf(stderr, "B's first sync: status %d\n", s.status);
        first.add(s);
    }
    report("first", first_floor, first, "import + sqlite3 inserts");

    // A adds NEW reviews later than all others.
    if (!exec(bench::db_path(a), review_rows(cards, fresh, reviews + 10, false))) return 1;
    bench::run(bin, {"sync", folder.string()}, a);
    const fs::path new_sql = work / "new.sql";
    std::ofstream(new_sql) << review_rows(cards, fresh, reviews + 10, true);
    Times news, new_floor, nothing, open_floor;
    const fs::path round_home = work / "round";
    for (int r = 0; r < rounds; ++r) {
        copy_home(b, round_home);
        new_floor.add(bench::run(
            shell, {bench::db_path(round_home).string(), ".read " + new_sql.string()}, round_home));
        copy_home(b, round_home);
        auto s = bench::run(bin, {"sync", folder.string()}, round_home);
        if (s.status != 0) std::fprintf(stderr, "B's sync of new reviews: status %d\n", s.status);
        news.add(s);
        open_floor.add(bench::run(bin, {"deck", "list"}, round_home));
        nothing.add(bench::run(bin, {"sync", folder.string()}, round_home));
    }
    report("new", new_floor, news, "sqlite3 inserts + updates");
    report("nothing", open_floor, nothing, "deck list (open floor)");
    fs::remove_all(work);
    return 0;
}
