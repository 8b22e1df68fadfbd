// Locating and opening the database: schema creation, the column migration
// of older files and the repair of stored tag lists. Every step is idempotent,
// so an open that failed half-way is completed by the next one.
#include "storage/storage.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "card_json.hpp"
#include "storage/indexes.hpp"
#include "storage/sqlite.hpp"

namespace kestrune {

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS decks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    description TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS cards (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    deck_id INTEGER NOT NULL REFERENCES decks(id) ON DELETE CASCADE,
    word TEXT NOT NULL,
    language TEXT NOT NULL DEFAULT 'en',
    meanings TEXT NOT NULL DEFAULT '[]',
    pronunciations TEXT NOT NULL DEFAULT '[]',
    tags TEXT NOT NULL DEFAULT '[]',
    source_name TEXT,
    source_license TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS card_state (
    card_id INTEGER PRIMARY KEY REFERENCES cards(id) ON DELETE CASCADE,
    stability REAL NOT NULL DEFAULT 0.0,
    difficulty REAL NOT NULL DEFAULT 0.0,
    due TEXT NOT NULL DEFAULT (datetime('now')),
    reps INTEGER NOT NULL DEFAULT 0,
    lapses INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL DEFAULT 'new' CHECK (state IN ('new', 'learning', 'review', 'relearning'))
);
CREATE TABLE IF NOT EXISTS review_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    card_id INTEGER NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
    rating INTEGER NOT NULL CHECK (rating BETWEEN 1 AND 4),
    reviewed_at TEXT NOT NULL DEFAULT (datetime('now')),
    elapsed_days INTEGER NOT NULL DEFAULT 0,
    scheduled_days INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS card_hold (
    card_id INTEGER PRIMARY KEY REFERENCES cards(id) ON DELETE CASCADE,
    suspended INTEGER NOT NULL DEFAULT 0,
    buried_until TEXT
);
CREATE INDEX IF NOT EXISTS idx_cards_deck_id ON cards(deck_id);
CREATE INDEX IF NOT EXISTS idx_cards_deck_word ON cards(deck_id, word);
CREATE INDEX IF NOT EXISTS idx_card_state_due ON card_state(due);
CREATE INDEX IF NOT EXISTS idx_review_log_card ON review_log(card_id);
)sql";

struct ColumnMigration {
    const char* column;
    const char* sql;
};

constexpr ColumnMigration kCardMigrations[] = {
    {"language", "ALTER TABLE cards ADD COLUMN language TEXT NOT NULL DEFAULT 'en'"},
    {"tags", "ALTER TABLE cards ADD COLUMN tags TEXT NOT NULL DEFAULT '[]'"},
    {"source_name", "ALTER TABLE cards ADD COLUMN source_name TEXT"},
    {"source_license", "ALTER TABLE cards ADD COLUMN source_license TEXT"},
};

Result<void> migrate_card_columns(sql::Connection& conn) {
    std::vector<std::string> columns;
    {
        KESTRUNE_ASSIGN(auto stmt, conn.prepare("PRAGMA table_info(cards)"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto name, stmt.text(1));
            columns.push_back(std::move(name));
        }
    }
    for (const auto& m : kCardMigrations) {
        if (std::find(columns.begin(), columns.end(), m.column) != columns.end()) continue;
        KESTRUNE_TRY(conn.execute(m.sql));
    }
    return {};
}

// Drops empty-string tags left by older versions.
Result<void> repair_tags(sql::Connection& conn) {
    std::vector<std::pair<std::int64_t, std::string>> fixes;
    {
        // A plain compact list of non-empty strings can neither fail to decode
        // nor hold an empty tag; a partial index holds the other rows, so an
        // open reads only those instead of every card.
        KESTRUNE_ASSIGN(auto stmt,
                        conn.prepare("SELECT id, tags FROM cards WHERE " + kTagsNeedCheck));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto id, stmt.integer(0));
            KESTRUNE_ASSIGN(auto text, stmt.text(1));
            KESTRUNE_ASSIGN(auto tags, decode_tags(text));
            auto kept = std::erase(tags, std::string());
            if (kept > 0) fixes.emplace_back(id, encode_tags(tags));
        }
    }
    if (fixes.empty()) return {};
    KESTRUNE_ASSIGN(auto update, conn.prepare("UPDATE cards SET tags = ?1 WHERE id = ?2"));
    for (const auto& [id, tags] : fixes) {
        update.reset();
        KESTRUNE_TRY(update.bind(1, std::string_view(tags)));
        KESTRUNE_TRY(update.bind(2, id));
        KESTRUNE_TRY(update.run());
    }
    return {};
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
#ifdef __APPLE__
    if (auto home = home_dir()) return *home / "Library" / "Application Support";
    return std::nullopt;
#else
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        std::filesystem::path p(xdg);
        if (p.is_absolute()) return p;
    }
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
#endif
}

}  // namespace

Storage::Storage(std::unique_ptr<sql::Connection> conn) : conn_(std::move(conn)) {}
Storage::Storage(Storage&&) noexcept = default;
Storage& Storage::operator=(Storage&&) noexcept = default;
Storage::~Storage() = default;

Result<std::filesystem::path> Storage::default_path() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(Error::no_data_dir());
    return *dir / "kestrune" / "kestrune.db";
}

Result<Storage> Storage::open(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(Error::io(ec.message()));
    }
    KESTRUNE_ASSIGN(auto conn, sql::Connection::open(path.string(), kBusyTimeoutMs));
    sql::Connection& c = *conn;
    KESTRUNE_TRY(c.execute("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"));
    // A run is one short process, and the last connection to close copies the
    // log into the file and syncs both; syncing the log at every commit as
    // well would add disk flushes to every rating without making it any more
    // durable once the command has returned. The log file is kept, emptied,
    // between runs (see sql::Connection::open).
    // Sorting and statement journals stay in memory: a command's are small,
    // and a temporary file is created and removed by every run otherwise.
    KESTRUNE_TRY(
        c.execute("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 0; "
                  "PRAGMA temp_store = MEMORY;"));
    KESTRUNE_TRY(c.execute(sql::kCommandCache));
    KESTRUNE_TRY(c.execute(kSchema));
    KESTRUNE_TRY(migrate_card_columns(c));
    KESTRUNE_TRY(ensure_speed_indexes(c));
    KESTRUNE_TRY(repair_tags(c));
    return Storage(std::move(conn));
}

}  // namespace kestrune
