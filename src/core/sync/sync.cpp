// The sync of one device, in one write transaction:
//  1. derive: compare the database with what this device journaled before and
//     turn the differences into changes (cards added, edited, deleted; decks
//     renamed; reviews added and taken back);
//  2. append those to this device's journal, on disk before anything commits
//     (a change journaled twice is harmless, one never journaled is lost);
//  3. read each other journal from where the last sync stopped and merge its
//     changes by the rules below;
//  4. replay every card whose log changed through its deck's scheduler.
//
// Merge rules, each independent of the order changes arrive in:
//  - a card is its deck name and word; its generation counts the deletions
//    of it. A deletion of generation g makes the card deleted at g + 1; a
//    content change of generation g is ignored below the card's generation
//    (it was made before the deletion was seen), starts generation g above
//    it, and within the same generation the later (time, device) wins;
//  - a review is its card, generation, moment and rating: applied once, kept
//    but not applied while its card is absent, and never again once undone.
#include "sync/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "card_json.hpp"
#include "learning_policy.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/sqlite.hpp"
#include "storage/undo.hpp"
#include "sync/journal.hpp"

namespace kestrune::sync {

namespace {

constexpr const char* kSyncTables = R"sql(
CREATE TABLE IF NOT EXISTS sync_decks (
    deck_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_cards (
    deck TEXT NOT NULL,
    word TEXT NOT NULL,
    gen INTEGER NOT NULL,
    deleted INTEGER NOT NULL,
    stamp TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    PRIMARY KEY (deck, word)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_reviews (
    deck TEXT NOT NULL,
    word TEXT NOT NULL,
    gen INTEGER NOT NULL,
    reviewed_at TEXT NOT NULL,
    rating INTEGER NOT NULL,
    device TEXT NOT NULL,
    seq INTEGER NOT NULL,
    gone INTEGER NOT NULL,
    log_id INTEGER,
    PRIMARY KEY (deck, word, gen, reviewed_at, rating)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_sync_reviews_log ON sync_reviews(log_id);
CREATE TABLE IF NOT EXISTS sync_journals (
    device TEXT PRIMARY KEY,
    offset INTEGER NOT NULL,
    line INTEGER NOT NULL,
    seq INTEGER NOT NULL
);
)sql";

constexpr std::string_view kDeviceKey = "sync_device_id";
constexpr std::string_view kSeqKey = "sync_seq";
constexpr std::string_view kDirKey = "sync_dir";
// The review log as the last sync left it: its highest row id and its row
// count. Row ids only grow, so rows above the mark are the new ones, and a
// count short of mark-count plus new rows means some were taken back.
constexpr std::string_view kLogMarkKey = "sync_log_mark";
constexpr std::string_view kLogCountKey = "sync_log_count";
constexpr auto kFutureLimit = std::chrono::hours(24);

struct CardRecord {
    std::int64_t gen = 0;
    bool deleted = false;
    std::string stamp;
    std::string fingerprint;
};

std::string key_of(std::string_view deck, std::string_view word) {
    std::string k(deck);
    k += '\0';
    k += word;
    return k;
}

// Time then device: times have one fixed width, so the text orders them.
std::string stamp_of(std::string_view time, std::string_view device) {
    return fmt::format("{} {}", time, device);
}

Result<void> set_setting(sql::Connection& db, std::string_view key, std::string_view value) {
    KESTRUNE_ASSIGN(auto stmt, db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    KESTRUNE_TRY(stmt.bind(1, key));
    KESTRUNE_TRY(stmt.bind(2, value));
    return stmt.run();
}

Result<std::int64_t> scalar(sql::Connection& db, const char* sql, std::int64_t param) {
    KESTRUNE_ASSIGN(auto stmt, db.prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, param));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row || stmt.is_null(0)) return std::int64_t{0};
    return stmt.integer(0);
}

Result<std::int64_t> setting_int(Storage& storage, std::string_view key) {
    KESTRUNE_ASSIGN(auto text, storage.get_setting(key));
    return text ? std::strtoll(text->c_str(), nullptr, 10) : std::int64_t{-1};
}

class Sync {
public:
    Sync(Storage& storage, const std::filesystem::path& dir, Instant now)
        : storage_(storage),
          db_(storage.connection()),
          dir_(dir),
          now_(now),
          now_text_(format_utc(now)) {}

    Result<SyncReport> run();

private:
    Result<void> load_identity();
    Result<void> derive();
    Result<void> derive_decks();
    Result<void> derive_cards();
    Result<void> derive_reviews();
    Result<void> read_journals();
    Result<void> read_journal(const std::string& device, const std::filesystem::path& file,
                              const std::string& shown);
    Result<void> apply(const Change& change);
    Result<void> apply_card(const Change& change);
    Result<void> apply_card_delete(const Change& change);
    Result<void> apply_review(const Change& change);
    Result<void> apply_unreview(const Change& change);
    Result<void> apply_rename(const Change& change, const std::string& shown, std::int64_t line);
    Result<void> replay(std::int64_t card_id);

    Result<std::optional<CardRecord>> record(std::string_view deck, std::string_view word);
    Result<void> put_record(std::string_view deck, std::string_view word, const CardRecord& r);
    Result<std::optional<std::int64_t>> local_card(std::string_view deck, std::string_view word);
    Result<std::string> fingerprint(std::int64_t card_id);
    Result<std::optional<std::int64_t>> deck_id(std::string_view name);
    Result<void> rename_records(std::string_view from, std::string_view to);
    void emit(Change change);

    Storage& storage_;
    sql::Connection& db_;
    std::filesystem::path dir_;
    Instant now_;
    std::string now_text_;
    std::string me_;
    std::int64_t seq_ = 0;
    std::vector<std::string> lines_;
    std::set<std::int64_t> dirty_;
    SyncReport report_;
};

Result<SyncReport> Sync::run() {
    KESTRUNE_ASSIGN(auto tx, storage_.begin_write());
    // A first sync writes rows all over the file, like an import.
    sql::BulkCache cache(db_);
    KESTRUNE_TRY(db_.execute(kSyncTables));
    KESTRUNE_TRY(load_identity());
    KESTRUNE_TRY(derive());
    if (!lines_.empty()) {
        KESTRUNE_TRY(append_lines(dir_, me_, lines_));
        KESTRUNE_TRY(set_setting(db_, kSeqKey, std::to_string(seq_)));
    }
    report_.sent = static_cast<std::int64_t>(lines_.size());
    KESTRUNE_TRY(read_journals());
    for (auto id : dirty_) KESTRUNE_TRY(replay(id));
    KESTRUNE_TRY(
        db_.execute("DELETE FROM sync_decks; "
                    "INSERT INTO sync_decks (deck_id, name) SELECT id, name FROM decks"));
    KESTRUNE_ASSIGN(auto mark, scalar(db_, "SELECT MAX(id) FROM review_log WHERE ?1 = ?1", 0));
    KESTRUNE_ASSIGN(auto count, scalar(db_, "SELECT COUNT(*) FROM review_log WHERE ?1 = ?1", 0));
    KESTRUNE_TRY(set_setting(db_, kLogMarkKey, std::to_string(mark)));
    KESTRUNE_TRY(set_setting(db_, kLogCountKey, std::to_string(count)));
    KESTRUNE_TRY(tx.commit());
    return std::move(report_);
}

Result<void> Sync::load_identity() {
    KESTRUNE_ASSIGN(auto device, storage_.get_setting(kDeviceKey));
    if (device && is_device_id(*device)) {
        me_ = *device;
    } else {
        KESTRUNE_ASSIGN(me_, new_device_id());
        KESTRUNE_TRY(set_setting(db_, kDeviceKey, me_));
    }
    report_.device = me_;
    KESTRUNE_ASSIGN(auto seq, storage_.get_setting(kSeqKey));
    if (seq) seq_ = std::strtoll(seq->c_str(), nullptr, 10);
    // A journal written by a sync that then failed to commit holds numbers
    // the setting does not: never use one twice.
    KESTRUNE_ASSIGN(auto journaled, last_journaled_seq(dir_, me_));
    seq_ = std::max(seq_, journaled);
    return {};
}

void Sync::emit(Change change) {
    change.device = me_;
    change.seq = ++seq_;
    change.time = now_text_;
    lines_.push_back(encode_change(change));
}

Result<void> Sync::derive() {
    KESTRUNE_TRY(derive_decks());
    KESTRUNE_TRY(derive_cards());
    return derive_reviews();
}

Result<void> Sync::rename_records(std::string_view from, std::string_view to) {
    for (const char* sql : {"UPDATE OR REPLACE sync_cards SET deck = ?2 WHERE deck = ?1",
                            "UPDATE OR REPLACE sync_reviews SET deck = ?2 WHERE deck = ?1"}) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare(sql));
        KESTRUNE_TRY(stmt.bind(1, from));
        KESTRUNE_TRY(stmt.bind(2, to));
        KESTRUNE_TRY(stmt.run());
    }
    return {};
}

Result<void> Sync::derive_decks() {
    KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT s.name, d.name FROM decks d JOIN sync_decks s "
                                           "ON s.deck_id = d.id WHERE d.name <> s.name"));
    std::vector<std::pair<std::string, std::string>> renames;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto from, stmt.text(0));
        KESTRUNE_ASSIGN(auto to, stmt.text(1));
        renames.emplace_back(std::move(from), std::move(to));
    }
    for (auto& [from, to] : renames) {
        Change c;
        c.kind = ChangeKind::DeckRename;
        c.deck = from;
        c.new_name = to;
        emit(c);
        KESTRUNE_TRY(rename_records(from, to));
    }
    return {};
}

constexpr const char* kCardColumns =
    "SELECT c.id, d.name, c.word, c.language, c.meanings, c.pronunciations, c.tags, "
    "c.source_name, c.source_license, c.created_at FROM cards c JOIN decks d ON d.id = c.deck_id ";

std::string fingerprint_of(const sql::Statement& row) {
    std::string fp;
    for (int col = 3; col <= 8; ++col) {
        if (row.is_null(col)) {
            fp += "\x01";
        } else {
            fp += row.text_view(col).value_or("");
        }
        fp += '\x1f';
    }
    return fp;
}

Result<ImportCard> content_of(const sql::Statement& row) {
    ImportCard c;
    KESTRUNE_ASSIGN(c.word, row.text(2));
    KESTRUNE_ASSIGN(c.language, row.text(3));
    KESTRUNE_ASSIGN(auto meanings, row.text_view(4));
    KESTRUNE_ASSIGN(auto prons, row.text_view(5));
    KESTRUNE_ASSIGN(auto tags, row.text_view(6));
    auto m = decode_meanings(meanings);
    auto p = decode_pronunciations(prons);
    auto t = decode_tags(tags);
    if (!m) return std::unexpected(Error::json(m.error()));
    if (!p) return std::unexpected(Error::json(p.error()));
    if (!t) return std::unexpected(Error::json(t.error()));
    c.meanings = std::move(*m);
    c.pronunciations = std::move(*p);
    c.tags = std::move(*t);
    KESTRUNE_ASSIGN(auto source, row.optional_text(7));
    if (source) {
        KESTRUNE_ASSIGN(auto license, row.optional_text(8));
        c.source = Source{*source, license};
    }
    return c;
}

Result<void> Sync::derive_cards() {
    std::unordered_map<std::string, CardRecord> known;
    {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT deck, word, gen, deleted, stamp, "
                                               "fingerprint FROM sync_cards"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            CardRecord r;
            KESTRUNE_ASSIGN(auto deck, stmt.text_view(0));
            KESTRUNE_ASSIGN(auto word, stmt.text_view(1));
            auto key = key_of(deck, word);
            KESTRUNE_ASSIGN(r.gen, stmt.integer(2));
            KESTRUNE_ASSIGN(auto deleted, stmt.integer(3));
            r.deleted = deleted != 0;
            KESTRUNE_ASSIGN(r.stamp, stmt.text(4));
            KESTRUNE_ASSIGN(r.fingerprint, stmt.text(5));
            known.emplace(std::move(key), std::move(r));
        }
    }
    const std::string stamp = stamp_of(now_text_, me_);
    std::set<std::string> present;
    KESTRUNE_ASSIGN(auto stmt, db_.prepare(std::string(kCardColumns) + "ORDER BY c.id"));
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto deck, stmt.text(1));
        KESTRUNE_ASSIGN(auto word, stmt.text(2));
        auto key = key_of(deck, word);
        // A word held twice in one deck syncs as its first card.
        if (!present.insert(key).second) continue;
        auto fp = fingerprint_of(stmt);
        auto it = known.find(key);
        if (it != known.end() && !it->second.deleted && it->second.fingerprint == fp) continue;
        CardRecord r;
        r.gen = it == known.end() ? 0 : it->second.gen;
        r.stamp = stamp;
        r.fingerprint = fp;
        Change c;
        c.kind = ChangeKind::Card;
        c.deck = deck;
        c.word = word;
        c.gen = r.gen;
        KESTRUNE_ASSIGN(c.content, content_of(stmt));
        KESTRUNE_ASSIGN(c.created_at, stmt.text(9));
        emit(std::move(c));
        KESTRUNE_TRY(put_record(deck, word, r));
    }
    for (auto& [key, r] : known) {
        if (r.deleted || present.contains(key)) continue;
        auto zero = key.find('\0');
        Change c;
        c.kind = ChangeKind::CardDelete;
        c.deck = key.substr(0, zero);
        c.word = key.substr(zero + 1);
        c.gen = r.gen;
        emit(c);
        CardRecord gone{r.gen + 1, true, stamp, ""};
        KESTRUNE_TRY(put_record(c.deck, c.word, gone));
    }
    return {};
}

Result<void> Sync::derive_reviews() {
    KESTRUNE_ASSIGN(const auto mark, setting_int(storage_, kLogMarkKey));
    KESTRUNE_ASSIGN(const auto count, setting_int(storage_, kLogCountKey));
    KESTRUNE_ASSIGN(const auto now_count,
                    scalar(db_, "SELECT COUNT(*) FROM review_log WHERE ?1 = ?1", 0));
    KESTRUNE_ASSIGN(const auto above,
                    scalar(db_, "SELECT COUNT(*) FROM review_log WHERE id > ?1", mark));
    const std::int64_t since = std::max<std::int64_t>(mark, 0);
    // Ratings taken back here since the last sync.
    if (mark < 0 || count < 0 || now_count != count + above) {
        KESTRUNE_ASSIGN(auto stmt,
                        db_.prepare("SELECT s.deck, s.word, s.gen, s.reviewed_at, s.rating, "
                                    "c.gen, c.deleted FROM sync_reviews s LEFT JOIN sync_cards c "
                                    "ON c.deck = s.deck AND c.word = s.word "
                                    "WHERE s.log_id IS NOT NULL AND NOT EXISTS "
                                    "(SELECT 1 FROM review_log l WHERE l.id = s.log_id)"));
        KESTRUNE_ASSIGN(auto mark, db_.prepare("UPDATE sync_reviews SET log_id = NULL, gone = ?6 "
                                               "WHERE deck = ?1 AND word = ?2 AND gen = ?3 AND "
                                               "reviewed_at = ?4 AND rating = ?5"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            Change c;
            c.kind = ChangeKind::Unreview;
            KESTRUNE_ASSIGN(c.deck, stmt.text(0));
            KESTRUNE_ASSIGN(c.word, stmt.text(1));
            KESTRUNE_ASSIGN(c.gen, stmt.integer(2));
            KESTRUNE_ASSIGN(c.reviewed_at, stmt.text(3));
            KESTRUNE_ASSIGN(auto rating, stmt.integer(4));
            c.rating = static_cast<int>(rating);
            // Rows that went with a deleted card are the deletion's business.
            const bool undone = !stmt.is_null(5) && stmt.integer(5).value_or(-1) == c.gen &&
                                stmt.integer(6).value_or(1) == 0;
            KESTRUNE_TRY(mark.bind(1, std::string_view(c.deck)));
            KESTRUNE_TRY(mark.bind(2, std::string_view(c.word)));
            KESTRUNE_TRY(mark.bind(3, c.gen));
            KESTRUNE_TRY(mark.bind(4, std::string_view(c.reviewed_at)));
            KESTRUNE_TRY(mark.bind(5, std::int64_t{c.rating}));
            KESTRUNE_TRY(mark.bind(6, std::int64_t{undone ? 1 : 0}));
            KESTRUNE_TRY(mark.run());
            mark.reset();
            if (undone) {
                KESTRUNE_ASSIGN(auto card, local_card(c.deck, c.word));
                if (card) dirty_.insert(*card);
                emit(std::move(c));
            }
        }
    }
    // Ratings made here since the last sync.
    KESTRUNE_ASSIGN(auto stmt,
                    db_.prepare("SELECT l.id, d.name, c.word, l.reviewed_at, l.rating, l.card_id, "
                                "k.gen, (SELECT MIN(o.id) FROM cards o WHERE o.deck_id = c.deck_id "
                                "AND o.word = c.word) FROM review_log l "
                                "JOIN cards c ON c.id = l.card_id JOIN decks d ON d.id = c.deck_id "
                                "JOIN sync_cards k ON k.deck = d.name AND k.word = c.word "
                                "WHERE l.id > ?1 AND NOT EXISTS (SELECT 1 FROM sync_reviews s "
                                "WHERE s.log_id = l.id) ORDER BY l.id"));
    KESTRUNE_TRY(stmt.bind(1, since));
    KESTRUNE_ASSIGN(auto find, db_.prepare("SELECT gone, log_id FROM sync_reviews WHERE deck = ?1 "
                                           "AND word = ?2 AND gen = ?3 AND reviewed_at = ?4 "
                                           "AND rating = ?5"));
    KESTRUNE_ASSIGN(auto claim,
                    db_.prepare("UPDATE sync_reviews SET log_id = ?6 WHERE deck = ?1 AND word = ?2 "
                                "AND gen = ?3 AND reviewed_at = ?4 AND rating = ?5"));
    KESTRUNE_ASSIGN(auto insert,
                    db_.prepare("INSERT INTO sync_reviews (deck, word, gen, reviewed_at, rating, "
                                "device, seq, gone, log_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                                "0, ?8)"));
    KESTRUNE_ASSIGN(auto drop, db_.prepare("DELETE FROM review_log WHERE id = ?1"));
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto log_id, stmt.integer(0));
        KESTRUNE_ASSIGN(auto card_id, stmt.integer(5));
        KESTRUNE_ASSIGN(auto first_id, stmt.integer(7));
        if (card_id != first_id) continue;
        Change c;
        c.kind = ChangeKind::Review;
        KESTRUNE_ASSIGN(c.deck, stmt.text(1));
        KESTRUNE_ASSIGN(c.word, stmt.text(2));
        KESTRUNE_ASSIGN(c.reviewed_at, stmt.text(3));
        KESTRUNE_ASSIGN(auto rating, stmt.integer(4));
        c.rating = static_cast<int>(rating);
        KESTRUNE_ASSIGN(c.gen, stmt.integer(6));
        auto bind_key = [&](sql::Statement& s) -> Result<void> {
            KESTRUNE_TRY(s.bind(1, std::string_view(c.deck)));
            KESTRUNE_TRY(s.bind(2, std::string_view(c.word)));
            KESTRUNE_TRY(s.bind(3, c.gen));
            KESTRUNE_TRY(s.bind(4, std::string_view(c.reviewed_at)));
            return s.bind(5, std::int64_t{c.rating});
        };
        KESTRUNE_TRY(bind_key(find));
        KESTRUNE_ASSIGN(bool exists, find.step());
        if (exists) {
            // The same review is known already: one journaled from elsewhere
            // is claimed by this row; an undone one or a second copy goes.
            KESTRUNE_ASSIGN(auto gone, find.integer(0));
            const bool unclaimed = find.is_null(1);
            find.reset();
            if (!gone && unclaimed) {
                KESTRUNE_TRY(bind_key(claim));
                KESTRUNE_TRY(claim.bind(6, log_id));
                KESTRUNE_TRY(claim.run());
                claim.reset();
            } else {
                KESTRUNE_TRY(drop.bind(1, log_id));
                KESTRUNE_TRY(drop.run());
                drop.reset();
            }
            dirty_.insert(card_id);
            continue;
        }
        find.reset();
        emit(c);
        KESTRUNE_TRY(bind_key(insert));
        KESTRUNE_TRY(insert.bind(6, std::string_view(me_)));
        KESTRUNE_TRY(insert.bind(7, seq_));
        KESTRUNE_TRY(insert.bind(8, log_id));
        KESTRUNE_TRY(insert.run());
        insert.reset();
    }
    return {};
}

Result<std::optional<CardRecord>> Sync::record(std::string_view deck, std::string_view word) {
    KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT gen, deleted, stamp, fingerprint FROM "
                                           "sync_cards WHERE deck = ?1 AND word = ?2"));
    KESTRUNE_TRY(stmt.bind(1, deck));
    KESTRUNE_TRY(stmt.bind(2, word));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<CardRecord>();
    CardRecord r;
    KESTRUNE_ASSIGN(r.gen, stmt.integer(0));
    KESTRUNE_ASSIGN(auto deleted, stmt.integer(1));
    r.deleted = deleted != 0;
    KESTRUNE_ASSIGN(r.stamp, stmt.text(2));
    KESTRUNE_ASSIGN(r.fingerprint, stmt.text(3));
    return std::optional<CardRecord>(std::move(r));
}

Result<void> Sync::put_record(std::string_view deck, std::string_view word, const CardRecord& r) {
    KESTRUNE_ASSIGN(auto stmt,
                    db_.prepare("INSERT OR REPLACE INTO sync_cards (deck, word, gen, deleted, "
                                "stamp, fingerprint) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    KESTRUNE_TRY(stmt.bind(1, deck));
    KESTRUNE_TRY(stmt.bind(2, word));
    KESTRUNE_TRY(stmt.bind(3, r.gen));
    KESTRUNE_TRY(stmt.bind(4, std::int64_t{r.deleted ? 1 : 0}));
    KESTRUNE_TRY(stmt.bind(5, std::string_view(r.stamp)));
    KESTRUNE_TRY(stmt.bind(6, std::string_view(r.fingerprint)));
    return stmt.run();
}

Result<std::optional<std::int64_t>> Sync::local_card(std::string_view deck, std::string_view word) {
    KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT MIN(c.id) FROM cards c JOIN decks d ON "
                                           "d.id = c.deck_id WHERE d.name = ?1 AND c.word = ?2"));
    KESTRUNE_TRY(stmt.bind(1, deck));
    KESTRUNE_TRY(stmt.bind(2, word));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<std::int64_t>();
    return stmt.optional_integer(0);
}

Result<std::string> Sync::fingerprint(std::int64_t card_id) {
    KESTRUNE_ASSIGN(auto stmt, db_.prepare(std::string(kCardColumns) + "WHERE c.id = ?1"));
    KESTRUNE_TRY(stmt.bind(1, card_id));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::string();
    return fingerprint_of(stmt);
}

Result<std::optional<std::int64_t>> Sync::deck_id(std::string_view name) {
    KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT id FROM decks WHERE name = ?1"));
    KESTRUNE_TRY(stmt.bind(1, name));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<std::int64_t>();
    KESTRUNE_ASSIGN(auto id, stmt.integer(0));
    return std::optional<std::int64_t>(id);
}

Result<void> Sync::read_journals() {
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> entries;
    for (auto it = std::filesystem::directory_iterator(dir_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        entries.push_back(*it);
    if (ec)
        return std::unexpected(
            Error::io(fmt::format("cannot read {}: {}", dir_.string(), ec.message())));
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (name.starts_with('.')) continue;  // the syncing tool's own (.git, .stfolder)
        if (!is_device_id(name) || !entry.is_directory()) {
            report_.skipped.push_back({name, 0, "not a journal"});
            continue;
        }
        std::vector<std::filesystem::directory_entry> files;
        for (auto it = std::filesystem::directory_iterator(entry.path(), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            files.push_back(*it);
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const auto fname = file.path().filename().string();
            const auto shown = name + "/" + fname;
            if (fname.starts_with('.')) continue;
            if (fname != kJournalFile) {
                report_.skipped.push_back({shown, 0, "not a journal"});
                continue;
            }
            if (name != me_) KESTRUNE_TRY(read_journal(name, file.path(), shown));
        }
    }
    return {};
}

Result<void> Sync::read_journal(const std::string& device, const std::filesystem::path& file,
                                const std::string& shown) {
    std::int64_t offset = 0, line = 0, seq = 0;
    {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT offset, line, seq FROM sync_journals "
                                               "WHERE device = ?1"));
        KESTRUNE_TRY(stmt.bind(1, std::string_view(device)));
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (row) {
            KESTRUNE_ASSIGN(offset, stmt.integer(0));
            KESTRUNE_ASSIGN(line, stmt.integer(1));
            KESTRUNE_ASSIGN(seq, stmt.integer(2));
        }
    }
    auto read = read_new_lines(file, offset);
    if (!read) {
        report_.skipped.push_back({shown, 0, read.error().display()});
        return {};
    }
    if (read->start != offset) line = 0;  // replaced by another copy: read again
    const auto limit = now_ + kFutureLimit;
    for (const auto& text : read->lines) {
        ++line;
        if (line == 1) {
            auto header = decode_header(text);
            if (!header) {
                report_.skipped.push_back({shown, 0, "not a journal"});
                return {};
            }
            if (*header != device) {
                report_.skipped.push_back(
                    {shown, 0,
                     fmt::format("a journal of device {} in the folder of {}", *header, device)});
                return {};
            }
            continue;
        }
        auto change = decode_change(text);
        if (!change) {
            report_.skipped.push_back({shown, line, change.error().text()});
            continue;
        }
        if (change->device != device) {
            report_.skipped.push_back(
                {shown, line, fmt::format("claims to come from device {}", change->device)});
            continue;
        }
        if (change->seq <= seq) continue;  // read before, from an earlier copy
        if (parse_utc(change->time).value_or(limit) > limit) {
            report_.skipped.push_back(
                {shown, line, fmt::format("dated {}, more than a day ahead", change->time)});
            continue;
        }
        seq = change->seq;
        if (change->kind == ChangeKind::DeckRename) {
            KESTRUNE_TRY(apply_rename(*change, shown, line));
        } else {
            KESTRUNE_TRY(apply(*change));
        }
        ++report_.received;
    }
    KESTRUNE_ASSIGN(auto stmt,
                    db_.prepare("INSERT OR REPLACE INTO sync_journals (device, offset, line, seq) "
                                "VALUES (?1, ?2, ?3, ?4)"));
    KESTRUNE_TRY(stmt.bind(1, std::string_view(device)));
    KESTRUNE_TRY(stmt.bind(2, read->end));
    KESTRUNE_TRY(stmt.bind(3, line));
    KESTRUNE_TRY(stmt.bind(4, seq));
    return stmt.run();
}

Result<void> Sync::apply(const Change& change) {
    switch (change.kind) {
        case ChangeKind::Card:
            return apply_card(change);
        case ChangeKind::CardDelete:
            return apply_card_delete(change);
        case ChangeKind::Review:
            return apply_review(change);
        case ChangeKind::Unreview:
            return apply_unreview(change);
        case ChangeKind::DeckRename:
            break;
    }
    return {};
}

Result<void> Sync::apply_rename(const Change& change, const std::string& shown, std::int64_t line) {
    KESTRUNE_ASSIGN(auto from, deck_id(change.deck));
    KESTRUNE_ASSIGN(auto to, deck_id(change.new_name));
    if (to) {
        if (from)
            report_.skipped.push_back(
                {shown, line,
                 fmt::format("deck {} was not renamed: a deck named {} exists already", change.deck,
                             change.new_name)});
        return {};
    }
    if (from) KESTRUNE_TRY(storage_.update_deck_name(*from, change.new_name));
    return rename_records(change.deck, change.new_name);
}

Result<void> Sync::apply_card(const Change& change) {
    KESTRUNE_ASSIGN(auto known, record(change.deck, change.word));
    const std::string stamp = stamp_of(change.time, change.device);
    if (known) {
        if (change.gen < known->gen) return {};  // made before a deletion was seen
        if (change.gen == known->gen && !known->deleted && stamp <= known->stamp) return {};
    }
    KESTRUNE_ASSIGN(auto card, local_card(change.deck, change.word));
    if (card && known && change.gen > known->gen) {
        // A later life of the card: the one held here ended elsewhere.
        KESTRUNE_TRY(storage_.delete_card(*card));
        card.reset();
    }
    bool created = false;
    if (card) {
        KESTRUNE_TRY(storage_.update_card_content(*card, change.content));
        // Two devices that imported the same list agree on when the card was
        // made (and so when it was first due) as they agree on its content.
        KESTRUNE_ASSIGN(auto dated, db_.prepare("UPDATE cards SET created_at = ?2 WHERE id = ?1"));
        KESTRUNE_TRY(dated.bind(1, *card));
        KESTRUNE_TRY(dated.bind(2, std::string_view(change.created_at)));
        KESTRUNE_TRY(dated.run());
        dirty_.insert(*card);
    } else {
        KESTRUNE_ASSIGN(auto deck, deck_id(change.deck));
        if (!deck) {
            KESTRUNE_ASSIGN(auto made, storage_.insert_deck(change.deck, std::nullopt));
            deck = made.id;
        }
        KESTRUNE_ASSIGN(auto written, storage_.add_card(*deck, change.content));
        if (!written.written) return {};
        card = written.written->id;
        created = true;
        // The card as first made, wherever that was.
        KESTRUNE_ASSIGN(auto dated, db_.prepare("UPDATE cards SET created_at = ?2 WHERE id = ?1"));
        KESTRUNE_TRY(dated.bind(1, *card));
        KESTRUNE_TRY(dated.bind(2, std::string_view(change.created_at)));
        KESTRUNE_TRY(dated.run());
        KESTRUNE_ASSIGN(auto due, db_.prepare("UPDATE card_state SET due = ?2 WHERE card_id = ?1"));
        KESTRUNE_TRY(due.bind(1, *card));
        KESTRUNE_TRY(due.bind(2, std::string_view(change.created_at)));
        KESTRUNE_TRY(due.run());
    }
    CardRecord r;
    r.gen = change.gen;
    r.stamp = stamp;
    KESTRUNE_ASSIGN(r.fingerprint, fingerprint(*card));
    KESTRUNE_TRY(put_record(change.deck, change.word, r));
    if (!created) return {};
    // Reviews of this card that arrived before it did.
    KESTRUNE_ASSIGN(auto pending,
                    db_.prepare("SELECT reviewed_at, rating FROM sync_reviews WHERE deck = ?1 AND "
                                "word = ?2 AND gen = ?3 AND gone = 0 AND log_id IS NULL"));
    KESTRUNE_TRY(pending.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(pending.bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(pending.bind(3, change.gen));
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, pending.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto at, pending.text(0));
        KESTRUNE_ASSIGN(auto rating, pending.integer(1));
        rows.emplace_back(std::move(at), rating);
    }
    for (auto& [at, rating] : rows) {
        Change review;
        review.deck = change.deck;
        review.word = change.word;
        review.gen = change.gen;
        review.reviewed_at = at;
        review.rating = static_cast<int>(rating);
        KESTRUNE_ASSIGN(auto insert,
                        db_.prepare("INSERT INTO review_log (card_id, rating, reviewed_at) "
                                    "VALUES (?1, ?2, ?3)"));
        KESTRUNE_TRY(insert.bind(1, *card));
        KESTRUNE_TRY(insert.bind(2, rating));
        KESTRUNE_TRY(insert.bind(3, std::string_view(at)));
        KESTRUNE_TRY(insert.run());
        KESTRUNE_ASSIGN(auto claim,
                        db_.prepare("UPDATE sync_reviews SET log_id = ?6 WHERE deck = ?1 AND "
                                    "word = ?2 AND gen = ?3 AND reviewed_at = ?4 AND rating = ?5"));
        KESTRUNE_TRY(claim.bind(1, std::string_view(change.deck)));
        KESTRUNE_TRY(claim.bind(2, std::string_view(change.word)));
        KESTRUNE_TRY(claim.bind(3, change.gen));
        KESTRUNE_TRY(claim.bind(4, std::string_view(at)));
        KESTRUNE_TRY(claim.bind(5, rating));
        KESTRUNE_TRY(claim.bind(6, db_.last_insert_rowid()));
        KESTRUNE_TRY(claim.run());
        dirty_.insert(*card);
    }
    return {};
}

Result<void> Sync::apply_card_delete(const Change& change) {
    KESTRUNE_ASSIGN(auto known, record(change.deck, change.word));
    if (known && known->gen > change.gen) return {};
    KESTRUNE_ASSIGN(auto card, local_card(change.deck, change.word));
    if (card) {
        KESTRUNE_TRY(storage_.delete_card(*card));
        dirty_.erase(*card);
    }
    KESTRUNE_TRY(
        put_record(change.deck, change.word,
                   CardRecord{change.gen + 1, true, stamp_of(change.time, change.device), ""}));
    KESTRUNE_ASSIGN(auto forget, db_.prepare("UPDATE sync_reviews SET log_id = NULL "
                                             "WHERE deck = ?1 AND word = ?2"));
    KESTRUNE_TRY(forget.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(forget.bind(2, std::string_view(change.word)));
    return forget.run();
}

Result<void> Sync::apply_review(const Change& change) {
    KESTRUNE_ASSIGN(auto insert, db_.prepare("INSERT OR IGNORE INTO sync_reviews (deck, word, gen, "
                                             "reviewed_at, rating, device, seq, gone) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)"));
    KESTRUNE_TRY(insert.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(insert.bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(insert.bind(3, change.gen));
    KESTRUNE_TRY(insert.bind(4, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(insert.bind(5, std::int64_t{change.rating}));
    KESTRUNE_TRY(insert.bind(6, std::string_view(change.device)));
    KESTRUNE_TRY(insert.bind(7, change.seq));
    KESTRUNE_TRY(insert.run());
    if (db_.changes() == 0) return {};  // known already, or taken back
    KESTRUNE_ASSIGN(auto known, record(change.deck, change.word));
    if (!known || known->deleted || known->gen != change.gen) return {};
    KESTRUNE_ASSIGN(auto card, local_card(change.deck, change.word));
    if (!card) return {};
    KESTRUNE_ASSIGN(auto log, db_.prepare("INSERT INTO review_log (card_id, rating, reviewed_at) "
                                          "VALUES (?1, ?2, ?3)"));
    KESTRUNE_TRY(log.bind(1, *card));
    KESTRUNE_TRY(log.bind(2, std::int64_t{change.rating}));
    KESTRUNE_TRY(log.bind(3, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(log.run());
    KESTRUNE_ASSIGN(auto claim,
                    db_.prepare("UPDATE sync_reviews SET log_id = ?6 WHERE deck = ?1 AND "
                                "word = ?2 AND gen = ?3 AND reviewed_at = ?4 AND rating = ?5"));
    KESTRUNE_TRY(claim.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(claim.bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(claim.bind(3, change.gen));
    KESTRUNE_TRY(claim.bind(4, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(claim.bind(5, std::int64_t{change.rating}));
    KESTRUNE_TRY(claim.bind(6, db_.last_insert_rowid()));
    KESTRUNE_TRY(claim.run());
    dirty_.insert(*card);
    return {};
}

Result<void> Sync::apply_unreview(const Change& change) {
    KESTRUNE_ASSIGN(auto find, db_.prepare("SELECT log_id FROM sync_reviews WHERE deck = ?1 AND "
                                           "word = ?2 AND gen = ?3 AND reviewed_at = ?4 AND "
                                           "rating = ?5"));
    KESTRUNE_TRY(find.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(find.bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(find.bind(3, change.gen));
    KESTRUNE_TRY(find.bind(4, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(find.bind(5, std::int64_t{change.rating}));
    KESTRUNE_ASSIGN(bool row, find.step());
    std::optional<std::int64_t> log_id;
    if (row) {
        KESTRUNE_ASSIGN(log_id, find.optional_integer(0));
    }
    if (log_id) {
        KESTRUNE_ASSIGN(auto card, db_.prepare("SELECT card_id FROM review_log WHERE id = ?1"));
        KESTRUNE_TRY(card.bind(1, *log_id));
        KESTRUNE_ASSIGN(bool found, card.step());
        if (found) {
            KESTRUNE_ASSIGN(auto card_id, card.integer(0));
            dirty_.insert(card_id);
        }
        KESTRUNE_ASSIGN(auto drop, db_.prepare("DELETE FROM review_log WHERE id = ?1"));
        KESTRUNE_TRY(drop.bind(1, *log_id));
        KESTRUNE_TRY(drop.run());
    }
    // Remembered as taken back even when the review itself comes later.
    KESTRUNE_ASSIGN(auto mark,
                    db_.prepare("INSERT INTO sync_reviews (deck, word, gen, reviewed_at, rating, "
                                "device, seq, gone, log_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                                "1, NULL) ON CONFLICT DO UPDATE SET gone = 1, log_id = NULL"));
    KESTRUNE_TRY(mark.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(mark.bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(mark.bind(3, change.gen));
    KESTRUNE_TRY(mark.bind(4, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(mark.bind(5, std::int64_t{change.rating}));
    KESTRUNE_TRY(mark.bind(6, std::string_view(change.device)));
    KESTRUNE_TRY(mark.bind(7, change.seq));
    return mark.run();
}

// The card's state from its whole log, rating by rating through the deck's
// scheduler exactly as the rating step computes one, oldest first (reviews of
// the same second by device and sequence). Each log row gets its day counts
// and the state before it, so an undo here still restores exactly.
Result<void> Sync::replay(std::int64_t card_id) {
    KESTRUNE_ASSIGN(auto card, storage_.get_card_by_id(card_id));
    if (!card) return {};
    KESTRUNE_ASSIGN(auto policy, learning_policy(storage_, card->deck_id));
    const auto scheduler = policy.scheduler();
    KESTRUNE_ASSIGN(auto rows, db_.prepare("SELECT l.id, l.reviewed_at, l.rating FROM review_log l "
                                           "LEFT JOIN sync_reviews s ON s.log_id = l.id "
                                           "WHERE l.card_id = ?1 "
                                           "ORDER BY l.reviewed_at, s.device, s.seq, l.id"));
    KESTRUNE_TRY(rows.bind(1, card_id));
    struct Row {
        std::int64_t id;
        std::string at;
        std::int64_t rating;
    };
    std::vector<Row> log;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, rows.step());
        if (!row) break;
        Row r;
        KESTRUNE_ASSIGN(r.id, rows.integer(0));
        KESTRUNE_ASSIGN(r.at, rows.text(1));
        KESTRUNE_ASSIGN(r.rating, rows.integer(2));
        log.push_back(std::move(r));
    }
    KESTRUNE_ASSIGN(auto write_state,
                    db_.prepare("UPDATE card_state SET stability = ?2, difficulty = ?3, due = ?4, "
                                "reps = ?5, lapses = ?6, state = ?7 WHERE card_id = ?1"));
    auto store = [&](const CardState& s) -> Result<void> {
        KESTRUNE_TRY(write_state.bind(1, card_id));
        KESTRUNE_TRY(write_state.bind(2, s.stability));
        KESTRUNE_TRY(write_state.bind(3, s.difficulty));
        KESTRUNE_TRY(write_state.bind(4, std::string_view(s.due)));
        KESTRUNE_TRY(write_state.bind(5, std::int64_t{s.reps}));
        KESTRUNE_TRY(write_state.bind(6, std::int64_t{s.lapses}));
        KESTRUNE_TRY(write_state.bind(7, s.state.text()));
        KESTRUNE_TRY(write_state.run());
        write_state.reset();
        return {};
    };
    KESTRUNE_ASSIGN(auto has_undo, db_.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                               "AND name = 'review_undo'"));
    KESTRUNE_ASSIGN(bool undo_table, has_undo.step());
    if (undo_table) {
        KESTRUNE_ASSIGN(auto clear, db_.prepare("DELETE FROM review_undo WHERE card_id = ?1"));
        KESTRUNE_TRY(clear.bind(1, card_id));
        KESTRUNE_TRY(clear.run());
    }
    KESTRUNE_ASSIGN(auto days, db_.prepare("UPDATE review_log SET elapsed_days = ?2, "
                                           "scheduled_days = ?3 WHERE id = ?1"));
    CardState state{card_id, 0.0, 0.0, card->created_at, 0, 0, ReviewState::New};
    std::optional<std::string> last;
    for (const auto& r : log) {
        KESTRUNE_TRY(store(state));
        KESTRUNE_TRY(save_undo_on(db_, r.id, card_id));
        KESTRUNE_ASSIGN(auto at, parse_utc(r.at));
        const Rating rating(static_cast<Rating::Value>(r.rating));
        KESTRUNE_ASSIGN(auto review, scheduler.compute_review(state, last, rating, at));
        KESTRUNE_TRY(days.bind(1, r.id));
        KESTRUNE_TRY(days.bind(2, review.elapsed_days));
        KESTRUNE_TRY(days.bind(3, review.scheduled_days));
        KESTRUNE_TRY(days.run());
        days.reset();
        state.stability = review.stability;
        state.difficulty = review.difficulty;
        state.due = review.due;
        state.reps += 1;
        state.lapses += rating == Rating::Again ? 1 : 0;
        state.state = review.state;
        last = r.at;
    }
    KESTRUNE_TRY(store(state));
    ++report_.replayed;
    return {};
}

}  // namespace

Result<SyncReport> sync_folder(Storage& storage, const std::filesystem::path& dir, Instant now) {
    return Sync(storage, dir, now).run();
}

Result<std::optional<std::string>> stored_sync_dir(Storage& storage) {
    return storage.get_setting(kDirKey);
}

Result<void> store_sync_dir(Storage& storage, std::string_view dir) {
    return set_setting(storage.connection(), kDirKey, dir);
}

}  // namespace kestrune::sync
