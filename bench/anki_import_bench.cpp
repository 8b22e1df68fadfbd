// `import anki` on a generated collection of 100,000 notes and 1,000,000
// review-log rows, against a floor: `import csv` of the same words plus the
// sqlite3 shell inserting the same review rows in one transaction. Rounds
// interleave the floor and the measured command, so a busy host slows both
// alike; medians and their ratio are printed, with the peak memory.
//
// usage: anki_import_bench <path to kestrune> [runs] [notes] [reviews per note]
#include <sqlite3.h>

#include <fstream>
#include <iostream>

#include "bench_util.hpp"

namespace {

// Every SQLite call that is checked passes through here, and a failure ends the process.
// SQLITE_DONE counts as success because sqlite3_step returns it once an INSERT has finished;
// SQLITE_ROW would be treated as an error.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        std::cerr << sqlite3_errmsg(db) << "\n";
        std::exit(1);
    }
}

std::string word(int i) {
    return "word" + std::to_string(i);
}
std::string meaning(int i) {
    return "a meaning of word" + std::to_string(i);
}

// Answers spread over days: the n-th answer of a card n*3 days after the
// first, ratings cycling so that some lapse.
int ease(int note, int n) {
    // Stays within 1 to 4. Note 0 gets 1, 4, 3, 2 and then 1 again; note 1 starts the same cycle
    // at 2.
    return 1 + (note + n * 3) % 4;
}
std::int64_t moment_ms(int note, int n) {
    // The result becomes the revlog primary key, so it must be unique. Two pairs collide only if
    // their notes differ by a multiple of 259,200 and their reviews by the same multiple of 37.
    // Note 1, review 1 gives 1,600,259,237,123. The LL suffixes keep the arithmetic in 64 bits.
    return (1'600'000'000LL + note * 37LL + n * 3LL * 86'400) * 1000 + 123;
}

void write_collection(const std::filesystem::path& path, int notes, int per_note) {
    // The CREATE TABLE statements below would fail on a file that already has these tables.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    // Without a rollback journal or syncs a crash could ruin the file, which is acceptable for
    // generated data. The BEGIN stays open until the COMMIT near the end, so the rows are not
    // committed one by one.
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                       "CREATE TABLE col (id integer primary key, crt, mod, scm, ver, dty, usn, "
                       "ls, conf, models, decks, dconf, tags);"
                       "CREATE TABLE notes (id integer primary key, guid, mid, mod, usn, tags, "
                       "flds, sfld, csum, flags, data);"
                       "CREATE TABLE cards (id integer primary key, nid, did, ord, mod, usn, "
                       "type, queue, due, ivl, factor, reps, lapses, left, odue, odid, flags, "
                       "data);"
                       "CREATE TABLE revlog (id integer primary key, cid, usn, ease, ivl, "
                       "lastIvl, factor, time, type);"
                       "INSERT INTO col VALUES (1,0,0,0,11,0,0,0,'{}',"
                       "'{\"1\":{\"name\":\"Basic\",\"type\":0,\"flds\":[{\"name\":\"Front\"},"
                       "{\"name\":\"Back\"}],\"tmpls\":[{\"name\":\"Card 1\"}]}}',"
                       "'{\"1\":{\"name\":\"Default\"},\"2\":{\"name\":\"Bench\"}}','{}','{}');",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt *note = nullptr, *card = nullptr, *rev = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO notes VALUES (?1,'g',1,0,0,' bench ',?2,'',0,0,'')",
                             -1, &note, nullptr),
          db);
    // ?1 is used for both the card id and its note id, giving one card per note. Deck 2 is the
    // "Bench" entry in the col row.
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO cards VALUES (?1,?1,2,0,0,0,2,2,0,1,2500,1,0,0,0,0,0,"
                             "'{}')",
                             -1, &card, nullptr),
          db);
    check(sqlite3_prepare_v2(db, "INSERT INTO revlog VALUES (?1,?2,0,?3,1,0,2500,1000,1)", -1, &rev,
                             nullptr),
          db);
    for (int i = 0; i < notes; ++i) {
        // The byte 0x1f separates the fields of an Anki note, here Front and Back as the model in
        // col declares them.
        std::string flds = word(i) + "\x1f" + meaning(i);
        sqlite3_bind_int64(note, 1, i + 1);
        sqlite3_bind_text(note, 2, flds.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(note), db);
        // A stepped statement must be reset before it can be bound again for the next row.
        sqlite3_reset(note);
        sqlite3_bind_int64(card, 1, i + 1);
        check(sqlite3_step(card), db);
        sqlite3_reset(card);
        for (int n = 0; n < per_note; ++n) {
            sqlite3_bind_int64(rev, 1, moment_ms(i, n));
            sqlite3_bind_int64(rev, 2, i + 1);
            sqlite3_bind_int64(rev, 3, ease(i, n));
            check(sqlite3_step(rev), db);
            sqlite3_reset(rev);
        }
    }
    // Statements are finalized before the close, since sqlite3_close refuses a connection that
    // still has any.
    sqlite3_finalize(note);
    sqlite3_finalize(card);
    sqlite3_finalize(rev);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

void write_floor_inputs(const std::filesystem::path& csv, const std::filesystem::path& sql,
                        int notes, int per_note) {
    std::ofstream out(csv);
    out << "word,meaning,tags\n";
    // Neither text contains a comma or a quote, so the fields need no quoting.
    for (int i = 0; i < notes; ++i) out << word(i) << "," << meaning(i) << ",bench\n";
    std::ofstream s(sql);
    s << "BEGIN;\n";
    for (int i = 0; i < notes; ++i)
        for (int n = 0; n < per_note; ++n) {
            // Integer division drops the 123 ms, leaving the whole seconds that datetime(...,
            // 'unixepoch') expects.
            std::int64_t sec = moment_ms(i, n) / 1000;
            s << "INSERT INTO review_log (card_id, rating, reviewed_at, elapsed_days, "
                 "scheduled_days) VALUES ("
              << i + 1 << "," << ease(i, n) << ",datetime(" << sec << ",'unixepoch'),3,3);\n";
        }
    s << "COMMIT;\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: anki_import_bench <kestrune> [runs] [notes] [reviews per note]\n";
        return 2;
    }
    const std::string binary = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int notes = argc > 3 ? std::atoi(argv[3]) : 100'000;
    const int per_note = argc > 4 ? std::atoi(argv[4]) : 10;
    // This directory holds the generated inputs, which are written once, outside the timed runs,
    // and shared by all rounds.
    auto work = bench::make_home();
    write_collection(work / "collection.anki2", notes, per_note);
    write_floor_inputs(work / "words.csv", work / "reviews.sql", notes, per_note);
    std::cout << "anki import: " << notes << " notes, " << notes * per_note << " review rows, "
              << runs << " rounds\n";

    std::vector<double> anki_ms, floor_ms;
    long anki_peak = 0, floor_peak = 0;
    for (int r = 0; r < runs; ++r) {
        {
            // A new home each round means the import starts with no database left by an earlier
            // one.
            auto home = bench::make_home();
            auto a = bench::run(
                binary, {"import", "csv", (work / "words.csv").string(), "--name", "bench"}, home);
            // Must follow the CSV import, which creates the database and the cards these rows
            // refer to. A shell is needed for the input redirection.
            auto b = bench::run("/usr/bin/sh",
                                {"-c", "sqlite3 '" + bench::db_path(home).string() + "' < '" +
                                           (work / "reviews.sql").string() + "'"},
                                home);
            if (a.status != 0 || b.status != 0) {
                std::cerr << "floor failed\n";
                return 1;
            }
            floor_ms.push_back(a.wall_ms + b.wall_ms);
            // The two floor commands run one after the other, so their times add up but their
            // peaks do not.
            floor_peak = std::max({floor_peak, a.peak_kb, b.peak_kb});
            std::filesystem::remove_all(home);
        }
        {
            // The Anki import gets its own empty home, so it never meets the words the floor has
            // just stored.
            auto home = bench::make_home();
            auto s =
                bench::run(binary, {"import", "anki", (work / "collection.anki2").string()}, home);
            if (s.status != 0) {
                std::cerr << "import anki failed\n";
                return 1;
            }
            anki_ms.push_back(s.wall_ms);
            anki_peak = std::max(anki_peak, s.peak_kb);
            std::filesystem::remove_all(home);
        }
        std::cout << "  round " << r + 1 << ": floor " << floor_ms.back() << " ms, import anki "
                  << anki_ms.back() << " ms\n";
    }
    // With an even number of rounds the median is the upper of the two middle values: the third
    // smallest of four.
    const double a = bench::median(anki_ms), f = bench::median(floor_ms);
    // The ratio divides the two medians rather than taking a median of per-round ratios. The
    // targets are only printed and do not affect the exit status. Peaks are converted from KB by
    // integer division, so they round down.
    std::cout << "median: import anki " << a << " ms, floor " << f << " ms, ratio " << a / f
              << " (target <= 1.5)\n"
              << "peak memory: import anki " << anki_peak / 1024 << " MB (target <= 200), floor "
              << floor_peak / 1024 << " MB\n";
    std::filesystem::remove_all(work);
    return 0;
}
