// Builds decks of 1,000, 10,000 and 100,000 cards with a realistic mix (about
// 30 % reviewed over the past weeks, a share of those due now, the rest new)
// and reports the wall time of `current`, `rate good`, `status` and `stats`,
// each the median of several runs.
//
// usage: review_bench <path to kestrune> [runs]
#include <sqlite3.h>

#include <fstream>
#include <iostream>

#include "bench_util.hpp"

namespace {

bool exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::cerr << "sqlite: " << (msg ? msg : "?") << "\n";
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Reviews the first 30 % of the cards over the past three weeks; every third
// of those is due now.
bool age_deck(const std::filesystem::path& db_file, int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) return false;
    std::string reviewed = std::to_string(count * 3 / 10);
    std::string sql =
        "BEGIN;"
        "UPDATE card_state SET reps = 1 + card_id % 5, stability = 1.0 + card_id % 40, "
        "difficulty = 1.0 + card_id % 9, state = 'review', "
        "due = CASE WHEN card_id % 3 = 0 THEN datetime('now', '-' || (card_id % 4) || ' days') "
        "ELSE datetime('now', '+' || (1 + card_id % 30) || ' days') END "
        "WHERE card_id <= " +
        reviewed +
        ";"
        "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 4) "
        "INSERT INTO review_log (card_id, rating, reviewed_at, elapsed_days, scheduled_days) "
        "SELECT s.card_id, 1 + (s.card_id + n.k) % 4, "
        "datetime('now', '-' || ((s.card_id * 7 + n.k * 5) % 21) || ' days', '-' || (s.card_id % "
        "1440) || ' minutes'), "
        "n.k, 1 + n.k FROM card_state s JOIN n ON n.k < s.reps WHERE s.card_id <= " +
        reviewed +
        ";"
        "COMMIT;";
    bool ok = exec(db, sql.c_str());
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: review_bench <path to kestrune> [runs]\n";
        return 2;
    }
    std::string binary = std::filesystem::absolute(argv[1]).string();
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::printf("%8s %12s %12s %12s %12s   (median ms of %d runs)\n", "cards", "current",
                "rate good", "status", "stats", runs);
    for (int count : {1000, 10000, 100000}) {
        auto home = bench::make_home();
        auto csv = home / "deck.csv";
        {
            std::ofstream out(csv);
            out << "word,meaning,pos,usphone\n";
            for (int i = 0; i < count; ++i)
                out << "word" << i << ",a meaning of word" << i << ",n.,ˈwɜːd\n";
        }
        if (bench::run(binary, {"import", "csv", csv.string(), "--name", "bench"}, home).status !=
                0 ||
            !age_deck(bench::db_path(home), count)) {
            std::cerr << "could not build the deck\n";
            return 1;
        }
        sqlite3* db = nullptr;
        sqlite3_open(bench::db_path(home).c_str(), &db);
        std::vector<double> current, rate, status, stats;
        for (int r = 0; r < runs; ++r) {
            // `current` is timed when it must choose a card, not when it
            // returns the one a rating already chose.
            exec(db, "DELETE FROM settings WHERE key = 'current_card_id'");
            auto c = bench::run(binary, {"current"}, home);
            auto g = bench::run(binary, {"rate", "good"}, home);
            auto s = bench::run(binary, {"status"}, home);
            auto t = bench::run(binary, {"stats"}, home);
            if (c.status || g.status || s.status || t.status) {
                std::cerr << "a command failed\n";
                return 1;
            }
            current.push_back(c.wall_ms);
            rate.push_back(g.wall_ms);
            status.push_back(s.wall_ms);
            stats.push_back(t.wall_ms);
        }
        sqlite3_close(db);
        std::printf("%8d %12.1f %12.1f %12.1f %12.1f\n", count, bench::median(current),
                    bench::median(rate), bench::median(status), bench::median(stats));
        std::filesystem::remove_all(home);
    }
    return 0;
}
