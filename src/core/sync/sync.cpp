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
//    but not applied while its card is absent, and never again once undone;
//  - a card's hold (suspension, burial) and each deck setting: the later
//    (time, device) wins; a hold belongs to one generation of its card;
//  - a deck is its name, with a generation as a card has; a deleted deck
//    stays while it holds cards someone added without seeing the deletion,
//    and goes once they go.
// A deck's scheduling settings are part of every card's state: when one
// changes, here or elsewhere, every card of the deck is replayed.
#include "sync/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "card_json.hpp"
#include "learning_policy.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/known_settings.hpp"
#include "storage/sqlite.hpp"
#include "storage/undo.hpp"
#include "sync/journal.hpp"

namespace kestrune::sync {

namespace {

// Run on every sync, so each statement must do no harm the second time: the tables and triggers
// use IF NOT EXISTS, and the clock row is put in with OR IGNORE so its ticks survive. The triggers
// on settings fire only for keys starting with "deck.", so this module's own bookkeeping keys
// never tick the clock. For review_log only inserts and deletes tick it, so a replay that rewrites
// day counts does not. The primary key of sync_reviews is what lets one review be recorded only
// once.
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
CREATE TABLE IF NOT EXISTS sync_deck_life (
    name TEXT PRIMARY KEY,
    gen INTEGER NOT NULL,
    alive INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_deck_settings (
    deck TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT,
    stamp TEXT NOT NULL,
    PRIMARY KEY (deck, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_holds (
    deck TEXT NOT NULL,
    word TEXT NOT NULL,
    gen INTEGER NOT NULL,
    suspended INTEGER NOT NULL,
    buried_until TEXT,
    stamp TEXT NOT NULL,
    PRIMARY KEY (deck, word)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_clock (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    ticks INTEGER NOT NULL
);
INSERT OR IGNORE INTO sync_clock (id, ticks) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS sync_tick_card_add AFTER INSERT ON cards
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_card_edit AFTER UPDATE ON cards
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_card_delete AFTER DELETE ON cards
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_deck_add AFTER INSERT ON decks
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_deck_edit AFTER UPDATE ON decks
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_deck_delete AFTER DELETE ON decks
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_review_add AFTER INSERT ON review_log
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_review_delete AFTER DELETE ON review_log
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_hold_add AFTER INSERT ON card_hold
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_hold_edit AFTER UPDATE ON card_hold
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_hold_delete AFTER DELETE ON card_hold
BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_setting_add AFTER INSERT ON settings
WHEN NEW.key LIKE 'deck.%' BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_setting_edit AFTER UPDATE ON settings
WHEN NEW.key LIKE 'deck.%' BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TRIGGER IF NOT EXISTS sync_tick_setting_delete AFTER DELETE ON settings
WHEN OLD.key LIKE 'deck.%' BEGIN UPDATE sync_clock SET ticks = ticks + 1; END;
CREATE TABLE IF NOT EXISTS sync_journals (
    device TEXT PRIMARY KEY,
    offset INTEGER NOT NULL,
    line INTEGER NOT NULL,
    seq INTEGER NOT NULL
);
)sql";

// Holds the id this device writes under. It is kept in the settings table, so one database goes on
// writing the same journal from sync to sync.
constexpr std::string_view kDeviceKey = "sync_device_id";
// The last sequence number used by a sync that committed. The journal file can be ahead of it,
// which load_identity allows for.
constexpr std::string_view kSeqKey = "sync_seq";
// Read and written only by stored_sync_dir and store_sync_dir. The sync itself works in the folder
// it is passed and never looks here.
constexpr std::string_view kDirKey = "sync_dir";
// The review log as the last sync left it: its highest row id and its row
// count. Row ids only grow, so rows above the mark are the new ones, and a
// count short of mark-count plus new rows means some were taken back.
constexpr std::string_view kLogMarkKey = "sync_log_mark";
// With mark 10 and count 8, two rows above id 10 and 10 rows in all mean nothing was taken back (8
// + 2 = 10). If only 9 rows are there, one of the old rows has gone, and derive_reviews searches
// for it.
constexpr std::string_view kLogCountKey = "sync_log_count";
// How far ahead of this device's clock a change from elsewhere may be dated. The later time wins a
// merge, so a change from a clock set far ahead would otherwise beat every real edit until that
// time came.
constexpr auto kFutureLimit = std::chrono::hours(24);
// The change clock as the last sync left it: triggers on the tables sync
// journals tick it, so an unchanged clock means nothing here to journal and
// a sync that receives nothing either costs little more than opening.
constexpr std::string_view kClockKey = "sync_clock";

// The deck settings that travel: the settings-table keys "deck.<id>.<key>"
// and the deck's description. The first two shape every card's state.
constexpr std::string_view kDescriptionKey = "description";
// The settings whose change makes every card of a deck need a replay. A new setting that affects
// how a rating is computed has to be added here, or cards keep states computed with the old value
// and devices end up with different ones.
bool schedules(std::string_view key) {
    return key == "parameters" || key == "retention";
}
// The one filter for both directions: derive_settings journals only keys that pass it, and
// apply_deck_config reports and ignores the others. A key accepted here on one device but not on
// another travels no further than the journal.
bool synced_setting(std::string_view key) {
    if (key == "parameters" || key == "retention" || key == "new_per_day" || key == kDescriptionKey)
        return true;
    // Deck-scoped entries of the known settings travel without being named above, so adding one to
    // that list is enough to make it sync.
    for (const auto& s : known_settings())
        if (s.scope == KnownSetting::Scope::Deck && s.key == key) return true;
    return false;
}

// Serves both as a row of sync_holds and as the hold to put on a local card. A hold with neither
// suspension nor burial is a real value: it records that the card was released, and it can win
// over an older suspension.
struct Hold {
    std::int64_t gen = 0;
    bool suspended = false;
    std::optional<std::string> buried_until;
    std::string stamp;
    // The stamp is left out on purpose. Holds read from card_hold have none, and what decides
    // whether to journal is whether the hold itself differs from the one on record.
    bool same(const Hold& o) const {
        return gen == o.gen && suspended == o.suspended && buried_until == o.buried_until;
    }
};

// A first sync writes rows all over the file, like an import, and more of
// them: the sync tables' keys are names, inserted in no order. (Storage
// calls that bring their own cache size put it back when done.)
constexpr const char* kSyncCache = "PRAGMA cache_size = -65536";

// One row of sync_cards: what was last journaled or merged for a card name. For a deleted card
// `gen` is already the next generation, so deleting generation 0 leaves gen 1 with `deleted` set,
// and a card of generation 1 may then take the name. The record stays after the card goes, so that
// late edits of the old life can be recognised.
struct CardRecord {
    std::int64_t gen = 0;
    bool deleted = false;
    std::string stamp;
    std::string fingerprint;
};

// The zero byte keeps the parts apart, so deck "ab" with word "c" and deck "a" with word "bc" give
// different keys. Callers get the parts back by cutting at the first zero byte, which relies on
// deck names containing none.
std::string key_of(std::string_view deck, std::string_view word) {
    std::string k(deck);
    k += '\0';
    k += word;
    return k;
}

// Time then device: times have one fixed width, so the text orders them.
std::string stamp_of(std::string_view time, std::string_view device) {
    // The device only decides between equal times. Each device builds the stamp from the same two
    // fields of the journal line, so all of them pick the same winner without asking each other.
    return fmt::format("{} {}", time, device);
}

// Inserts or overwrites in one statement, on the given connection. Called during a sync it
// therefore belongs to the sync's transaction and commits together with the data it describes.
Result<void> set_setting(sql::Connection& db, std::string_view key, std::string_view value) {
    KESTRUNE_ASSIGN(auto stmt, db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    KESTRUNE_TRY(stmt.bind(1, key));
    KESTRUNE_TRY(stmt.bind(2, value));
    return stmt.run();
}

// Runs a query for a single integer. The parameter is always bound, so a query with no use for one
// carries "?1 = ?1" to give it a place.
Result<std::int64_t> scalar(sql::Connection& db, const char* sql, std::int64_t param) {
    KESTRUNE_ASSIGN(auto stmt, db.prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, param));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    // No row and NULL both count as 0. MAX(id) over an empty review log is NULL, for example, and
    // becomes a mark of 0, below any row id the log will hand out.
    if (!row || stmt.is_null(0)) return std::int64_t{0};
    return stmt.integer(0);
}

Result<std::int64_t> setting_int(Storage& storage, std::string_view key) {
    KESTRUNE_ASSIGN(auto text, storage.get_setting(key));
    // A missing setting gives -1, which no stored clock, mark or count can be. On a first sync
    // this makes the clock differ from its starting 0, so everything already in the database is
    // derived.
    return text ? std::strtoll(text->c_str(), nullptr, 10) : std::int64_t{-1};
}

// The state of a single run. The caches, the prepared statements and the in-memory card states
// below are valid only inside that run's transaction, so an object is made for one sync and not
// used again.
class Sync {
public:
    // The time is turned to text once, so every change of this run carries the same time and the
    // stamps stored here equal those other devices build from the lines. The connection is the
    // storage's own, so direct statements and Storage calls work in one transaction.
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
    Result<void> derive_settings();
    Result<void> derive_holds();
    Result<void> read_journals();
    Result<void> read_journal(const std::string& device, const std::filesystem::path& file,
                              const std::string& shown);
    Result<void> apply(const Change& change);
    Result<void> apply_card(const Change& change);
    Result<void> apply_card_delete(const Change& change);
    // New cards wait in `pending_` and are made together before any other
    // change is applied (or the same card changes again).
    Result<void> flush_new_cards();
    Result<void> finish_new_card(const Change& change, std::int64_t card_id);
    // The deck's id is looked up when the change arrives. The whole change is kept because
    // finish_new_card still needs its generation, time, device and creation time after the import
    // has made the card.
    struct PendingCard {
        std::int64_t deck;
        Change change;
    };
    // Cards in here have no row in cards and no record in sync_cards yet. Anything that looks a
    // card up by name must run flush_new_cards first, or it will take a waiting card for a missing
    // one.
    std::vector<PendingCard> pending_;
    // The names of the waiting cards, so apply_card can tell that a second change of one of them
    // has come and flush before comparing the two.
    std::set<std::string> pending_keys_;
    Result<void> apply_review(const Change& change);
    Result<void> apply_unreview(const Change& change);
    Result<void> apply_rename(const Change& change, const std::string& shown, std::int64_t line);
    Result<void> apply_deck_life(const Change& change);
    // A deck name's generation and whether it is alive, when on record.
    Result<std::optional<std::pair<std::int64_t, bool>>> deck_life(std::string_view name);
    Result<void> put_deck_life(std::string_view name, std::int64_t gen, bool alive);
    Result<void> apply_deck_config(const Change& change, const std::string& shown,
                                   std::int64_t line);
    Result<void> apply_hold(const Change& change);
    Result<void> write_hold(std::int64_t card_id, const Hold& hold);
    Result<std::optional<Hold>> hold_record(std::string_view deck, std::string_view word);
    Result<void> write_deck_setting(std::int64_t deck_id, std::string_view key,
                                    const std::optional<std::string>& value);
    Result<std::optional<std::string>> read_deck_setting(std::int64_t deck_id,
                                                         std::string_view key);
    Result<std::int64_t> ensure_deck(std::string_view name);
    Result<void> sweep_dead_decks();
    Result<void> replay(std::int64_t card_id);
    // A rating that comes after every other of its card (the usual case: a
    // journal lists a device's ratings in the order they were made) is rated
    // at once, as the device that made it did, and needs no replay; any other
    // leaves its card to be replayed whole.
    struct Live {
        // The state after the ratings merged so far. It lives in memory until run() stores it at
        // the end, so card_state lags behind it during the merge.
        CardState state;
        std::optional<std::string> last;  // when last rated
        std::string last_device;
        std::int64_t last_seq = 0;
        // Built from the deck's policy when the card was first loaded. If the deck's parameters
        // change later in the run this copy is out of date, which does no harm because such a deck
        // has all its cards replayed.
        Scheduler scheduler;
    };
    Result<Live*> live_card(std::int64_t card_id);
    Result<std::optional<ScheduledReview>> rate_in_place(std::int64_t card_id,
                                                         const Change& change);
    Result<void> store_state(std::int64_t card_id, const CardState& state);
    Result<const LearningPolicy*> policy_of(std::int64_t deck);
    // live_card hands out pointers into this map. An unordered_map keeps its elements in place
    // when others are added, so such a pointer holds until its own entry is erased. An entry must
    // be erased when its card is deleted.
    std::unordered_map<std::int64_t, Live> live_;

    // The card record and the local card of a name, remembered through the
    // sync (most changes are reviews, several of one card).
    Result<std::optional<CardRecord>> record(std::string_view deck, std::string_view word);
    Result<std::optional<CardRecord>> read_record(std::string_view deck, std::string_view word);
    // An absent record is remembered too, as an empty value. Entries are kept right by put_record,
    // and rename_records clears the map because its keys contain deck names.
    std::unordered_map<std::string, std::optional<CardRecord>> records_;
    // An absent card is remembered as well, so code that makes or deletes a card must erase its
    // entry here, or later changes in the same sync see the old answer.
    std::unordered_map<std::string, std::optional<std::int64_t>> cards_;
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
    // The number of the last change emitted, not the next free one. Right after emit() it is the
    // number of that change, which derive_reviews uses to fill its record.
    std::int64_t seq_ = 0;
    // Encoded changes waiting for run() to append them. Nothing reaches the journal until all of
    // derive() has succeeded, so an error halfway leaves the file as it was.
    std::vector<std::string> lines_;
    // Cards whose state must be computed again from the whole log. As a set it makes several
    // reasons cost one replay. Ids of cards deleted during the merge are taken out.
    std::set<std::int64_t> dirty_;
    // Statements run once per change, prepared once per sync.
    Result<sql::Statement*> cached(const char* sql);
    // Keyed by the address of the SQL text, not by its characters. Callers must pass text that
    // stays at one address for the whole sync, such as a literal; text from a temporary string
    // could leave its address to another query, which would then get the wrong statement.
    std::unordered_map<const char*, sql::Statement> cache_;
    // policy_of returns pointers into this map. An entry has to be erased when its deck's
    // parameters or retention change, or replays go on with the old policy.
    std::map<std::int64_t, LearningPolicy> policies_;
    bool undo_ready_ = false;
    std::set<std::int64_t> replay_decks_;    // every card of these
    std::vector<std::int64_t> fresh_cards_;  // cards journaled under a new name
    SyncReport report_;
};

// Local changes are derived and journaled before any other journal is read. The other way round, a
// merged change could overwrite a local edit that had not been given a stamp yet, and the edit
// would be lost without ever being compared.
Result<SyncReport> Sync::run() {
    KESTRUNE_ASSIGN(auto tx, storage_.begin_write());
    sql::BulkCache cache(db_);  // for the command cache size afterwards
    KESTRUNE_TRY(db_.execute(kSyncCache));
    // These must come before the clock is read and before any sync table is queried, since on a
    // first sync none of them exists.
    KESTRUNE_TRY(db_.execute(kSyncTables));
    KESTRUNE_TRY(load_identity());
    // The clock value stored by the last sync, or -1 when there was none. Any difference from the
    // current ticks means some journaled table was written since.
    KESTRUNE_ASSIGN(const auto seen, setting_int(storage_, kClockKey));
    KESTRUNE_ASSIGN(const auto ticks, scalar(db_, "SELECT ticks FROM sync_clock WHERE ?1 = ?1", 0));
    const bool changed_here = seen != ticks;
    if (changed_here) KESTRUNE_TRY(derive());
    if (!lines_.empty()) {
        KESTRUNE_TRY(append_lines(dir_, me_, lines_));
        // Stored in the transaction while the lines are already on disk. If the commit fails the
        // setting stays behind the file, and load_identity makes up for it from the journal.
        KESTRUNE_TRY(set_setting(db_, kSeqKey, std::to_string(seq_)));
    }
    report_.sent = static_cast<std::int64_t>(lines_.size());
    KESTRUNE_TRY(read_journals());
    // Only after all journals are read is it known whether a deleted deck is empty, as the
    // deletions of its last cards may sit in a later journal.
    KESTRUNE_TRY(sweep_dead_decks());
    // Decks are expanded into cards this late so that cards merged in this run are included and
    // decks just swept away are not.
    for (auto deck : replay_decks_) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT id FROM cards WHERE deck_id = ?1"));
        KESTRUNE_TRY(stmt.bind(1, deck));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto id, stmt.integer(0));
            dirty_.insert(id);
        }
    }
    // Replays run after all merging, so a card touched by several journals is computed once, from
    // its complete log.
    for (auto id : dirty_) KESTRUNE_TRY(replay(id));
    for (auto& [id, live] : live_) {
        // A card can have been rated in memory and then marked for replay, for instance when an
        // older rating came in afterwards. Its replay has already written the right state, and
        // storing the one in memory would overwrite it.
        if (dirty_.contains(id)) continue;
        KESTRUNE_TRY(store_state(id, live.state));
        ++report_.replayed;
    }
    // Read again because merging writes to the same tables and ticks the clock as well. If nothing
    // changed here and nothing merged had an effect, the snapshot, mark, count and clock already
    // stored are still right.
    KESTRUNE_ASSIGN(const auto after, scalar(db_, "SELECT ticks FROM sync_clock WHERE ?1 = ?1", 0));
    if (changed_here || after != ticks) {
        // Taken afresh after all deck changes, so the next derive_decks compares against the decks
        // as this sync leaves them and does not report merged renames, additions or deletions as
        // local ones.
        KESTRUNE_TRY(
            db_.execute("DELETE FROM sync_decks; "
                        "INSERT INTO sync_decks (deck_id, name) SELECT id, name FROM decks"));
        KESTRUNE_ASSIGN(auto mark, scalar(db_, "SELECT MAX(id) FROM review_log WHERE ?1 = ?1", 0));
        KESTRUNE_ASSIGN(auto count,
                        scalar(db_, "SELECT COUNT(*) FROM review_log WHERE ?1 = ?1", 0));
        KESTRUNE_TRY(set_setting(db_, kLogMarkKey, std::to_string(mark)));
        KESTRUNE_TRY(set_setting(db_, kLogCountKey, std::to_string(count)));
        // The ticks caused by this sync itself are included in what is stored, so the next sync
        // does not take merged changes for local ones. Writing these settings does not move the
        // clock, since their keys do not start with "deck.".
        KESTRUNE_ASSIGN(const auto final_ticks,
                        scalar(db_, "SELECT ticks FROM sync_clock WHERE ?1 = ?1", 0));
        KESTRUNE_TRY(set_setting(db_, kClockKey, std::to_string(final_ticks)));
    }
    // Many cached lookups stop after their first row and stay open on it. Resetting them ends
    // those reads before the commit.
    for (auto& [sql, stmt] : cache_) stmt.reset();
    KESTRUNE_TRY(tx.commit());
    return std::move(report_);
}

// Returns the statement reset and ready to bind, prepared at its first use. Every call with the
// same text gives the same statement, so a caller must finish with its rows before anything it
// calls asks for that text again; callers that need many rows copy them into a vector first.
Result<sql::Statement*> Sync::cached(const char* sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare(sql));
        it = cache_.emplace(sql, std::move(stmt)).first;
    } else {
        it->second.reset();
    }
    return &it->second;
}

// Sets the device id and the starting sequence number. It must come before derive(), since emit()
// puts both into every change.
Result<void> Sync::load_identity() {
    KESTRUNE_ASSIGN(auto device, storage_.get_setting(kDeviceKey));
    // A stored value that does not have the form of a device id is replaced by a new id, because
    // the id names the folder and other devices read only folders with such names.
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
    // With 40 in the setting and 43 in the journal, the next change gets 44. Readers skip any
    // number not above the last they saw, so a reused number would make them drop the new change.
    seq_ = std::max(seq_, journaled);
    return {};
}

// Fills in the fields that are the same for every kind of change, so callers set only the kind and
// its own fields. The number is raised before use: a device that has journaled nothing starts at
// 1.
void Sync::emit(Change change) {
    change.device = me_;
    change.seq = ++seq_;
    change.time = now_text_;
    lines_.push_back(encode_change(change));
}

// The order matters. Renames come first, as they move the records to the new name; otherwise every
// card of a renamed deck would look deleted under one name and added under another. Cards come
// before holds and reviews, which take their generation from the card records, and derive_reviews
// also needs the fresh_cards_ that derive_cards collects.
Result<void> Sync::derive() {
    KESTRUNE_TRY(derive_decks());
    KESTRUNE_TRY(derive_settings());
    KESTRUNE_TRY(derive_cards());
    KESTRUNE_TRY(derive_holds());
    return derive_reviews();
}

// Moves everything on record about a deck to its new name, for renames made here and elsewhere
// alike. Both caches are emptied because their keys begin with the deck name. With OR REPLACE a
// row already on record under the new name with the same key gives way to the moved one.
Result<void> Sync::rename_records(std::string_view from, std::string_view to) {
    records_.clear();
    cards_.clear();
    for (const char* sql : {"UPDATE OR REPLACE sync_cards SET deck = ?2 WHERE deck = ?1",
                            "UPDATE OR REPLACE sync_reviews SET deck = ?2 WHERE deck = ?1",
                            "UPDATE OR REPLACE sync_holds SET deck = ?2 WHERE deck = ?1",
                            "UPDATE OR REPLACE sync_deck_settings SET deck = ?2 WHERE deck = ?1",
                            "UPDATE OR REPLACE sync_deck_life SET name = ?2 WHERE name = ?1"}) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare(sql));
        KESTRUNE_TRY(stmt.bind(1, from));
        KESTRUNE_TRY(stmt.bind(2, to));
        KESTRUNE_TRY(stmt.run());
    }
    return {};
}

// Decks are matched by row id, which a rename leaves alone: the same id with another name than in
// the snapshot is a rename.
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
        // Done before derive_cards loads the records, so the renamed deck's cards are found under
        // the name they now have.
        KESTRUNE_TRY(rename_records(from, to));
    }
    // Decks made and removed here since the last sync.
    KESTRUNE_ASSIGN(auto life,
                    db_.prepare("SELECT d.name, 1 FROM decks d WHERE NOT EXISTS (SELECT 1 FROM "
                                "sync_decks s WHERE s.deck_id = d.id) UNION ALL SELECT s.name, 0 "
                                "FROM sync_decks s WHERE NOT EXISTS (SELECT 1 FROM decks d WHERE "
                                "d.id = s.deck_id) ORDER BY 2, 1"));
    // Deletions sort before creations, which matters when one name was deleted and made again
    // between two syncs. With the name alive at generation 0, the deletion is journaled with gen 0
    // and leaves the record at 1; the creation then reads 1 and is journaled with gen 1, so it
    // outlives the deletion everywhere. On a first sync the snapshot is empty and every deck
    // counts as created.
    std::vector<std::pair<std::string, bool>> changes;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, life.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto name, life.text(0));
        KESTRUNE_ASSIGN(auto alive, life.integer(1));
        changes.emplace_back(std::move(name), alive != 0);
    }
    for (auto& [name, alive] : changes) {
        KESTRUNE_ASSIGN(auto life, deck_life(name));
        Change c;
        c.kind = alive ? ChangeKind::DeckCreate : ChangeKind::DeckDelete;
        c.deck = name;
        c.gen = life ? life->first : 0;
        emit(c);
        // The journaled change names the generation it was made in, while the record keeps the one
        // that is valid afterwards: the same for a creation, one higher for a deletion.
        KESTRUNE_TRY(put_deck_life(name, alive ? c.gen : c.gen + 1, alive));
    }
    return {};
}

// An empty result means the name has never been on record. derive_decks takes that as generation
// 0, and apply_deck_life accepts any change for such a name.
Result<std::optional<std::pair<std::int64_t, bool>>> Sync::deck_life(std::string_view name) {
    KESTRUNE_ASSIGN(auto* stmt, cached("SELECT gen, alive FROM sync_deck_life WHERE name = ?1"));
    KESTRUNE_TRY(stmt->bind(1, name));
    KESTRUNE_ASSIGN(bool row, stmt->step());
    if (!row) return std::optional<std::pair<std::int64_t, bool>>();
    KESTRUNE_ASSIGN(auto gen, stmt->integer(0));
    KESTRUNE_ASSIGN(auto alive, stmt->integer(1));
    return std::optional(std::pair(gen, alive != 0));
}

Result<void> Sync::put_deck_life(std::string_view name, std::int64_t gen, bool alive) {
    KESTRUNE_ASSIGN(auto* stmt, cached("INSERT OR REPLACE INTO sync_deck_life (name, gen, alive) "
                                       "VALUES (?1, ?2, ?3)"));
    KESTRUNE_TRY(stmt->bind(1, name));
    KESTRUNE_TRY(stmt->bind(2, gen));
    KESTRUNE_TRY(stmt->bind(3, std::int64_t{alive ? 1 : 0}));
    return stmt->run();
}

// Hides where a deck's setting is kept: the description is a column of decks, the others are rows
// of the settings table. An empty result means the setting is at its default.
Result<std::optional<std::string>> Sync::read_deck_setting(std::int64_t deck_id,
                                                           std::string_view key) {
    if (key == kDescriptionKey) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT description FROM decks WHERE id = ?1"));
        KESTRUNE_TRY(stmt.bind(1, deck_id));
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return std::optional<std::string>();
        return stmt.optional_text(0);
    }
    return storage_.get_setting(fmt::format("deck.{}.{}", deck_id, key));
}

// The counterpart of read_deck_setting. Passing the value read before puts a setting back exactly,
// including back to unset, and apply_deck_config relies on that.
Result<void> Sync::write_deck_setting(std::int64_t deck_id, std::string_view key,
                                      const std::optional<std::string>& value) {
    if (key == kDescriptionKey) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("UPDATE decks SET description = ?2 WHERE id = ?1"));
        KESTRUNE_TRY(stmt.bind(1, deck_id));
        KESTRUNE_TRY(stmt.bind(2, value));
        return stmt.run();
    }
    const auto full = fmt::format("deck.{}.{}", deck_id, key);
    // Being at the default is stored as having no row, so the row is deleted instead of given an
    // empty value, which would read as a value of its own.
    if (!value) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("DELETE FROM settings WHERE key = ?1"));
        KESTRUNE_TRY(stmt.bind(1, std::string_view(full)));
        return stmt.run();
    }
    return set_setting(db_, full, *value);
}

// Deck settings changed here since the last sync: every synced key of every
// deck against the value last journaled or applied.
Result<void> Sync::derive_settings() {
    // Deck name and key with the value last journaled or merged. An entry without a value says the
    // setting was put back to its default, which is different from having no entry at all.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> known;
    {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT deck, key, value FROM sync_deck_settings"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto deck, stmt.text(0));
            KESTRUNE_ASSIGN(auto key, stmt.text(1));
            KESTRUNE_ASSIGN(auto value, stmt.optional_text(2));
            known.emplace(std::pair(std::move(deck), std::move(key)), std::move(value));
        }
    }
    std::map<std::int64_t, std::string> decks;
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> here;
    {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT id, name, description FROM decks"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto id, stmt.integer(0));
            KESTRUNE_ASSIGN(auto name, stmt.text(1));
            KESTRUNE_ASSIGN(auto description, stmt.optional_text(2));
            // Entered even when it is null, so a description that was cleared shows up as a
            // difference from the one on record.
            here[{name, std::string(kDescriptionKey)}] = std::move(description);
            decks.emplace(id, std::move(name));
        }
    }
    {
        // In ASCII '/' comes right after '.', so this range holds exactly the keys that begin with
        // "deck." and can be read from the key's index.
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT key, value FROM settings WHERE key "
                                               "BETWEEN 'deck.' AND 'deck/'"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto full, stmt.text(0));
            KESTRUNE_ASSIGN(auto value, stmt.text(1));
            // The search starts at 5, just past "deck.". In "deck.12.retention" the next dot is at
            // 7; the number read from position 5 stops there and gives deck 12, and the rest is
            // the key "retention".
            const auto dot = full.find('.', 5);
            if (dot == std::string::npos) continue;
            const auto id = std::strtoll(full.c_str() + 5, nullptr, 10);
            auto deck = decks.find(id);
            const auto key = full.substr(dot + 1);
            // Leaves out rows of decks that no longer exist, settings that do not travel, and a
            // settings row called "description", which would otherwise replace the value taken
            // from the decks table.
            if (deck == decks.end() || !synced_setting(key) || key == kDescriptionKey) continue;
            here[{deck->second, key}] = std::move(value);
        }
    }
    // A setting journaled before and gone since is back to its default.
    std::set<std::string> names;
    for (const auto& [id, name] : decks) names.insert(name);
    // Only for decks that are still here. The settings of a deleted deck stay on record
    // unjournaled, and ensure_deck uses them if the deck is made again.
    for (const auto& [k, value] : known)
        if (value && names.contains(k.first) && !here.contains(k)) here[k] = std::nullopt;
    KESTRUNE_ASSIGN(auto put, db_.prepare("INSERT OR REPLACE INTO sync_deck_settings (deck, key, "
                                          "value, stamp) VALUES (?1, ?2, ?3, ?4)"));
    const std::string stamp = stamp_of(now_text_, me_);
    for (const auto& [k, value] : here) {
        auto it = known.find(k);
        // A setting never on record is journaled only if it has a value, so a new deck's empty
        // description makes no line. One on record is journaled when it differs, including a
        // change from a value to none.
        if (it == known.end() ? !value : it->second == value) continue;
        Change c;
        c.kind = ChangeKind::DeckConfig;
        c.deck = k.first;
        c.key = k.second;
        c.value = value;
        emit(c);
        KESTRUNE_TRY(put.bind(1, std::string_view(k.first)));
        KESTRUNE_TRY(put.bind(2, std::string_view(k.second)));
        KESTRUNE_TRY(put.bind(3, value));
        KESTRUNE_TRY(put.bind(4, std::string_view(stamp)));
        KESTRUNE_TRY(put.run());
        put.reset();
        // A local change of these settings has left the cards with states computed under the old
        // ones, so the deck is replayed here just as other devices will replay it when they read
        // the line.
        if (schedules(k.second)) {
            KESTRUNE_ASSIGN(auto id, deck_id(k.first));
            if (id) replay_decks_.insert(*id);
        }
    }
    return {};
}

// Returns the hold on record for a card name whether or not that card is present, so a hold can
// arrive and be kept before its card does.
Result<std::optional<Hold>> Sync::hold_record(std::string_view deck, std::string_view word) {
    KESTRUNE_ASSIGN(auto* stmt, cached("SELECT gen, suspended, buried_until, stamp FROM "
                                       "sync_holds WHERE deck = ?1 AND word = ?2"));
    KESTRUNE_TRY(stmt->bind(1, deck));
    KESTRUNE_TRY(stmt->bind(2, word));
    KESTRUNE_ASSIGN(bool row, stmt->step());
    if (!row) return std::optional<Hold>();
    Hold h;
    KESTRUNE_ASSIGN(h.gen, stmt->integer(0));
    KESTRUNE_ASSIGN(auto suspended, stmt->integer(1));
    h.suspended = suspended != 0;
    KESTRUNE_ASSIGN(h.buried_until, stmt->optional_text(2));
    KESTRUNE_ASSIGN(h.stamp, stmt->text(3));
    return std::optional<Hold>(std::move(h));
}

// Makes card_hold match the given hold. The table has rows only for held cards, so a released card
// loses its row instead of keeping an empty one.
Result<void> Sync::write_hold(std::int64_t card_id, const Hold& hold) {
    if (!hold.suspended && !hold.buried_until) {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("DELETE FROM card_hold WHERE card_id = ?1"));
        KESTRUNE_TRY(stmt.bind(1, card_id));
        return stmt.run();
    }
    KESTRUNE_ASSIGN(auto stmt, db_.prepare("INSERT OR REPLACE INTO card_hold (card_id, suspended, "
                                           "buried_until) VALUES (?1, ?2, ?3)"));
    KESTRUNE_TRY(stmt.bind(1, card_id));
    KESTRUNE_TRY(stmt.bind(2, std::int64_t{hold.suspended ? 1 : 0}));
    KESTRUNE_TRY(stmt.bind(3, hold.buried_until));
    return stmt.run();
}

// Holds changed here since the last sync: the hold table (small: only held
// cards have rows) against the holds last journaled or applied.
Result<void> Sync::derive_holds() {
    // Holds by card name as last journaled or merged, including blank ones left by a release.
    std::map<std::string, Hold> known;
    {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT deck, word, gen, suspended, buried_until, "
                                               "stamp FROM sync_holds"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto deck, stmt.text_view(0));
            KESTRUNE_ASSIGN(auto word, stmt.text_view(1));
            Hold h;
            KESTRUNE_ASSIGN(h.gen, stmt.integer(2));
            KESTRUNE_ASSIGN(auto suspended, stmt.integer(3));
            h.suspended = suspended != 0;
            KESTRUNE_ASSIGN(h.buried_until, stmt.optional_text(4));
            KESTRUNE_ASSIGN(h.stamp, stmt.text(5));
            known.emplace(key_of(deck, word), std::move(h));
        }
    }
    // Held cards here, and every card with a hold on record, with the
    // generation their card record has (none: a second card of one word).
    std::map<std::string, std::optional<Hold>> here;
    {
        // The generation comes from sync_cards, which derive_cards has just brought up to date, so
        // cards added since the last sync are found too. The MIN(id) condition keeps to the first
        // card of a word, the same one the other steps sync.
        KESTRUNE_ASSIGN(auto stmt,
                        db_.prepare("SELECT d.name, c.word, k.gen, h.suspended, h.buried_until "
                                    "FROM card_hold h JOIN cards c ON c.id = h.card_id "
                                    "JOIN decks d ON d.id = c.deck_id JOIN sync_cards k ON "
                                    "k.deck = d.name AND k.word = c.word AND k.deleted = 0 "
                                    "WHERE c.id = (SELECT MIN(o.id) FROM cards o WHERE "
                                    "o.deck_id = c.deck_id AND o.word = c.word)"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto deck, stmt.text_view(0));
            KESTRUNE_ASSIGN(auto word, stmt.text_view(1));
            Hold h;
            KESTRUNE_ASSIGN(h.gen, stmt.integer(2));
            KESTRUNE_ASSIGN(auto suspended, stmt.integer(3));
            h.suspended = suspended != 0;
            KESTRUNE_ASSIGN(h.buried_until, stmt.optional_text(4));
            here.emplace(key_of(deck, word), std::move(h));
        }
    }
    for (const auto& [key, h] : known) {
        // A hold that is still there is compared below, and one on record as blank has nothing
        // left to release.
        if (here.contains(key) || (!h.suspended && !h.buried_until)) continue;
        const auto zero = key.find('\0');
        KESTRUNE_ASSIGN(auto card, record(key.substr(0, zero), key.substr(zero + 1)));
        KESTRUNE_ASSIGN(auto local, local_card(key.substr(0, zero), key.substr(zero + 1)));
        // Released here, unless the card itself went (its hold went with it).
        if (card && !card->deleted && card->gen == h.gen && local)
            here.emplace(key, Hold{h.gen, false, std::nullopt, ""});
    }
    const std::string stamp = stamp_of(now_text_, me_);
    KESTRUNE_ASSIGN(auto put, db_.prepare("INSERT OR REPLACE INTO sync_holds (deck, word, gen, "
                                          "suspended, buried_until, stamp) VALUES (?1, ?2, ?3, "
                                          "?4, ?5, ?6)"));
    // Holds both the rows of card_hold and the releases just worked out. Only those that differ
    // from the record are journaled, so an unchanged suspension makes no line however often the
    // device syncs.
    for (auto& [key, h] : here) {
        if (!h) continue;
        auto it = known.find(key);
        if (it != known.end() && it->second.same(*h)) continue;
        const auto zero = key.find('\0');
        Change c;
        c.kind = ChangeKind::CardHold;
        c.deck = key.substr(0, zero);
        c.word = key.substr(zero + 1);
        c.gen = h->gen;
        c.suspended = h->suspended;
        c.buried_until = h->buried_until;
        emit(c);
        KESTRUNE_TRY(put.bind(1, std::string_view(c.deck)));
        KESTRUNE_TRY(put.bind(2, std::string_view(c.word)));
        KESTRUNE_TRY(put.bind(3, c.gen));
        KESTRUNE_TRY(put.bind(4, std::int64_t{c.suspended ? 1 : 0}));
        KESTRUNE_TRY(put.bind(5, c.buried_until));
        // The same stamp other devices build from the line just emitted, so a later comparison of
        // this hold gives the same result here and there.
        KESTRUNE_TRY(put.bind(6, std::string_view(stamp)));
        KESTRUNE_TRY(put.run());
        put.reset();
    }
    return {};
}

// The column order is a contract. fingerprint_of reads columns 3 to 8, content_of columns 2 to 8,
// and derive_cards also uses 0, 1, 2 and 9, so a column added in the middle shifts all of them.
constexpr const char* kCardColumns =
    "SELECT c.id, d.name, c.word, c.language, c.meanings, c.pronunciations, c.tags, "
    "c.source_name, c.source_license, c.created_at FROM cards c JOIN decks d ON d.id = c.deck_id ";

// Joins the stored text of the content columns. Deck and word are left out because they are the
// record's key, and the creation time because it is not content, so changing that alone journals
// nothing. The result is compared with the one saved by earlier syncs: changing its form, or the
// way these columns are encoded, makes every card look edited once.
std::string fingerprint_of(const sql::Statement& row) {
    std::string fp;
    for (int col = 3; col <= 8; ++col) {
        // NULL gets a mark of its own, so a card without a source differs from one whose source is
        // an empty text.
        if (row.is_null(col)) {
            fp += "\x01";
        } else {
            fp += row.text_view(col).value_or("");
        }
        fp += '\x1f';
    }
    return fp;
}

// Rebuilds the card content from the row for the journal. A column that cannot be decoded gives an
// error, which ends the sync before any line is written. The licence is read only when there is a
// source, as it is stored as part of one.
Result<ImportCard> content_of(const sql::Statement& row) {
    ImportCard c;
    KESTRUNE_ASSIGN(c.word, row.text(2));
    KESTRUNE_ASSIGN(c.language, row.text(3));
    KESTRUNE_ASSIGN(auto meanings, row.text_view(4));
    KESTRUNE_ASSIGN(auto prons, row.text_view(5));
    KESTRUNE_ASSIGN(auto tags, row.text_view(6));
    KESTRUNE_ASSIGN(c.meanings, decode_meanings(meanings));
    KESTRUNE_ASSIGN(c.pronunciations, decode_pronunciations(prons));
    KESTRUNE_ASSIGN(c.tags, decode_tags(tags));
    KESTRUNE_ASSIGN(auto source, row.optional_text(7));
    if (source) {
        KESTRUNE_ASSIGN(auto license, row.optional_text(8));
        c.source = Source{*source, license};
    }
    return c;
}

Result<void> Sync::derive_cards() {
    // All records are loaded at once and looked up in memory, since every card in the database is
    // compared.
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
    // Does two jobs: it spots a second card of the same word in the first loop, and in the second
    // it tells which recorded cards are gone.
    std::set<std::string> present;
    // Ordering by id makes the card kept for a repeated word the one with the lowest id, the same
    // one local_card finds with MIN(id).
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
        // The usual case: the card is on record, alive and unchanged. A deleted record never
        // matches here, so a card added again is journaled even if its content is what it was
        // before.
        if (it != known.end() && !it->second.deleted && it->second.fingerprint == fp) continue;
        // A card known by another name before (its word was edited): its
        // reviews are journaled again under this one.
        if (it == known.end() || it->second.deleted) {
            KESTRUNE_ASSIGN(auto id, stmt.integer(0));
            fresh_cards_.push_back(id);
        }
        CardRecord r;
        // A name not on record starts at 0, and an edited card keeps its generation. For a card
        // added again, the deletion has already raised the record: deleted in generation 0 it
        // stands at 1, and the new card is journaled with gen 1, which other devices accept after
        // the deletion.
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
    // Recorded cards that were not met above are gone from under their name, whether deleted,
    // given another word or moved to another deck. In the last two cases the loop above has
    // journaled the card under its new name.
    for (auto& [key, r] : known) {
        if (r.deleted || present.contains(key)) continue;
        auto zero = key.find('\0');
        Change c;
        c.kind = ChangeKind::CardDelete;
        c.deck = key.substr(0, zero);
        c.word = key.substr(zero + 1);
        c.gen = r.gen;
        emit(c);
        // The line carries the generation that was deleted and the record the one after it, so gen
        // 0 is journaled and gen 1 is stored as deleted.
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
    // Before any sync the mark is -1, so this counts the whole log.
    KESTRUNE_ASSIGN(const auto above,
                    scalar(db_, "SELECT COUNT(*) FROM review_log WHERE id > ?1", mark));
    const std::int64_t since = std::max<std::int64_t>(mark, 0);
    // Ratings taken back here since the last sync.
    if (mark < 0 || count < 0 || now_count != count + above) {
        // This looks at every recorded review, which is why it runs only when the counts disagree
        // or are missing. It finds the records whose log row no longer exists.
        KESTRUNE_ASSIGN(auto stmt,
                        db_.prepare("SELECT s.deck, s.word, s.gen, s.reviewed_at, s.rating, "
                                    "c.gen, c.deleted FROM sync_reviews s LEFT JOIN sync_cards c "
                                    "ON c.deck = s.deck AND c.word = s.word "
                                    "WHERE s.log_id IS NOT NULL AND NOT EXISTS "
                                    "(SELECT 1 FROM review_log l WHERE l.id = s.log_id)"));
        // Releases the record from its vanished log row in either case, and sets `gone` only when
        // the rating was really undone. Without the release the next full search would find the
        // same record again.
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
                // The card's state is computed again from the ratings that remain, so it matches
                // what other devices get when they apply the same line.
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
    // Rows up to the mark were handled by an earlier sync. Above it, the query passes over rows
    // that already have a record, and takes each card's generation from the records derive_cards
    // updated.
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
    // One rating of this device's log that no journal line names yet.
    auto journal = [&](std::int64_t log_id, std::int64_t card_id, Change& c) -> Result<void> {
        c.kind = ChangeKind::Review;
        // The first five parameters are the review's key in the find, claim and insert statements
        // alike, so one helper binds them all. A change to the order in one of those statements
        // must be made in the others.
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
            // Both values are taken out first, since a reset ends the row they are read from.
            find.reset();
            // A record that is not undone and has no log row takes this one, and needs no new line
            // because the review is in a journal already. In the other cases the log row is
            // removed: the rating was taken back, or another row stands for it already.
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
            // The log, or the order of its rows, may now differ from the one the card's state was
            // computed from, so the card is replayed.
            dirty_.insert(card_id);
            return {};
        }
        find.reset();
        // emit() must come before the insert, which stores seq_ as the number of the line just
        // made.
        emit(c);
        KESTRUNE_TRY(bind_key(insert));
        KESTRUNE_TRY(insert.bind(6, std::string_view(me_)));
        KESTRUNE_TRY(insert.bind(7, seq_));
        KESTRUNE_TRY(insert.bind(8, log_id));
        KESTRUNE_TRY(insert.run());
        insert.reset();
        return {};
    };
    // Reviews of cards whose word changed: they leave the old name's record
    // (whose card was journaled as deleted) for the new one.
    for (auto card_id : fresh_cards_) {
        // Finds the card's ratings that are still recorded under another deck or word than it now
        // has. Ratings without a record are left to the main loop below.
        KESTRUNE_ASSIGN(auto old,
                        db_.prepare("SELECT l.id, l.reviewed_at, l.rating, d.name, c.word, k.gen "
                                    "FROM review_log l JOIN sync_reviews s ON s.log_id = l.id "
                                    "JOIN cards c ON c.id = l.card_id JOIN decks d ON "
                                    "d.id = c.deck_id JOIN sync_cards k ON k.deck = d.name AND "
                                    "k.word = c.word WHERE l.card_id = ?1 AND (s.deck <> d.name "
                                    "OR s.word <> c.word) ORDER BY l.id"));
        KESTRUNE_TRY(old.bind(1, card_id));
        // Collected before any is moved, because moving them changes sync_reviews, which this
        // query reads.
        std::vector<std::pair<std::int64_t, Change>> moved;
        for (;;) {
            KESTRUNE_ASSIGN(bool row, old.step());
            if (!row) break;
            Change c;
            KESTRUNE_ASSIGN(auto log_id, old.integer(0));
            KESTRUNE_ASSIGN(c.reviewed_at, old.text(1));
            KESTRUNE_ASSIGN(auto rating, old.integer(2));
            c.rating = static_cast<int>(rating);
            KESTRUNE_ASSIGN(c.deck, old.text(3));
            KESTRUNE_ASSIGN(c.word, old.text(4));
            KESTRUNE_ASSIGN(c.gen, old.integer(5));
            moved.emplace_back(log_id, std::move(c));
        }
        KESTRUNE_ASSIGN(auto release,
                        db_.prepare("UPDATE sync_reviews SET log_id = NULL WHERE log_id = ?1"));
        for (auto& [log_id, c] : moved) {
            // The old name's record has to let go of the log row first, or two records would point
            // at one row. The record itself stays, unattached, and the rating gets a new one under
            // the new name.
            KESTRUNE_TRY(release.bind(1, log_id));
            KESTRUNE_TRY(release.run());
            release.reset();
            KESTRUNE_TRY(journal(log_id, card_id, c));
        }
    }
    // The query begins to run only at this first step, after the moved ratings have got their new
    // records, so it does not return them a second time.
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto log_id, stmt.integer(0));
        KESTRUNE_ASSIGN(auto card_id, stmt.integer(5));
        KESTRUNE_ASSIGN(auto first_id, stmt.integer(7));
        // Ratings of a second card with the same word stay local, as that card is not synced
        // either.
        if (card_id != first_id) continue;
        Change c;
        KESTRUNE_ASSIGN(c.deck, stmt.text(1));
        KESTRUNE_ASSIGN(c.word, stmt.text(2));
        KESTRUNE_ASSIGN(c.reviewed_at, stmt.text(3));
        KESTRUNE_ASSIGN(auto rating, stmt.integer(4));
        c.rating = static_cast<int>(rating);
        KESTRUNE_ASSIGN(c.gen, stmt.integer(6));
        KESTRUNE_TRY(journal(log_id, card_id, c));
    }
    return {};
}

// Reads through the cache. Repeated changes of one card, such as a run of reviews, cost one query.
Result<std::optional<CardRecord>> Sync::record(std::string_view deck, std::string_view word) {
    auto key = key_of(deck, word);
    if (auto it = records_.find(key); it != records_.end()) return it->second;
    KESTRUNE_ASSIGN(auto found, read_record(deck, word));
    records_.emplace(std::move(key), found);
    return found;
}

// The uncached lookup. Nothing but record() should call it, so that absent records are remembered
// too.
Result<std::optional<CardRecord>> Sync::read_record(std::string_view deck, std::string_view word) {
    KESTRUNE_ASSIGN(auto* stmt, cached("SELECT gen, deleted, stamp, fingerprint FROM "
                                       "sync_cards WHERE deck = ?1 AND word = ?2"));
    KESTRUNE_TRY(stmt->bind(1, deck));
    KESTRUNE_TRY(stmt->bind(2, word));
    KESTRUNE_ASSIGN(bool row, stmt->step());
    if (!row) return std::optional<CardRecord>();
    CardRecord r;
    KESTRUNE_ASSIGN(r.gen, stmt->integer(0));
    KESTRUNE_ASSIGN(auto deleted, stmt->integer(1));
    r.deleted = deleted != 0;
    KESTRUNE_ASSIGN(r.stamp, stmt->text(2));
    KESTRUNE_ASSIGN(r.fingerprint, stmt->text(3));
    return std::optional<CardRecord>(std::move(r));
}

// The only writer of single card records: it updates the cache and the table together. Writing
// sync_cards directly for one card would leave record() returning the old version for the rest of
// the sync.
Result<void> Sync::put_record(std::string_view deck, std::string_view word, const CardRecord& r) {
    records_[key_of(deck, word)] = r;
    KESTRUNE_ASSIGN(auto* stmt,
                    cached("INSERT OR REPLACE INTO sync_cards (deck, word, gen, deleted, "
                           "stamp, fingerprint) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    KESTRUNE_TRY(stmt->bind(1, deck));
    KESTRUNE_TRY(stmt->bind(2, word));
    KESTRUNE_TRY(stmt->bind(3, r.gen));
    KESTRUNE_TRY(stmt->bind(4, std::int64_t{r.deleted ? 1 : 0}));
    KESTRUNE_TRY(stmt->bind(5, std::string_view(r.stamp)));
    KESTRUNE_TRY(stmt->bind(6, std::string_view(r.fingerprint)));
    return stmt->run();
}

Result<std::optional<std::int64_t>> Sync::local_card(std::string_view deck, std::string_view word) {
    auto key = key_of(deck, word);
    if (auto it = cards_.find(key); it != cards_.end()) return it->second;
    // MIN always returns one row, with NULL when there is no such card, so the value has to be
    // read as optional. The lowest id is the card that stands for a word held twice.
    KESTRUNE_ASSIGN(auto* stmt, cached("SELECT MIN(c.id) FROM cards c JOIN decks d ON "
                                       "d.id = c.deck_id WHERE d.name = ?1 AND c.word = ?2"));
    KESTRUNE_TRY(stmt->bind(1, deck));
    KESTRUNE_TRY(stmt->bind(2, word));
    KESTRUNE_ASSIGN(bool row, stmt->step());
    std::optional<std::int64_t> id;
    if (row) {
        KESTRUNE_ASSIGN(id, stmt->optional_integer(0));
    }
    cards_.emplace(std::move(key), id);
    return id;
}

Result<std::string> Sync::fingerprint(std::int64_t card_id) {
    // Static so that the text keeps one address, as cached() requires. A local string would have a
    // new one at each call.
    static const std::string sql = std::string(kCardColumns) + "WHERE c.id = ?1";
    KESTRUNE_ASSIGN(auto* stmt, cached(sql.c_str()));
    KESTRUNE_TRY(stmt->bind(1, card_id));
    KESTRUNE_ASSIGN(bool row, stmt->step());
    // A card that does not exist has an empty fingerprint; a real one always contains the
    // separators.
    if (!row) return std::string();
    return fingerprint_of(*stmt);
}

// Asked of the database each time, so decks made, renamed or deleted during the merge need no
// cache kept in step.
Result<std::optional<std::int64_t>> Sync::deck_id(std::string_view name) {
    KESTRUNE_ASSIGN(auto* stmt, cached("SELECT id FROM decks WHERE name = ?1"));
    KESTRUNE_TRY(stmt->bind(1, name));
    KESTRUNE_ASSIGN(bool row, stmt->step());
    if (!row) return std::optional<std::int64_t>();
    KESTRUNE_ASSIGN(auto id, stmt->integer(0));
    return std::optional<std::int64_t>(id);
}

Result<void> Sync::read_journals() {
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> entries;
    // The error code form of the iterator is used for opening and for each step, so a folder that
    // cannot be read ends the loop and becomes an error result instead of an exception.
    for (auto it = std::filesystem::directory_iterator(dir_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        entries.push_back(*it);
    if (ec)
        return std::unexpected(
            Error::io(fmt::format("cannot read {}: {}", dir_.string(), ec.message())));
    // Directory order is up to the file system. Sorting makes runs over the same folder read the
    // journals, and list the skipped entries, in the same order.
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
            // Other files next to the journal, such as a copy made by a syncing tool, are named in
            // the report but not read, because only the one journal has a stored reading place.
            if (fname != kJournalFile) {
                report_.skipped.push_back({shown, 0, "not a journal"});
                continue;
            }
            // The device's own changes are in its database already, so its own journal is not
            // merged.
            if (name != me_) KESTRUNE_TRY(read_journal(name, file.path(), shown));
        }
    }
    return {};
}

Result<void> Sync::read_journal(const std::string& device, const std::filesystem::path& file,
                                const std::string& shown) {
    // A device met for the first time is read from its header on, with every number accepted.
    std::int64_t offset = 0, line = 0, seq = 0;
    bool known = false;
    {
        KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT offset, line, seq FROM sync_journals "
                                               "WHERE device = ?1"));
        KESTRUNE_TRY(stmt.bind(1, std::string_view(device)));
        KESTRUNE_ASSIGN(bool row, stmt.step());
        known = row;
        if (row) {
            KESTRUNE_ASSIGN(offset, stmt.integer(0));
            KESTRUNE_ASSIGN(line, stmt.integer(1));
            KESTRUNE_ASSIGN(seq, stmt.integer(2));
        }
    }
    // A few megabytes at a time, so a first sync of a long journal does not
    // hold all of it.
    constexpr std::int64_t kChunk = 8 << 20;
    // Moves forward with each chunk while `offset` keeps the old place, so the two can be compared
    // at the end.
    std::int64_t end = offset;
    const auto limit = now_ + kFutureLimit;
    for (bool first = true;; first = false) {
        auto read = read_new_lines(file, end, kChunk);
        if (!read) {
            report_.skipped.push_back({shown, 0, read.error().display()});
            // If nothing was read, the stored place stays untouched and the next sync tries again
            // from there. When a later chunk fails, the loop ends instead and the place reached so
            // far is saved, as its changes have been merged.
            if (first) return {};
            break;
        }
        // The line count starts over so that the new copy's header is checked. The last sequence
        // number is kept, so the changes it shares with the old copy are passed over and only
        // newer ones are merged.
        if (read->start != end) line = 0;  // replaced by another copy: read again
        for (const auto& text : read->lines) {
            ++line;
            // The header is checked whenever reading starts at the beginning. A wrong one ends the
            // reading of this journal without saving a place, so it is looked at again next time.
            if (line == 1) {
                auto header = decode_header(text);
                if (!header) {
                    report_.skipped.push_back({shown, 0, "not a journal"});
                    return {};
                }
                if (*header != device) {
                    report_.skipped.push_back(
                        {shown, 0,
                         fmt::format("a journal of device {} in the folder of {}", *header,
                                     device)});
                    return {};
                }
                continue;
            }
            // One bad line does not stop the journal: it is reported with its number and the rest
            // is read. The place saved afterwards lies beyond it, so it is not reported at every
            // sync.
            auto change = decode_change(text);
            if (!change) {
                report_.skipped.push_back({shown, line, change.error().text()});
                continue;
            }
            // Sequence numbers and stamps are per device, so a line naming another device cannot
            // be judged by this journal's numbers.
            if (change->device != device) {
                report_.skipped.push_back(
                    {shown, line, fmt::format("claims to come from device {}", change->device)});
                continue;
            }
            if (change->seq <= seq) continue;  // read before, from an earlier copy
            // If it is noon now, a change dated up to noon tomorrow is merged, which leaves room
            // for clocks that differ a little or were set wrongly by some hours.
            if (parse_utc(change->time).value_or(limit) > limit) {
                report_.skipped.push_back(
                    {shown, line, fmt::format("dated {}, more than a day ahead", change->time)});
                continue;
            }
            seq = change->seq;
            // Any other kind may concern a card that is still waiting, such as its first review,
            // and would find no card and no record. A long run of card lines is still imported
            // together.
            if (change->kind != ChangeKind::Card) KESTRUNE_TRY(flush_new_cards());
            if (change->kind == ChangeKind::DeckRename) {
                // These two are called directly because they can refuse a change and then need the
                // file and line for the report.
                KESTRUNE_TRY(apply_rename(*change, shown, line));
            } else if (change->kind == ChangeKind::DeckConfig) {
                KESTRUNE_TRY(apply_deck_config(*change, shown, line));
            } else {
                KESTRUNE_TRY(apply(*change));
            }
            // Counts every change handed to the merge, including those that lose against what is
            // on record.
            ++report_.received;
        }
        end = read->end;
        if (!read->more) break;
    }
    // Cards at the very end of the journal are still waiting. They must be made before the place
    // is saved, and before the next journal, whose changes may concern them.
    KESTRUNE_TRY(flush_new_cards());
    if (known && end == offset) return {};  // nothing new there
    KESTRUNE_ASSIGN(auto stmt,
                    db_.prepare("INSERT OR REPLACE INTO sync_journals (device, offset, line, seq) "
                                "VALUES (?1, ?2, ?3, ?4)"));
    KESTRUNE_TRY(stmt.bind(1, std::string_view(device)));
    KESTRUNE_TRY(stmt.bind(2, end));
    KESTRUNE_TRY(stmt.bind(3, line));
    // Offset, line and sequence number are saved in the same transaction as the changes they
    // cover, so the stored place never runs ahead of the merged data.
    KESTRUNE_TRY(stmt.bind(4, seq));
    return stmt.run();
}

Result<void> Sync::apply(const Change& change) {
    // Every kind is listed and there is no default, so the compiler can warn when a new one is
    // added and not handled here. Renames and settings do not come this way; read_journal sends
    // them to their own functions.
    switch (change.kind) {
        case ChangeKind::Card:
            return apply_card(change);
        case ChangeKind::CardDelete:
            return apply_card_delete(change);
        case ChangeKind::Review:
            return apply_review(change);
        case ChangeKind::Unreview:
            return apply_unreview(change);
        case ChangeKind::DeckCreate:
        case ChangeKind::DeckDelete:
            return apply_deck_life(change);
        case ChangeKind::CardHold:
            return apply_hold(change);
        case ChangeKind::DeckRename:
        case ChangeKind::DeckConfig:
            break;
    }
    return {};
}

// The deck of that name, made when missing with the settings it has on
// record (they may have arrived before it).
Result<std::int64_t> Sync::ensure_deck(std::string_view name) {
    KESTRUNE_ASSIGN(auto id, deck_id(name));
    if (id) return *id;
    // Made without a description: if one is on record it is written below with the other settings,
    // through the same function.
    KESTRUNE_ASSIGN(auto made, storage_.insert_deck(name, std::nullopt));
    KESTRUNE_ASSIGN(auto stmt, db_.prepare("SELECT key, value FROM sync_deck_settings WHERE "
                                           "deck = ?1 AND value IS NOT NULL"));
    KESTRUNE_TRY(stmt.bind(1, name));
    std::vector<std::pair<std::string, std::string>> settings;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto key, stmt.text(0));
        KESTRUNE_ASSIGN(auto value, stmt.text(1));
        settings.emplace_back(std::move(key), std::move(value));
    }
    // Writing starts only after the query has been read to its end. Settings recorded as back at
    // their default are left out by the query, since a new deck has the defaults anyway.
    for (auto& [key, value] : settings) KESTRUNE_TRY(write_deck_setting(made.id, key, value));
    return made.id;
}

Result<void> Sync::apply_deck_life(const Change& change) {
    // As with cards, a deck's generation counts its deletions: a deletion of
    // generation g ends it at g + 1, and only a creation that had seen that
    // (of generation g + 1) brings it back. No clock is consulted.
    KESTRUNE_ASSIGN(auto life, deck_life(change.deck));
    if (change.kind == ChangeKind::DeckCreate) {
        // With the name deleted at generation 1, a creation of generation 0 was made before the
        // deletion was seen and is ignored, while one of generation 1 brings the deck back. If
        // generation 1 is alive already, the same creation changes nothing.
        if (life && (change.gen < life->first || (change.gen == life->first && life->second)))
            return {};
        KESTRUNE_TRY(put_deck_life(change.deck, change.gen, true));
        KESTRUNE_TRY(ensure_deck(change.deck));
        return {};
    }
    // A deletion of a generation that has already ended changes nothing. One for a name not on
    // record is still recorded, so an older creation arriving later does not bring the deck back.
    if (life && change.gen < life->first) return {};
    // The deck goes once its cards are gone (see the sweep).
    return put_deck_life(change.deck, change.gen + 1, false);
}

// Deleted decks that no longer hold a card: their cards'
// deletions may come after the deck's, or from another journal.
Result<void> Sync::sweep_dead_decks() {
    // A deck marked dead that still has cards is passed over and looked at again by each later
    // sync that gets this far, until its last card is gone.
    KESTRUNE_ASSIGN(auto stmt,
                    db_.prepare("SELECT d.id FROM decks d JOIN sync_deck_life s ON s.name = d.name "
                                "WHERE s.alive = 0 AND NOT EXISTS (SELECT 1 FROM cards c WHERE "
                                "c.deck_id = d.id) AND ?1 = ?1"));
    KESTRUNE_TRY(stmt.bind(1, std::int64_t{0}));
    std::vector<std::int64_t> ids;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto id, stmt.integer(0));
        ids.push_back(id);
    }
    for (auto id : ids) {
        KESTRUNE_TRY(storage_.delete_deck(id));
        // The deck's id no longer exists, so there is nothing left of it to replay.
        replay_decks_.erase(id);
    }
    // Storage calls can put the cache size back, so it is set again after them, as flush_new_cards
    // does after an import.
    if (!ids.empty()) KESTRUNE_TRY(db_.execute(kSyncCache));
    return {};
}

Result<void> Sync::apply_deck_config(const Change& change, const std::string& shown,
                                     std::int64_t line) {
    if (!synced_setting(change.key)) {
        report_.skipped.push_back(
            {shown, line, fmt::format("unknown deck setting \"{}\"", change.key)});
        return {};
    }
    const std::string stamp = stamp_of(change.time, change.device);
    KESTRUNE_ASSIGN(auto known, db_.prepare("SELECT stamp FROM sync_deck_settings WHERE deck = ?1 "
                                            "AND key = ?2"));
    KESTRUNE_TRY(known.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(known.bind(2, std::string_view(change.key)));
    KESTRUNE_ASSIGN(bool row, known.step());
    if (row) {
        KESTRUNE_ASSIGN(auto seen, known.text(0));
        // An equal stamp is the same change seen again. Because the comparison is made whether or
        // not the deck exists, a setting can be on record before its deck.
        if (stamp <= seen) return {};
    }
    KESTRUNE_ASSIGN(auto deck, deck_id(change.deck));
    if (deck) {
        // Applied only when it reads as a value of its setting.
        KESTRUNE_ASSIGN(auto before, read_deck_setting(*deck, change.key));
        // The value is written first and then judged by reading it back, so the same code that
        // will use the setting decides whether it is valid.
        KESTRUNE_TRY(write_deck_setting(*deck, change.key, change.value));
        bool sound = learning_policy(storage_, *deck).has_value();
        for (const auto& s : known_settings())
            if (s.scope == KnownSetting::Scope::Deck && s.key == change.key)
                sound = sound && read_known_setting(storage_, s, *deck).has_value();
        if (!sound) {
            // Undoes the trial. Returning here also leaves sync_deck_settings alone, so the
            // refused change gets no stamp and cannot beat a valid but earlier one from another
            // journal.
            KESTRUNE_TRY(write_deck_setting(*deck, change.key, before));
            report_.skipped.push_back(
                {shown, line,
                 fmt::format("deck {}: \"{}\" is not a value of {}", change.deck,
                             change.value.value_or(""), change.key)});
            return {};
        }
        // A later stamp with the same value costs no replay. When the value did change, the cached
        // policy has to go as well, or the replay would use the old one.
        if (schedules(change.key) && before != change.value) {
            replay_decks_.insert(*deck);
            policies_.erase(*deck);
        }
    }
    KESTRUNE_ASSIGN(auto put, db_.prepare("INSERT OR REPLACE INTO sync_deck_settings (deck, key, "
                                          "value, stamp) VALUES (?1, ?2, ?3, ?4)"));
    KESTRUNE_TRY(put.bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(put.bind(2, std::string_view(change.key)));
    KESTRUNE_TRY(put.bind(3, change.value));
    KESTRUNE_TRY(put.bind(4, std::string_view(stamp)));
    return put.run();
}

Result<void> Sync::apply_hold(const Change& change) {
    KESTRUNE_ASSIGN(auto known, hold_record(change.deck, change.word));
    const std::string stamp = stamp_of(change.time, change.device);
    // The generation is compared before the stamp. A hold of an earlier life loses however late it
    // was set, and one of a later life wins however early.
    if (known && (change.gen < known->gen || (change.gen == known->gen && stamp <= known->stamp)))
        return {};
    Hold h{change.gen, change.suspended, change.buried_until, stamp};
    KESTRUNE_ASSIGN(auto* put, cached("INSERT OR REPLACE INTO sync_holds (deck, word, gen, "
                                      "suspended, buried_until, stamp) VALUES (?1, ?2, ?3, "
                                      "?4, ?5, ?6)"));
    KESTRUNE_TRY(put->bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(put->bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(put->bind(3, h.gen));
    KESTRUNE_TRY(put->bind(4, std::int64_t{h.suspended ? 1 : 0}));
    KESTRUNE_TRY(put->bind(5, h.buried_until));
    KESTRUNE_TRY(put->bind(6, std::string_view(stamp)));
    KESTRUNE_TRY(put->run());
    KESTRUNE_ASSIGN(auto card_record, record(change.deck, change.word));
    // The hold is already on record at this point. If its card is absent or in another generation
    // it just waits there, and finish_new_card puts it on the card when that life arrives.
    if (!card_record || card_record->deleted || card_record->gen != change.gen) return {};
    KESTRUNE_ASSIGN(auto card, local_card(change.deck, change.word));
    if (card) KESTRUNE_TRY(write_hold(*card, h));
    return {};
}

Result<void> Sync::apply_rename(const Change& change, const std::string& shown, std::int64_t line) {
    KESTRUNE_ASSIGN(auto from, deck_id(change.deck));
    KESTRUNE_ASSIGN(auto to, deck_id(change.new_name));
    // If only the new name exists, the rename has already happened here and there is nothing to do
    // or report. If both exist, the two decks stay apart, and so do their records.
    if (to) {
        if (from)
            report_.skipped.push_back(
                {shown, line,
                 fmt::format("deck {} was not renamed: a deck named {} exists already", change.deck,
                             change.new_name)});
        return {};
    }
    // When neither deck is here the records are still moved, so deletions, holds and settings
    // known under the old name go on counting under the new one.
    if (from) KESTRUNE_TRY(storage_.update_deck_name(*from, change.new_name));
    return rename_records(change.deck, change.new_name);
}

Result<void> Sync::apply_card(const Change& change) {
    // The waiting card has no record yet, so this change would be compared with the state before
    // it. Flushing writes that record, and the later of the two can then win.
    if (pending_keys_.contains(key_of(change.deck, change.word))) KESTRUNE_TRY(flush_new_cards());
    KESTRUNE_ASSIGN(auto known, record(change.deck, change.word));
    const std::string stamp = stamp_of(change.time, change.device);
    if (known) {
        if (change.gen < known->gen) return {};  // made before a deletion was seen
        // The stamp counts only between two versions of the same living card. If the record is at
        // generation 1 and deleted, a card of generation 1 is accepted whatever its time, since
        // its writer had seen the deletion.
        if (change.gen == known->gen && !known->deleted && stamp <= known->stamp) return {};
    }
    KESTRUNE_ASSIGN(auto card, local_card(change.deck, change.word));
    // The deletion that ended the old life may not have been read yet, but the higher generation
    // proves it happened. Deleting the card now keeps its ratings out of the new life, and its id
    // must leave dirty_ and live_ before the end of the run.
    if (card && known && change.gen > known->gen) {
        // A later life of the card: the one held here ended elsewhere.
        KESTRUNE_TRY(storage_.delete_card(*card));
        dirty_.erase(*card);
        live_.erase(*card);
        card.reset();
        cards_.erase(key_of(change.deck, change.word));
    }
    if (card) {
        KESTRUNE_TRY(storage_.update_card_content(*card, change.content));
        // Two devices that imported the same list agree on when the card was
        // made (and so when it was first due) as they agree on its content.
        KESTRUNE_ASSIGN(auto* dated, cached("UPDATE cards SET created_at = ?2 WHERE id = ?1"));
        KESTRUNE_TRY(dated->bind(1, *card));
        KESTRUNE_TRY(dated->bind(2, std::string_view(change.created_at)));
        KESTRUNE_TRY(dated->run());
        // The creation time is the due time a replay starts from, so changing it can change the
        // state even though no rating did.
        dirty_.insert(*card);
    } else {
        // Made with the other new cards of this run of changes, as one import.
        KESTRUNE_ASSIGN(auto deck, ensure_deck(change.deck));
        // Only queued: the record is written by finish_new_card once the row exists, because the
        // fingerprint is taken from the stored row.
        pending_.push_back({deck, change});
        pending_keys_.insert(key_of(change.deck, change.word));
        return {};
    }
    CardRecord r;
    r.gen = change.gen;
    r.stamp = stamp;
    // Taken from the row as stored here and not from the line, so it equals what derive_cards will
    // compute next time. Otherwise every merged card would look edited and be journaled again.
    KESTRUNE_ASSIGN(r.fingerprint, fingerprint(*card));
    return put_record(change.deck, change.word, r);
}

Result<void> Sync::flush_new_cards() {
    if (pending_.empty()) return {};
    // Waiting cards may belong to several decks, and import_cards takes one deck at a time.
    std::map<std::int64_t, std::vector<ImportCard>> by_deck;
    for (const auto& p : pending_) by_deck[p.deck].push_back(p.change.content);
    for (const auto& [deck, cards] : by_deck)
        KESTRUNE_TRY(storage_.import_cards(deck, cards, DuplicateStrategy::Skip));
    KESTRUNE_TRY(db_.execute(kSyncCache));
    auto made = std::move(pending_);
    // A moved-from vector is only promised to be in some valid state, so it is cleared to be
    // surely empty before new cards are queued.
    pending_.clear();
    pending_keys_.clear();
    for (const auto& p : made) {
        // apply_card looked these names up when they did not exist, and that answer is still
        // remembered. Without the erase the cards just made would not be found.
        cards_.erase(key_of(p.change.deck, p.change.word));
        KESTRUNE_ASSIGN(auto card, local_card(p.change.deck, p.change.word));
        if (!card) continue;
        KESTRUNE_TRY(finish_new_card(p.change, *card));
    }
    return {};
}

// Brings a just imported card to the state it would have had if its line had come first: creation
// time and record, then any hold and ratings that were waiting for it.
Result<void> Sync::finish_new_card(const Change& change, std::int64_t card_id) {
    const std::optional<std::int64_t> card = card_id;
    {
        // The card as first made, wherever that was.
        KESTRUNE_ASSIGN(auto* dated, cached("UPDATE cards SET created_at = ?2 WHERE id = ?1"));
        KESTRUNE_TRY(dated->bind(1, *card));
        KESTRUNE_TRY(dated->bind(2, std::string_view(change.created_at)));
        KESTRUNE_TRY(dated->run());
        // A card with no ratings is not replayed, so its due time is set here to the creation
        // time, the same start replay() uses.
        KESTRUNE_ASSIGN(auto* due, cached("UPDATE card_state SET due = ?2 WHERE card_id = ?1"));
        KESTRUNE_TRY(due->bind(1, *card));
        KESTRUNE_TRY(due->bind(2, std::string_view(change.created_at)));
        KESTRUNE_TRY(due->run());
    }
    CardRecord r;
    r.gen = change.gen;
    r.stamp = stamp_of(change.time, change.device);
    KESTRUNE_ASSIGN(r.fingerprint, fingerprint(*card));
    KESTRUNE_TRY(put_record(change.deck, change.word, r));
    // A hold of this life of the card that arrived before it.
    KESTRUNE_ASSIGN(auto hold, hold_record(change.deck, change.word));
    // A hold of another generation stays on record untouched, as it belongs to an earlier or a
    // later life of the card.
    if (hold && hold->gen == change.gen) KESTRUNE_TRY(write_hold(*card, *hold));
    // Reviews of this card that arrived before it did.
    KESTRUNE_ASSIGN(auto* pending,
                    cached("SELECT reviewed_at, rating FROM sync_reviews WHERE deck = ?1 AND "
                           "word = ?2 AND gen = ?3 AND gone = 0 AND log_id IS NULL"));
    KESTRUNE_TRY(pending->bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(pending->bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(pending->bind(3, change.gen));
    // Collected first, since claiming them below changes the very rows this query selects by.
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, pending->step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto at, pending->text(0));
        KESTRUNE_ASSIGN(auto rating, pending->integer(1));
        rows.emplace_back(std::move(at), rating);
    }
    for (auto& [at, rating] : rows) {
        Change review;
        review.deck = change.deck;
        review.word = change.word;
        review.gen = change.gen;
        review.reviewed_at = at;
        review.rating = static_cast<int>(rating);
        // No day counts are given: the card is marked dirty below, and its replay fills them in.
        KESTRUNE_ASSIGN(auto* insert,
                        cached("INSERT INTO review_log (card_id, rating, reviewed_at) "
                               "VALUES (?1, ?2, ?3)"));
        KESTRUNE_TRY(insert->bind(1, *card));
        KESTRUNE_TRY(insert->bind(2, rating));
        KESTRUNE_TRY(insert->bind(3, std::string_view(at)));
        KESTRUNE_TRY(insert->run());
        KESTRUNE_ASSIGN(auto* claim,
                        cached("UPDATE sync_reviews SET log_id = ?6 WHERE deck = ?1 AND "
                               "word = ?2 AND gen = ?3 AND reviewed_at = ?4 AND rating = ?5"));
        KESTRUNE_TRY(claim->bind(1, std::string_view(change.deck)));
        KESTRUNE_TRY(claim->bind(2, std::string_view(change.word)));
        KESTRUNE_TRY(claim->bind(3, change.gen));
        KESTRUNE_TRY(claim->bind(4, std::string_view(at)));
        KESTRUNE_TRY(claim->bind(5, rating));
        // The claim is an update, so the last inserted row is still the log row added just above.
        // Another insert between the two would attach the rating to the wrong row.
        KESTRUNE_TRY(claim->bind(6, db_.last_insert_rowid()));
        KESTRUNE_TRY(claim->run());
        dirty_.insert(*card);
    }
    return {};
}

Result<void> Sync::apply_card_delete(const Change& change) {
    KESTRUNE_ASSIGN(auto known, record(change.deck, change.word));
    // No stamp is compared: a deletion of generation g ends that generation even if an edit of it
    // carries a later time. Only a record already beyond g makes it void.
    if (known && known->gen > change.gen) return {};
    KESTRUNE_ASSIGN(auto card, local_card(change.deck, change.word));
    if (card) {
        KESTRUNE_TRY(storage_.delete_card(*card));
        dirty_.erase(*card);
        live_.erase(*card);
        cards_.erase(key_of(change.deck, change.word));
    }
    // Recorded even when no such card was ever here. After a deletion of gen 0 the record is gen 1
    // and deleted, so a card line of gen 0 read later from another journal is ignored and one of
    // gen 1 is accepted.
    KESTRUNE_TRY(
        put_record(change.deck, change.word,
                   CardRecord{change.gen + 1, true, stamp_of(change.time, change.device), ""}));
    // The log rows went with the card, so its recorded reviews must stop pointing at them. The
    // reviews themselves stay on record and keep later copies from counting as new.
    KESTRUNE_ASSIGN(auto* forget, cached("UPDATE sync_reviews SET log_id = NULL "
                                         "WHERE deck = ?1 AND word = ?2"));
    KESTRUNE_TRY(forget->bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(forget->bind(2, std::string_view(change.word)));
    return forget->run();
}

Result<void> Sync::apply_review(const Change& change) {
    // Into the log when its card is here in the generation it was made in.
    KESTRUNE_ASSIGN(auto known, record(change.deck, change.word));
    std::optional<std::int64_t> card;
    // In any other case the review is only recorded, without a log row. finish_new_card picks it
    // up if the card of that generation arrives.
    if (known && !known->deleted && known->gen == change.gen) {
        KESTRUNE_ASSIGN(card, local_card(change.deck, change.word));
    }
    std::optional<std::int64_t> log_id;
    std::optional<ScheduledReview> rated;
    CardState before;
    if (card) {
        // A card already waiting for a replay gets its state from the whole log anyway, so
        // computing this rating now would be wasted work.
        if (!dirty_.contains(*card)) {
            KESTRUNE_ASSIGN(auto* live, live_card(*card));
            // Copied before the next step, which moves the live state on. This copy becomes the
            // undo row.
            if (live) before = live->state;
            KESTRUNE_ASSIGN(rated, rate_in_place(*card, change));
        }
        KESTRUNE_ASSIGN(auto* log, cached("INSERT INTO review_log (card_id, rating, reviewed_at, "
                                          "elapsed_days, scheduled_days) VALUES (?1, ?2, ?3, ?4, "
                                          "?5)"));
        KESTRUNE_TRY(log->bind(1, *card));
        KESTRUNE_TRY(log->bind(2, std::int64_t{change.rating}));
        KESTRUNE_TRY(log->bind(3, std::string_view(change.reviewed_at)));
        // Zero is a placeholder when the rating was not computed here; the replay corrects both
        // counts.
        KESTRUNE_TRY(log->bind(4, rated ? rated->elapsed_days : std::int64_t{0}));
        KESTRUNE_TRY(log->bind(5, rated ? rated->scheduled_days : std::int64_t{0}));
        KESTRUNE_TRY(log->run());
        log_id = db_.last_insert_rowid();
    }
    KESTRUNE_ASSIGN(auto* insert, cached("INSERT OR IGNORE INTO sync_reviews (deck, word, gen, "
                                         "reviewed_at, rating, device, seq, gone, log_id) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)"));
    KESTRUNE_TRY(insert->bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(insert->bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(insert->bind(3, change.gen));
    KESTRUNE_TRY(insert->bind(4, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(insert->bind(5, std::int64_t{change.rating}));
    KESTRUNE_TRY(insert->bind(6, std::string_view(change.device)));
    KESTRUNE_TRY(insert->bind(7, change.seq));
    KESTRUNE_TRY(insert->bind(8, log_id));
    KESTRUNE_TRY(insert->run());
    // The insert was ignored, so the key was there before. This has to be asked right after the
    // insert, as any later write changes the count.
    if (db_.changes() == 0) {
        // Known already, or taken back: not a second time.
        if (log_id) {
            KESTRUNE_ASSIGN(auto* drop, cached("DELETE FROM review_log WHERE id = ?1"));
            KESTRUNE_TRY(drop->bind(1, *log_id));
            KESTRUNE_TRY(drop->run());
            if (rated) dirty_.insert(*card);  // the state moved on: undo that
        }
        return {};
    }
    if (!card) return {};
    // The rating belongs somewhere before others in the card's history, so those after it have to
    // be computed again as well.
    if (!rated) {
        dirty_.insert(*card);
        return {};
    }
    // Written only for a rating computed in place. For a replayed card, replay() writes these rows
    // itself.
    KESTRUNE_ASSIGN(auto* undo, cached("INSERT OR REPLACE INTO review_undo (log_id, card_id, "
                                       "stability, difficulty, due, reps, lapses, state) VALUES "
                                       "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    KESTRUNE_TRY(undo->bind(1, *log_id));
    KESTRUNE_TRY(undo->bind(2, *card));
    KESTRUNE_TRY(undo->bind(3, before.stability));
    KESTRUNE_TRY(undo->bind(4, before.difficulty));
    KESTRUNE_TRY(undo->bind(5, std::string_view(before.due)));
    KESTRUNE_TRY(undo->bind(6, std::int64_t{before.reps}));
    KESTRUNE_TRY(undo->bind(7, std::int64_t{before.lapses}));
    KESTRUNE_TRY(undo->bind(8, before.state.text()));
    return undo->run();
}

// Finds the review by its full key and removes its log row if it has one. The key includes the
// generation, so an undo from an earlier life does not touch the same moment in a later one.
Result<void> Sync::apply_unreview(const Change& change) {
    KESTRUNE_ASSIGN(auto* find, cached("SELECT log_id FROM sync_reviews WHERE deck = ?1 AND "
                                       "word = ?2 AND gen = ?3 AND reviewed_at = ?4 AND "
                                       "rating = ?5"));
    KESTRUNE_TRY(find->bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(find->bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(find->bind(3, change.gen));
    KESTRUNE_TRY(find->bind(4, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(find->bind(5, std::int64_t{change.rating}));
    KESTRUNE_ASSIGN(bool row, find->step());
    std::optional<std::int64_t> log_id;
    if (row) {
        KESTRUNE_ASSIGN(log_id, find->optional_integer(0));
    }
    if (log_id) {
        // The card has to be found through the log row before that row is deleted, as the record
        // holds only names.
        KESTRUNE_ASSIGN(auto* card, cached("SELECT card_id FROM review_log WHERE id = ?1"));
        KESTRUNE_TRY(card->bind(1, *log_id));
        KESTRUNE_ASSIGN(bool found, card->step());
        if (found) {
            KESTRUNE_ASSIGN(auto card_id, card->integer(0));
            dirty_.insert(card_id);
        }
        KESTRUNE_ASSIGN(auto* drop, cached("DELETE FROM review_log WHERE id = ?1"));
        KESTRUNE_TRY(drop->bind(1, *log_id));
        KESTRUNE_TRY(drop->run());
    }
    // Remembered as taken back even when the review itself comes later.
    KESTRUNE_ASSIGN(auto* mark,
                    cached("INSERT INTO sync_reviews (deck, word, gen, reviewed_at, rating, "
                           "device, seq, gone, log_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                           "1, NULL) ON CONFLICT DO UPDATE SET gone = 1, log_id = NULL"));
    KESTRUNE_TRY(mark->bind(1, std::string_view(change.deck)));
    KESTRUNE_TRY(mark->bind(2, std::string_view(change.word)));
    KESTRUNE_TRY(mark->bind(3, change.gen));
    KESTRUNE_TRY(mark->bind(4, std::string_view(change.reviewed_at)));
    KESTRUNE_TRY(mark->bind(5, std::int64_t{change.rating}));
    KESTRUNE_TRY(mark->bind(6, std::string_view(change.device)));
    KESTRUNE_TRY(mark->bind(7, change.seq));
    // This row is what stops the review if it is read later: apply_review's insert meets the same
    // key, changes nothing, and the log row it added is taken out again. The record's device and
    // sequence number are left as they were if it existed.
    return mark->run();
}

// Read once per deck and sync. The pointer is good until apply_deck_config erases the entry, so it
// should not be kept across changes.
Result<const LearningPolicy*> Sync::policy_of(std::int64_t deck) {
    auto policy = policies_.find(deck);
    if (policy == policies_.end()) {
        KESTRUNE_ASSIGN(auto read, learning_policy(storage_, deck));
        policy = policies_.emplace(deck, std::move(read)).first;
    }
    return &policy->second;
}

// The card as the sync found it: its stored state and the key of its last
// rating. Null when the card is not there.
Result<Sync::Live*> Sync::live_card(std::int64_t card_id) {
    if (auto it = live_.find(card_id); it != live_.end()) return &it->second;
    // apply_review writes to review_undo for ratings computed in place, so the table must exist
    // before the first of them.
    if (!undo_ready_) {
        KESTRUNE_TRY(save_undo_on(db_, 0, 0));  // the undo table, as in a replay
        undo_ready_ = true;
    }
    KESTRUNE_ASSIGN(auto* state, cached("SELECT c.deck_id, s.stability, s.difficulty, s.due, "
                                        "s.reps, s.lapses, s.state FROM cards c JOIN card_state "
                                        "s ON s.card_id = c.id WHERE c.id = ?1"));
    KESTRUNE_TRY(state->bind(1, card_id));
    KESTRUNE_ASSIGN(bool found, state->step());
    if (!found) return static_cast<Live*>(nullptr);
    KESTRUNE_ASSIGN(auto deck, state->integer(0));
    CardState s;
    s.card_id = card_id;
    KESTRUNE_ASSIGN(s.stability, state->real(1));
    KESTRUNE_ASSIGN(s.difficulty, state->real(2));
    KESTRUNE_ASSIGN(s.due, state->text(3));
    KESTRUNE_ASSIGN(auto reps, state->integer(4));
    KESTRUNE_ASSIGN(auto lapses, state->integer(5));
    KESTRUNE_ASSIGN(auto text, state->text_view(6));
    auto parsed = ReviewState::from_str(text);
    // A state that cannot be read is no basis for the next rating. Returning null makes
    // rate_in_place give up, and the card is then replayed from its log, which does not use the
    // stored state.
    if (!parsed) return static_cast<Live*>(nullptr);
    s.reps = static_cast<std::int32_t>(reps);
    s.lapses = static_cast<std::int32_t>(lapses);
    s.state = *parsed;
    state->reset();
    KESTRUNE_ASSIGN(auto policy, policy_of(deck));
    Live live{std::move(s), std::nullopt, "", 0, policy->scheduler()};
    // This is the order replay() uses, turned around, so its first row is the rating replay()
    // would compute last. If the two orders differed, a rating in place and a replay could give
    // different states.
    KESTRUNE_ASSIGN(auto* last,
                    cached("SELECT l.reviewed_at, s.device, s.seq FROM review_log l "
                           "LEFT JOIN sync_reviews s ON s.log_id = l.id WHERE l.card_id = ?1 "
                           "ORDER BY l.reviewed_at DESC, s.device DESC, s.seq DESC, l.id DESC "
                           "LIMIT 1"));
    KESTRUNE_TRY(last->bind(1, card_id));
    KESTRUNE_ASSIGN(bool any, last->step());
    if (any) {
        KESTRUNE_ASSIGN(live.last, last->text(0));
        KESTRUNE_ASSIGN(auto device, last->optional_text(1));
        KESTRUNE_ASSIGN(auto seq, last->optional_integer(2));
        // A log row without a record has no device or number. Empty text and 0 sort before those
        // of any journaled review of the same moment.
        live.last_device = device.value_or("");
        live.last_seq = seq.value_or(0);
    }
    last->reset();
    return &live_.emplace(card_id, std::move(live)).first->second;
}

// The rating computed on the card's state when it comes after all the
// card's others; none when it does not (the card is then replayed whole).
Result<std::optional<ScheduledReview>> Sync::rate_in_place(std::int64_t card_id,
                                                           const Change& change) {
    KESTRUNE_ASSIGN(auto* live, live_card(card_id));
    if (!live) return std::optional<ScheduledReview>();
    // Moment, device and number are compared in that order. If the last rating was at 10:00 and
    // this one at 10:05 it is computed now; at 09:55 it is not. At the same 10:00 the device
    // decides, then the number.
    if (live->last && std::tie(change.reviewed_at, change.device, change.seq) <=
                          std::tie(*live->last, live->last_device, live->last_seq))
        return std::optional<ScheduledReview>();
    KESTRUNE_ASSIGN(auto at, parse_utc(change.reviewed_at));
    const Rating rating(static_cast<Rating::Value>(change.rating));
    // Computed before anything below is changed, since the scheduler needs the state and the last
    // rating time from before this rating.
    KESTRUNE_ASSIGN(auto review,
                    live->scheduler.compute_review(live->state, live->last, rating, at));
    auto& s = live->state;
    s.stability = review.stability;
    s.difficulty = review.difficulty;
    s.due = review.due;
    s.reps += 1;
    s.lapses += rating == Rating::Again ? 1 : 0;
    s.state = review.state;
    // The key moves along with the state, so the next rating of the card is compared with this one
    // and not with the last one in the database.
    live->last = change.reviewed_at;
    live->last_device = change.device;
    live->last_seq = change.seq;
    return std::optional<ScheduledReview>(std::move(review));
}

// Overwrites the card's stored state. card_state has no clock trigger, so states computed by a
// sync are not taken for local changes.
Result<void> Sync::store_state(std::int64_t card_id, const CardState& state) {
    KESTRUNE_ASSIGN(auto* write_state,
                    cached("UPDATE card_state SET stability = ?2, difficulty = ?3, due = ?4, "
                           "reps = ?5, lapses = ?6, state = ?7 WHERE card_id = ?1"));
    KESTRUNE_TRY(write_state->bind(1, card_id));
    KESTRUNE_TRY(write_state->bind(2, state.stability));
    KESTRUNE_TRY(write_state->bind(3, state.difficulty));
    KESTRUNE_TRY(write_state->bind(4, std::string_view(state.due)));
    KESTRUNE_TRY(write_state->bind(5, std::int64_t{state.reps}));
    KESTRUNE_TRY(write_state->bind(6, std::int64_t{state.lapses}));
    KESTRUNE_TRY(write_state->bind(7, state.state.text()));
    return write_state->run();
}

// The card's state from its whole log, rating by rating through the deck's
// scheduler exactly as the rating step computes one, oldest first (reviews of
// the same second by device and sequence). Each log row gets its day counts
// and the state before it, so an undo here still restores exactly.
Result<void> Sync::replay(std::int64_t card_id) {
    KESTRUNE_ASSIGN(auto* card, cached("SELECT deck_id, created_at FROM cards WHERE id = ?1"));
    KESTRUNE_TRY(card->bind(1, card_id));
    KESTRUNE_ASSIGN(bool found, card->step());
    // A card that no longer exists is passed over without an error.
    if (!found) return {};
    KESTRUNE_ASSIGN(const auto deck, card->integer(0));
    KESTRUNE_ASSIGN(const auto created_at, card->text(1));
    card->reset();
    KESTRUNE_ASSIGN(auto policy, policy_of(deck));
    const auto scheduler = policy->scheduler();
    if (!undo_ready_) {
        // Makes the undo table if this database never had one (no card
        // state has id 0, so no row is written).
        KESTRUNE_TRY(save_undo_on(db_, 0, 0));
        undo_ready_ = true;
    }
    // Each rating with what is stored of it: its day counts and the state
    // before it. Only what the replay changes is written, so a card with one
    // new rating at the end costs about that one rating's rows.
    KESTRUNE_ASSIGN(auto* rows,
                    cached("SELECT l.id, l.reviewed_at, l.rating, l.elapsed_days, "
                           "l.scheduled_days, u.stability, u.difficulty, u.due, u.reps, "
                           "u.lapses, u.state FROM review_log l "
                           "LEFT JOIN sync_reviews s ON s.log_id = l.id "
                           "LEFT JOIN review_undo u ON u.log_id = l.id "
                           "WHERE l.card_id = ?1 "
                           "ORDER BY l.reviewed_at, s.device, s.seq, l.id"));
    KESTRUNE_TRY(rows->bind(1, card_id));
    // `before` is the undo state already stored for the rating, empty when there is none or its
    // state cannot be read. In both cases the row is written anew.
    struct Row {
        std::int64_t id;
        std::string at;
        std::int64_t rating;
        std::int64_t elapsed, scheduled;
        std::optional<CardState> before;
    };
    std::vector<Row> log;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, rows->step());
        if (!row) break;
        Row r;
        KESTRUNE_ASSIGN(r.id, rows->integer(0));
        KESTRUNE_ASSIGN(r.at, rows->text(1));
        KESTRUNE_ASSIGN(r.rating, rows->integer(2));
        KESTRUNE_ASSIGN(r.elapsed, rows->integer(3));
        KESTRUNE_ASSIGN(r.scheduled, rows->integer(4));
        if (!rows->is_null(5)) {
            CardState b;
            KESTRUNE_ASSIGN(b.stability, rows->real(5));
            KESTRUNE_ASSIGN(b.difficulty, rows->real(6));
            KESTRUNE_ASSIGN(b.due, rows->text(7));
            KESTRUNE_ASSIGN(auto reps, rows->integer(8));
            KESTRUNE_ASSIGN(auto lapses, rows->integer(9));
            KESTRUNE_ASSIGN(auto state, rows->text_view(10));
            auto parsed = ReviewState::from_str(state);
            b.reps = static_cast<int>(reps);
            b.lapses = static_cast<int>(lapses);
            if (parsed) {
                b.state = *parsed;
                r.before = std::move(b);
            }
        }
        log.push_back(std::move(r));
    }
    // The loop below writes to review_log and review_undo, which this query reads, so the query is
    // ended first.
    rows->reset();
    KESTRUNE_ASSIGN(auto* undo, cached("INSERT OR REPLACE INTO review_undo (log_id, card_id, "
                                       "stability, difficulty, due, reps, lapses, state) VALUES "
                                       "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    KESTRUNE_ASSIGN(auto* days, cached("UPDATE review_log SET elapsed_days = ?2, "
                                       "scheduled_days = ?3 WHERE id = ?1"));
    // A card that has never been rated: new, with no repetitions, and due when it was made.
    // Nothing of the stored state goes in, so devices with the same log, creation time and policy
    // start from the same point.
    CardState state{card_id, 0.0, 0.0, created_at, 0, 0, ReviewState::New};
    std::optional<std::string> last;
    // Exact comparison of the numbers is intended: the same ratings through the same scheduler
    // give the same values again, and any difference means the stored row is out of date.
    const auto same = [](const CardState& x, const CardState& y) {
        return x.stability == y.stability && x.difficulty == y.difficulty && x.due == y.due &&
               x.reps == y.reps && x.lapses == y.lapses && x.state == y.state;
    };
    // With two ratings in the log, the first undo row is the new card with 0 repetitions, the
    // second the state after the first rating with 1, and the state left for the card has 2.
    for (const auto& r : log) {
        // The state before each rating, for an undo here.
        if (!r.before || !same(*r.before, state)) {
            KESTRUNE_TRY(undo->bind(1, r.id));
            KESTRUNE_TRY(undo->bind(2, card_id));
            KESTRUNE_TRY(undo->bind(3, state.stability));
            KESTRUNE_TRY(undo->bind(4, state.difficulty));
            KESTRUNE_TRY(undo->bind(5, std::string_view(state.due)));
            KESTRUNE_TRY(undo->bind(6, std::int64_t{state.reps}));
            KESTRUNE_TRY(undo->bind(7, std::int64_t{state.lapses}));
            KESTRUNE_TRY(undo->bind(8, state.state.text()));
            KESTRUNE_TRY(undo->run());
            undo->reset();
        }
        KESTRUNE_ASSIGN(auto at, parse_utc(r.at));
        const Rating rating(static_cast<Rating::Value>(r.rating));
        // Uses the moment of the rating from the log, never the time of the sync, so a replay
        // gives the same result whenever it runs.
        KESTRUNE_ASSIGN(auto review, scheduler.compute_review(state, last, rating, at));
        if (r.elapsed != review.elapsed_days || r.scheduled != review.scheduled_days) {
            KESTRUNE_TRY(days->bind(1, r.id));
            KESTRUNE_TRY(days->bind(2, review.elapsed_days));
            KESTRUNE_TRY(days->bind(3, review.scheduled_days));
            KESTRUNE_TRY(days->run());
            days->reset();
        }
        state.stability = review.stability;
        state.difficulty = review.difficulty;
        state.due = review.due;
        state.reps += 1;
        state.lapses += rating == Rating::Again ? 1 : 0;
        state.state = review.state;
        last = r.at;
    }
    // Stored even when the log is empty: a card whose only rating was taken back becomes a new
    // card again.
    KESTRUNE_TRY(store_state(card_id, state));
    ++report_.replayed;
    return {};
}

}  // namespace

// A new object for each call, so no cached record, statement or policy outlives the transaction it
// was read in. `now` sets both the time on this device's changes and the limit for changes dated
// ahead.
Result<SyncReport> sync_folder(Storage& storage, const std::filesystem::path& dir, Instant now) {
    return Sync(storage, dir, now).run();
}

// Empty when no folder has been stored yet.
Result<std::optional<std::string>> stored_sync_dir(Storage& storage) {
    return storage.get_setting(kDirKey);
}

Result<void> store_sync_dir(Storage& storage, std::string_view dir) {
    // The key does not begin with "deck.", so storing a folder does not tick the change clock or
    // make the next sync derive anything.
    return set_setting(storage.connection(), kDirKey, dir);
}

}  // namespace kestrune::sync
