// Builds decks of 1,000, 10,000 and 100,000 cards with a realistic mix (about
// 30 % reviewed over the past weeks, about 5 % of all cards due now, the rest
// new),
// plus a 30-card deck in a file that also holds 350,000 cards of other decks,
// and reports the wall time of `current` (when it has to choose), `rate good`,
// `status`, `stats` and `deck list`, each the median of several runs, with
// the peak memory of the slowest run of any of them.
//
// Every figure is also given as a ratio to the open floor: a process that
// opens the same file and runs `SELECT 1` (the open_floor program beside this
// one, linked against SQLite only). The `sqlite3` shell doing the same, a
// floor that pays for a real program's start-up as kestrune does, is shown
// with its ratios too when it is installed.
//
// usage: review_bench <path to kestrune> [runs]
#include <sqlite3.h>

#include <fstream>
#include <iostream>

#include "bench_util.hpp"

namespace {

namespace fs = std::filesystem;

bool exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::cerr << "sqlite: " << (msg ? msg : "?") << "\n";
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Reviews the first 30 % of each deck's cards (by id) over the past three
// weeks; every sixth of those is due now.
bool age_decks(const fs::path& db_file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) return false;
    const char* sql =
        "BEGIN;"
        "CREATE TEMP TABLE aged AS SELECT c.id AS card_id FROM cards c JOIN (SELECT deck_id, "
        "MIN(id) AS first, COUNT(*) AS n FROM cards GROUP BY deck_id) d ON d.deck_id = c.deck_id "
        "WHERE (c.id - d.first) * 10 < d.n * 3;"
        "UPDATE card_state SET reps = 1 + card_id % 5, stability = 1.0 + card_id % 40, "
        "difficulty = 1.0 + card_id % 9, state = 'review', "
        "due = CASE WHEN card_id % 6 = 0 THEN datetime('now', '-' || (card_id % 4) || ' days') "
        "ELSE datetime('now', '+' || (1 + card_id % 30) || ' days') END "
        "WHERE card_id IN (SELECT card_id FROM aged);"
        "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 4) "
        "INSERT INTO review_log (card_id, rating, reviewed_at, elapsed_days, scheduled_days) "
        "SELECT s.card_id, 1 + (s.card_id + n.k) % 4, "
        "datetime('now', '-' || ((s.card_id * 7 + n.k * 5) % 21) || ' days', '-' || (s.card_id % "
        "1440) || ' minutes'), "
        "n.k, 1 + n.k FROM card_state s JOIN n ON n.k < s.reps "
        "WHERE s.card_id IN (SELECT card_id FROM aged);"
        "DROP TABLE aged;"
        "COMMIT;";
    bool ok = exec(db, sql);
    sqlite3_close(db);
    return ok;
}

bool write_csv(const fs::path& path, int count, const std::string& prefix) {
    std::ofstream out(path);
    out << "word,meaning,pos,usphone,tags\n";
    for (int i = 0; i < count; ++i)
        out << prefix << i << ",a meaning of " << prefix << i << ",n.,ˈwɜːd,\"level" << i % 6
            << ";common\"\n";
    return bool(out);
}

bool import(const std::string& binary, const fs::path& home, int count, const std::string& name) {
    auto csv = home / (name + ".csv");
    if (!write_csv(csv, count, name)) return false;
    bool ok = bench::run(binary, {"import", "csv", csv.string(), "--name", name}, home).status == 0;
    fs::remove(csv);
    return ok;
}

struct Figures {
    double floor = 0, shell = 0, current = 0, rate = 0, status = 0, stats = 0, decks = 0;
    long peak_kb = 0;
};

bool measure(const std::string& binary, const std::string& floor_binary, const fs::path& home,
             int runs, Figures& f) {
    const auto db_file = bench::db_path(home);
    const bool shell = fs::exists("/usr/bin/sqlite3");
    sqlite3* db = nullptr;
    sqlite3_open(db_file.c_str(), &db);
    std::vector<double> floor, sh, current, rate, status, stats, decks;
    for (int r = 0; r < runs; ++r) {
        auto o = bench::run(floor_binary, {db_file.string()}, home);
        if (shell)
            sh.push_back(
                bench::run("/usr/bin/sqlite3", {db_file.string(), "SELECT 1"}, home).wall_ms);
        // `current` is timed when it must choose a card, not when it
        // returns the one a rating already chose.
        exec(db, "DELETE FROM settings WHERE key = 'current_card_id'");
        auto c = bench::run(binary, {"current"}, home);
        auto g = bench::run(binary, {"rate", "good"}, home);
        auto s = bench::run(binary, {"status"}, home);
        auto t = bench::run(binary, {"stats"}, home);
        auto d = bench::run(binary, {"deck", "list"}, home);
        if (o.status || c.status || g.status || s.status || t.status || d.status) {
            std::cerr << "a command failed\n";
            sqlite3_close(db);
            return false;
        }
        floor.push_back(o.wall_ms);
        current.push_back(c.wall_ms);
        rate.push_back(g.wall_ms);
        status.push_back(s.wall_ms);
        stats.push_back(t.wall_ms);
        decks.push_back(d.wall_ms);
        for (const auto& x : {c, g, s, t, d}) f.peak_kb = std::max(f.peak_kb, x.peak_kb);
    }
    sqlite3_close(db);
    f.floor = bench::median(floor);
    f.shell = bench::median(sh);
    f.current = bench::median(current);
    f.rate = bench::median(rate);
    f.status = bench::median(status);
    f.stats = bench::median(stats);
    f.decks = bench::median(decks);
    return true;
}

void report(const char* label, const Figures& f) {
    std::printf("%-14s %7.1f %7.1f | %8.1f %8.1f %8.1f %8.1f %8.1f | %7.1f\n", label, f.floor,
                f.shell, f.current, f.rate, f.status, f.stats, f.decks, f.peak_kb / 1024.0);
    std::printf("%-14s %7s %7s | %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx |\n", "  x floor", "", "",
                f.current / f.floor, f.rate / f.floor, f.status / f.floor, f.stats / f.floor,
                f.decks / f.floor);
    if (f.shell > 0)
        std::printf("%-14s %7s %7s | %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx |\n", "  x sqlite3", "",
                    "", f.current / f.shell, f.rate / f.shell, f.status / f.shell,
                    f.stats / f.shell, f.decks / f.shell);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: review_bench <path to kestrune> [runs]\n";
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]).string();
    const std::string floor_binary = (fs::absolute(argv[0]).parent_path() / "open_floor").string();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::printf("median ms of %d runs; peak MB is the largest of any command run\n", runs);
    std::printf("%-14s %7s %7s | %8s %8s %8s %8s %8s | %7s\n", "cards", "floor", "sqlite3",
                "current", "rate", "status", "stats", "deck ls", "peak MB");
    for (int count : {1000, 10000, 100000}) {
        auto home = bench::make_home();
        Figures f;
        if (!import(binary, home, count, "bench") || !age_decks(bench::db_path(home))) {
            std::cerr << "could not build the deck\n";
            return 1;
        }
        if (!measure(binary, floor_binary, home, runs, f)) return 1;
        report(std::to_string(count).c_str(), f);
        fs::remove_all(home);
    }

    // A small deck studied in a file that mostly holds other decks.
    auto home = bench::make_home();
    for (int d = 0; d < 7; ++d) {
        if (!import(binary, home, 50000, "other" + std::to_string(d))) {
            std::cerr << "could not build the other decks\n";
            return 1;
        }
    }
    if (!import(binary, home, 30, "small") || !age_decks(bench::db_path(home)) ||
        bench::run(binary, {"deck", "use", "8"}, home).status != 0) {
        std::cerr << "could not build the small deck\n";
        return 1;
    }
    Figures f;
    if (!measure(binary, floor_binary, home, runs, f)) return 1;
    report("30 of 350k", f);
    fs::remove_all(home);
    return 0;
}
