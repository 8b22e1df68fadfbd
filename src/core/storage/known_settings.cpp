/*
 * Holds the table of settings and the functions that look up, read and write them in the settings
 * table. A caller picks a row by name and scope or through an accessor; key_of() turns it, with
 * the deck id, into the stored key. Values pass through the row's normalize function both on the
 * way in and on the way out, so a row edited by other means is checked as well.
 */
#include "storage/known_settings.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "learner_day.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace {

// Parsing and formatting again gives equal times one stored spelling, whatever form the parser
// accepted.
std::optional<std::string> normalize_day_start(std::string_view text) {
    const auto minutes = parse_day_start(text);
    if (!minutes) return std::nullopt;
    return format_day_start(*minutes);
}

std::optional<std::string> normalize_leech(std::string_view text) {
    if (text == "tag" || text == "suspend") return std::string(text);
    return std::nullopt;
}

// A folder named from anywhere must not depend on where a later run starts.
std::optional<std::string> normalize_sync_dir(std::string_view text) {
    // The empty test must come first, since front() on an empty view is undefined. "/srv/notes"
    // passes unchanged, while "notes" and "~/notes" are refused; whether the folder exists is not
    // checked.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(text);
}

// day_start_setting() and leech_setting() pick rows 0 and 1 by position, so new rows belong at the
// end. A name and its key may differ, as sync-dir and sync_dir do.
constexpr KnownSetting kSettings[] = {
    {"day-start", KnownSetting::Scope::Global, "day-start", "time", "HH:MM, 00:00 to 23:59",
     std::nullopt, normalize_day_start},
    {"leech", KnownSetting::Scope::Deck, "leech", "choice", "tag or suspend", "tag",
     normalize_leech},
    {"sync-dir", KnownSetting::Scope::Global, "sync_dir", "path", "an absolute folder path",
     std::nullopt, normalize_sync_dir},
};

// For deck 7 the leech row gives "deck.7.leech"; a global row ignores deck_id and gives its bare
// key.
std::string key_of(const KnownSetting& setting, std::optional<std::int64_t> deck_id) {
    if (setting.scope == KnownSetting::Scope::Deck)
        return fmt::format("deck.{}.{}", deck_id.value_or(0), setting.key);
    return std::string(setting.key);
}

}  // namespace

std::span<const KnownSetting> known_settings() {
    return kSettings;
}

// Both name and scope must match: "leech" asked for as Global gives null. The pointer is into the
// static table and stays valid.
const KnownSetting* find_known_setting(std::string_view name, KnownSetting::Scope scope) {
    const auto it = std::find_if(std::begin(kSettings), std::end(kSettings),
                                 [&](const auto& s) { return s.name == name && s.scope == scope; });
    return it == std::end(kSettings) ? nullptr : &*it;
}

const KnownSetting& day_start_setting() {
    return kSettings[0];
}

const KnownSetting& leech_setting() {
    return kSettings[1];
}

Result<std::optional<std::string>> read_known_setting(Storage& storage, const KnownSetting& setting,
                                                      std::optional<std::int64_t> deck_id) {
    const auto key = key_of(setting, deck_id);
    KESTRUNE_ASSIGN(auto stored, storage.get_setting(key));
    if (!stored) return stored;
    auto value = setting.normalize(*stored);
    // The message carries the full key, such as deck.7.leech, so it tells which deck's row is bad;
    // write_known_setting() gives the typed name instead.
    if (!value)
        return std::unexpected(Error::invalid_input(
            fmt::format("invalid {} '{}': expected {}", key, *stored, setting.bounds)));
    return value;
}

// An invalid stored value stays an error and is not replaced by the default. The default skips
// normalize, so the table must hold it in stored form.
Result<std::optional<std::string>> effective_setting(Storage& storage, const KnownSetting& setting,
                                                     std::optional<std::int64_t> deck_id) {
    KESTRUNE_ASSIGN(auto stored, read_known_setting(storage, setting, deck_id));
    if (stored || !setting.default_value) return stored;
    return std::optional<std::string>(std::string(*setting.default_value));
}

Result<void> write_known_setting(Storage& storage, const KnownSetting& setting,
                                 std::optional<std::string_view> value,
                                 std::optional<std::int64_t> deck_id) {
    const auto key = key_of(setting, deck_id);
    auto& conn = storage.connection();
    // Removing the row puts the default back in force, and deleting a key that was never stored is
    // no error in SQLite.
    if (!value) {
        KESTRUNE_ASSIGN(auto stmt, conn.prepare("DELETE FROM settings WHERE key = ?1"));
        KESTRUNE_TRY(stmt.bind(1, std::string_view(key)));
        return stmt.run();
    }
    // Checked before any SQL, so a refused value leaves the earlier one in place.
    const auto normalized = setting.normalize(*value);
    if (!normalized)
        return std::unexpected(Error::invalid_input(
            fmt::format("invalid {} '{}': expected {}", setting.name, *value, setting.bounds)));
    // ON CONFLICT(key) needs a unique or primary key constraint on settings.key; SQLite rejects
    // the statement without one.
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                            "ON CONFLICT(key) DO UPDATE SET value = "
                                            "excluded.value"));
    KESTRUNE_TRY(stmt.bind(1, std::string_view(key)));
    KESTRUNE_TRY(stmt.bind(2, std::string_view(*normalized)));
    return stmt.run();
}

}  // namespace kestrune
