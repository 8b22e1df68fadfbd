// Builds decks of 1,000, 10,000 and 100,000 cards with a realistic mix (about
// 30 % reviewed over the past weeks, about 5 % of all cards due now, the rest
// new),
// plus a 30-card deck in a file that also holds 350,000 cards of other decks,
// and the 100,000-card deck again with 1,000 of its cards suspended or
// buried, and reports the wall time of `current` (when it has to choose), `rate good`,
// `status`, `stats` and `deck list`, each the median of several runs, with
// the peak memory of the slowest run of any of them.
//
// Every figure is also given as a ratio to the open floor (the median of
// each round's ratio, the floor being run in the same round): a process that
// opens the same file and runs `SELECT 1` (the open_floor program beside this
// one, linked against SQLite only). The `sqlite3` shell doing the same, a
// floor that pays for a real program's start-up as kestrune does, is shown
// with its ratios too when it is installed.
//
// With `standalone` after the runs, it reports instead `current`, `rate good`
// and `status` run as a user meets them: nothing else holds the file open,
// so each command is the last to close it and pays for copying the log into
// the file, as every real run does. The decks are aged further (30 % of the
// cards reviewed over 30 days, a fifth of those due now) at 10,000 and
// 100,000 cards, and the floors are run standalone too. A third floor is
// the shell making the least durable write a run can make: replacing one
// settings row, with kestrune's own sync setting, as the last to close the
// file. `current` and `rate` both write, so they are shown against it too.
//
// usage: review_bench <path to kestrune> [runs] [standalone]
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

// Reviews the first 30 % of each deck's cards (by id) over the past `days`
// days; one in `due_one_in` of those is due now.
bool age_decks(const fs::path& db_file, int days = 21, int due_one_in = 6) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) return false;
    std::string sql =
        std::string(
            "BEGIN;"
            "CREATE TEMP TABLE aged AS SELECT c.id AS card_id FROM cards c JOIN (SELECT deck_id, "
            "MIN(id) AS first, COUNT(*) AS n FROM cards GROUP BY deck_id) d ON d.deck_id = "
            "c.deck_id "
            "WHERE (c.id - d.first) * 10 < d.n * 3;"
            "UPDATE card_state SET reps = 1 + card_id % 5, stability = 1.0 + card_id % 40, "
            "difficulty = 1.0 + card_id % 9, state = 'review', "
            "due = CASE WHEN card_id % ") +
        std::to_string(due_one_in) +
        " = 0 THEN datetime('now', '-' || (card_id % 4) || ' days') "
        "ELSE datetime('now', '+' || (1 + card_id % 30) || ' days') END "
        "WHERE card_id IN (SELECT card_id FROM aged);"
        "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 4) "
        "INSERT INTO review_log (card_id, rating, reviewed_at, elapsed_days, "
        "scheduled_days) SELECT s.card_id, 1 + (s.card_id + n.k) % 4, "
        "datetime('now', '-' || ((s.card_id * 7 + n.k * 5) % " +
        std::to_string(days) +
        ") || ' days', '-' || (s.card_id % 1440) || ' minutes'), "
        "n.k, 1 + n.k FROM card_state s JOIN n ON n.k < s.reps "
        "WHERE s.card_id IN (SELECT card_id FROM aged);"
        "DROP TABLE aged;"
        "COMMIT;";
    bool ok = exec(db, sql.c_str());
    sqlite3_close(db);
    return ok;
}

// Holds every hundredth card: those of an odd hundred suspended, the others
// buried until a day from now.
bool hold_cards(const fs::path& db_file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) return false;
    bool ok = exec(db,
                   "INSERT INTO card_hold (card_id, suspended, buried_until) SELECT id, "
                   "(id / 100) % 2, CASE WHEN (id / 100) % 2 = 0 THEN datetime('now', '+1 day') "
                   "END FROM cards WHERE id % 100 = 0");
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

// The five commands, in the order they are run and reported.
constexpr int kCommands = 5;

struct Figures {
    double floor = 0, shell = 0;
    double command[kCommands] = {};
    // Medians of each round's ratio to the floor and to the shell, taken in
    // the same round, so that a change of the machine's speed between rounds
    // moves both sides of a ratio together.
    double to_floor[kCommands] = {};
    double to_shell[kCommands] = {};
    long peak_kb = 0;
};

bool measure(const std::string& binary, const std::string& floor_binary, const fs::path& home,
             int runs, Figures& f) {
    const auto db_file = bench::db_path(home);
    const bool shell = fs::exists("/usr/bin/sqlite3");
    sqlite3* db = nullptr;
    sqlite3_open(db_file.c_str(), &db);
    std::vector<double> floor, sh, times[kCommands], to_floor[kCommands], to_shell[kCommands];
    for (int r = 0; r < runs; ++r) {
        auto o = bench::run(floor_binary, {db_file.string()}, home);
        double shell_ms = 0;
        if (shell) {
            shell_ms = bench::run("/usr/bin/sqlite3", {db_file.string(), "SELECT 1"}, home).wall_ms;
            sh.push_back(shell_ms);
        }
        exec(db, "DELETE FROM settings WHERE key = 'current_card_id'");
        const bench::Sample samples[kCommands] = {
            bench::run(binary, {"current"}, home),      bench::run(binary, {"rate", "good"}, home),
            bench::run(binary, {"status"}, home),       bench::run(binary, {"stats"}, home),
            bench::run(binary, {"deck", "list"}, home),
        };
        if (o.status) {
            std::cerr << "the floor program failed\n";
            sqlite3_close(db);
            return false;
        }
        floor.push_back(o.wall_ms);
        for (int i = 0; i < kCommands; ++i) {
            if (samples[i].status) {
                std::cerr << "a command failed\n";
                sqlite3_close(db);
                return false;
            }
            times[i].push_back(samples[i].wall_ms);
            to_floor[i].push_back(samples[i].wall_ms / o.wall_ms);
            if (shell) to_shell[i].push_back(samples[i].wall_ms / shell_ms);
            f.peak_kb = std::max(f.peak_kb, samples[i].peak_kb);
        }
    }
    sqlite3_close(db);
    f.floor = bench::median(floor);
    f.shell = shell ? bench::median(sh) : 0;
    for (int i = 0; i < kCommands; ++i) {
        f.command[i] = bench::median(times[i]);
        f.to_floor[i] = bench::median(to_floor[i]);
        f.to_shell[i] = shell ? bench::median(to_shell[i]) : 0;
    }
    return true;
}

void report(const char* label, const Figures& f) {
    const auto& c = f.command;
    std::printf("%-14s %7.1f %7.1f | %8.1f %8.1f %8.1f %8.1f %8.1f | %7.1f\n", label, f.floor,
                f.shell, c[0], c[1], c[2], c[3], c[4], f.peak_kb / 1024.0);
    const auto ratios = [](const char* name, const double* r) {
        std::printf("%-14s %7s %7s | %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx |\n", name, "", "", r[0],
                    r[1], r[2], r[3], r[4]);
    };
    ratios("  x floor", f.to_floor);
    if (f.shell > 0) ratios("  x sqlite3", f.to_shell);
}

// Forgets the current card, so that the next `current` has to choose. The
// connection keeps its log file as kestrune's does and, the last to close,
// leaves the file as a finished kestrune run leaves it.
bool forget_current(const fs::path& db_file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) return false;
    int persist_wal = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist_wal);
    bool ok = exec(db,
                   "PRAGMA journal_size_limit = 0; DELETE FROM settings WHERE key = "
                   "'current_card_id'");
    sqlite3_close(db);
    return ok;
}

constexpr int kStandalone = 3;

// Each round runs the floors, then `current` (which chooses), `rate good`
// and `status`, with no other process holding the file open.
bool measure_standalone(const std::string& binary, const std::string& floor_binary,
                        const fs::path& home, int runs, const std::string& label) {
    const auto db_file = bench::db_path(home);
    const bool shell = fs::exists("/usr/bin/sqlite3");
    // Processor times as well: a command that writes waits on the disk while
    // closing, and on a shared host that wait varies more than the work.
    std::vector<double> floor, sh, sh_cpu, wr, times[kStandalone], cpu[kStandalone],
        to_floor[kStandalone], to_shell[kStandalone], cpu_to_shell[kStandalone],
        to_write[kStandalone];
    long peak_kb = 0;
    for (int r = 0; r < runs; ++r) {
        // The write floor first: forgetting the current card then leaves the
        // file as a kestrune run leaves it.
        bench::Sample w;
        if (shell) {
            w = bench::run("/usr/bin/sqlite3",
                           {db_file.string(),
                            "PRAGMA synchronous = NORMAL; INSERT OR REPLACE INTO settings (key, "
                            "value) VALUES ('current_card_id', 'round " +
                                std::to_string(r) + "')"},
                           home);
            wr.push_back(w.wall_ms);
        }
        if (!forget_current(db_file)) return false;
        const bench::Sample samples[kStandalone] = {
            bench::run(binary, {"current"}, home),
            bench::run(binary, {"rate", "good"}, home),
            bench::run(binary, {"status"}, home),
        };
        auto o = bench::run(floor_binary, {db_file.string()}, home);
        bench::Sample s;
        if (shell) {
            s = bench::run("/usr/bin/sqlite3", {db_file.string(), "SELECT 1"}, home);
            sh.push_back(s.wall_ms);
            sh_cpu.push_back(s.cpu_ms);
        }
        if (o.status) {
            std::cerr << "the floor program failed\n";
            return false;
        }
        floor.push_back(o.wall_ms);
        for (int i = 0; i < kStandalone; ++i) {
            if (samples[i].status) {
                std::cerr << "a command failed\n";
                return false;
            }
            times[i].push_back(samples[i].wall_ms);
            cpu[i].push_back(samples[i].cpu_ms);
            to_floor[i].push_back(samples[i].wall_ms / o.wall_ms);
            if (shell) {
                to_shell[i].push_back(samples[i].wall_ms / s.wall_ms);
                cpu_to_shell[i].push_back(samples[i].cpu_ms / std::max(s.cpu_ms, 0.001));
                to_write[i].push_back(samples[i].wall_ms / w.wall_ms);
            }
            peak_kb = std::max(peak_kb, samples[i].peak_kb);
        }
    }
    const auto m = [](const std::vector<double>* v, int i) { return bench::median(v[i]); };
    const auto ratios = [&](const char* name, const std::vector<double>* r) {
        std::printf("%-14s %7s %7s | %7.2fx %7.2fx %7.2fx |\n", name, "", "", m(r, 0), m(r, 1),
                    m(r, 2));
    };
    std::printf("%-14s %7.1f %7.1f | %8.1f %8.1f %8.1f | %7.1f\n", label.c_str(),
                bench::median(floor), shell ? bench::median(sh) : 0.0, m(times, 0), m(times, 1),
                m(times, 2), peak_kb / 1024.0);
    ratios("  x floor", to_floor);
    if (!shell) return true;
    ratios("  x sqlite3", to_shell);
    std::printf("%-14s %7s %7.1f | %8.1f %8.1f %8.1f |\n", "  cpu ms", "", bench::median(sh_cpu),
                m(cpu, 0), m(cpu, 1), m(cpu, 2));
    ratios("  cpu x sqlite3", cpu_to_shell);
    std::printf("%-14s %7s %7.1f |\n", "  write floor", "", bench::median(wr));
    ratios("  x write", to_write);
    return true;
}

int standalone(const std::string& binary, const std::string& floor_binary, int runs) {
    std::printf(
        "standalone runs on aged decks; median ms of %d runs; ratios are medians of each "
        "round's ratio to the floor run in it (cpu: processor time, user and system); peak MB "
        "is the largest of any command run\n",
        runs);
    std::printf("%-14s %7s %7s | %8s %8s %8s | %7s\n", "cards (due)", "floor", "sqlite3", "current",
                "rate", "status", "peak MB");
    for (int count : {10000, 100000}) {
        auto home = bench::make_home();
        if (!import(binary, home, count, "bench") || !age_decks(bench::db_path(home), 30, 5)) {
            std::cerr << "could not build the deck\n";
            return 1;
        }
        const auto label = std::to_string(count) + " (" + std::to_string(count * 3 / 50) + ")";
        if (!measure_standalone(binary, floor_binary, home, runs, label)) return 1;
        fs::remove_all(home);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: review_bench <path to kestrune> [runs] [standalone]\n";
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]).string();
    const std::string floor_binary = (fs::absolute(argv[0]).parent_path() / "open_floor").string();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (argc > 3 && std::string(argv[3]) == "standalone")
        return standalone(binary, floor_binary, runs);
    std::printf(
        "median ms of %d runs; ratios are medians of each run's ratio to the floor run "
        "beside it; peak MB is the largest of any command run\n",
        runs);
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
        if (count == 100000) {
            // The same deck with 1,000 cards held out of study: due, reviewed
            // and new ones, half suspended and half buried until tomorrow.
            Figures held;
            if (!hold_cards(bench::db_path(home)) ||
                !measure(binary, floor_binary, home, runs, held))
                return 1;
            report("100000 held", held);
        }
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
