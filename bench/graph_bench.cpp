// Times each view of `kestrune graph` on a deck of 100,000 cards with
// 2,000,000 review-log rows (20 a card, spread over about three years),
// against the sqlite3 shell running, on the same file, the grouping query
// that view needs (named and printed below). The view and its query take
// turns round by round; each ratio is the median of the rounds' own ratios.
// Peak memory is the largest of any view's run.
//
// usage: graph_bench <path to kestrune> [runs] [home]
// With a home directory from an earlier run (kept with KEEP=1), its
// database is timed again instead of being built anew. DAY_START=HH:MM
// sets that day-start before timing (each day then has its own boundary,
// in the zone of TZ, which the runs are given); without it the days are
// UTC days. The sqlite3 queries stay the same.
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

// Twenty reviews a card, most of them good, over the last 1000 days; every
// card reviewed, due somewhere in the coming 60 days or overdue.
bool add_history(const fs::path& db_file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) return false;
    const char* sql =
        "BEGIN;"
        "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 19) "
        "INSERT INTO review_log (card_id, rating, reviewed_at, elapsed_days, scheduled_days) "
        "SELECT c.id, CASE (c.id * 7 + n.k) % 10 WHEN 0 THEN 1 WHEN 1 THEN 2 WHEN 9 THEN 4 "
        "ELSE 3 END, datetime('now', '-' || (1000 - n.k * 50 - (c.id % 50)) || ' days', "
        "'-' || (c.id % 1440) || ' minutes'), n.k, (c.id + n.k * 3) % 60 "
        "FROM cards c CROSS JOIN n ORDER BY c.id, n.k;"
        "UPDATE card_state SET reps = 20, stability = 0.5 + (card_id % 400), "
        "difficulty = 1 + (card_id % 90) / 10.0, state = 'review', "
        "due = datetime('now', (card_id % 70 - 10) || ' days');"
        "COMMIT;";
    bool ok = exec(db, sql);
    sqlite3_close(db);
    return ok;
}

bool write_csv(const fs::path& path, int count) {
    std::ofstream out(path);
    out << "word,meaning\n";
    for (int i = 0; i < count; ++i) out << "word" << i << ",a meaning of word" << i << "\n";
    return bool(out);
}

struct View {
    const char* name;
    const char* query_name;
    const char* query;
};

// The deck is deck 1; the day boundary is UTC ("0 seconds" later).
const View kViews[] = {
    {"calendar", "reviews_per_day",
     "SELECT date(r.reviewed_at, '0 seconds') AS day, COUNT(*) FROM review_log r "
     "WHERE r.card_id IN (SELECT id FROM cards WHERE deck_id = 1) GROUP BY day ORDER BY day"},
    {"forecast", "due_per_day",
     "SELECT date(CASE WHEN h.buried_until > s.due THEN h.buried_until ELSE s.due END, "
     "'0 seconds') AS day, COUNT(*) FROM card_state s LEFT JOIN card_hold h ON h.card_id = "
     "s.card_id WHERE s.reps > 0 AND h.suspended IS NOT 1 AND s.card_id IN (SELECT id FROM "
     "cards WHERE deck_id = 1) GROUP BY day ORDER BY day"},
    {"retention", "recall_per_day",
     "WITH seq AS (SELECT r.reviewed_at AS at, r.rating AS rating, "
     "LAG(r.rating) OVER w AS prev_rating, LAG(r.scheduled_days) OVER w AS prev_interval, "
     "ROW_NUMBER() OVER w AS n FROM review_log r WHERE r.card_id IN "
     "(SELECT id FROM cards WHERE deck_id = 1) "
     "WINDOW w AS (PARTITION BY r.card_id ORDER BY r.reviewed_at, r.id)) "
     "SELECT date(at, '0 seconds') AS day, prev_interval >= 21 AS mature, COUNT(*), "
     "SUM(rating = 1) FROM seq WHERE n >= 2 AND prev_rating <> 1 AND (n >= 3 OR "
     "prev_rating >= 3) GROUP BY day, mature ORDER BY day, mature"},
    {"memory", "memory_by_difficulty",
     "SELECT CAST(difficulty AS INTEGER) AS d, COUNT(*), AVG(stability), "
     "AVG(julianday('now') - julianday(last)) FROM (SELECT s.difficulty, s.stability, "
     "(SELECT MAX(r.reviewed_at) FROM review_log r WHERE r.card_id = s.card_id) AS last "
     "FROM cards c CROSS JOIN card_state s ON s.card_id = c.id WHERE c.deck_id = 1 "
     "AND s.reps > 0) GROUP BY d"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: graph_bench <path to kestrune> [runs]\n";
        return 2;
    }
    if (!fs::exists("/usr/bin/sqlite3")) {
        std::cerr << "graph_bench compares with the sqlite3 shell: install sqlite3\n";
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]).string();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    constexpr int kCards = 100000;

    const bool reuse = argc > 3;
    const fs::path home = reuse ? fs::path(argv[3]) : bench::make_home();
    const auto csv = home / "words.csv";
    if (reuse) {
        if (!fs::exists(bench::db_path(home))) {
            std::cerr << "no database in " << home << "\n";
            return 1;
        }
    } else if (!write_csv(csv, kCards) ||
               bench::run(binary, {"import", "csv", csv.string(), "--name", "bench"}, home)
                       .status != 0 ||
               !add_history(bench::db_path(home))) {
        std::cerr << "could not build the deck\n";
        return 1;
    }
    if (!reuse) fs::remove(csv);
    const char* day_start = std::getenv("DAY_START");
    if (bench::run(binary, {"config", "day-start", day_start ? day_start : "off"}, home).status !=
        0) {
        std::cerr << "could not set the day-start\n";
        return 1;
    }
    const auto db = bench::db_path(home).string();
    // One untimed run each, so every run finds the file in the page cache.
    for (const auto& v : kViews) {
        bench::run(binary, {"graph", v.name}, home);
        bench::run("/usr/bin/sqlite3", {db, v.query}, home);
    }

    std::printf(
        "%d cards, 2,000,000 review-log rows, day-start %s (TZ %s); median ms of %d runs, "
        "ratio = median of each round's view / query\n",
        kCards, day_start ? day_start : "off", std::getenv("TZ") ? std::getenv("TZ") : "unset",
        runs);
    std::printf("%-10s %-22s %9s %9s %7s %8s\n", "view", "query", "sqlite3", "kestrune", "ratio",
                "peak MB");
    for (const auto& v : kViews) {
        std::vector<double> shell, view, ratio;
        long peak_kb = 0;
        for (int r = 0; r < runs; ++r) {
            const auto q = bench::run("/usr/bin/sqlite3", {db, v.query}, home);
            const auto g = bench::run(binary, {"graph", v.name}, home);
            if (q.status != 0 || g.status != 0) {
                std::cerr << v.name << ": a run failed\n";
                return 1;
            }
            shell.push_back(q.wall_ms);
            view.push_back(g.wall_ms);
            ratio.push_back(g.wall_ms / q.wall_ms);
            peak_kb = std::max(peak_kb, g.peak_kb);
        }
        std::printf("%-10s %-22s %9.1f %9.1f %6.2fx %8.1f\n", v.name, v.query_name,
                    bench::median(shell), bench::median(view), bench::median(ratio),
                    peak_kb / 1024.0);
    }
    std::printf("\nqueries (run as `sqlite3 <db> <query>`):\n");
    for (const auto& v : kViews) std::printf("%s:\n  %s\n", v.query_name, v.query);
    if (std::getenv("KEEP") == nullptr) fs::remove_all(home);
    return 0;
}
