// The least an import of N records can cost: a process that opens a database
// with kestrune's schema and indexes and runs the statements an import runs
// for each new record (look up the word in the deck, insert the card, insert
// its state) in one transaction, with texts made up in advance instead of
// parsed from a file. Linked against SQLite only.
//
// usage: import_floor <database file> <records>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int count = std::atoi(argv[2]);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, 5000);
    auto exec = [&](const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    if (!exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
              "BEGIN IMMEDIATE; INSERT INTO decks (name) VALUES ('bench')"))
        return 1;
    const sqlite3_int64 deck = sqlite3_last_insert_rowid(db);
    sqlite3_stmt *find = nullptr, *card = nullptr, *state = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, deck_id, word, language, meanings, pronunciations, tags, "
                       "source_name, source_license, created_at FROM cards WHERE deck_id = ?1 "
                       "AND word = ?2 ORDER BY id LIMIT 1",
                       -1, &find, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO cards (deck_id, word, language, meanings, pronunciations, "
                       "tags, source_name, source_license) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       -1, &card, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO card_state (card_id) VALUES (?1)", -1, &state,
                       nullptr);
    if (!find || !card || !state) return 1;
    std::string word, meanings, prons, tags;
    for (int i = 0; i < count; ++i) {
        word = "word" + std::to_string(i);
        meanings = R"([{"part_of_speech":"n.","definition":"a meaning of )" + word +
                   R"(","example":"An example."}])";
        prons = R"([{"notation":"ˈwɜːd","audio_url":null}])";
        tags = R"(["level)" + std::to_string(i % 6) + R"(","common"])";
        sqlite3_reset(find);
        sqlite3_bind_int64(find, 1, deck);
        sqlite3_bind_text(find, 2, word.data(), static_cast<int>(word.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(find) == SQLITE_ROW) continue;
        sqlite3_reset(card);
        sqlite3_bind_int64(card, 1, deck);
        sqlite3_bind_text(card, 2, word.data(), static_cast<int>(word.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(card, 3, "en", 2, SQLITE_STATIC);
        sqlite3_bind_text(card, 4, meanings.data(), static_cast<int>(meanings.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(card, 5, prons.data(), static_cast<int>(prons.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(card, 6, tags.data(), static_cast<int>(tags.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(card, 7, "bench", 5, SQLITE_STATIC);
        sqlite3_bind_text(card, 8, "CC0", 3, SQLITE_STATIC);
        if (sqlite3_step(card) != SQLITE_DONE) return 1;
        sqlite3_reset(state);
        sqlite3_bind_int64(state, 1, sqlite3_last_insert_rowid(db));
        if (sqlite3_step(state) != SQLITE_DONE) return 1;
    }
    sqlite3_finalize(find);
    sqlite3_finalize(card);
    sqlite3_finalize(state);
    const bool ok = exec("COMMIT");
    sqlite3_close(db);
    return ok ? 0 : 1;
}
