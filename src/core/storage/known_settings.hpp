// The one table of the settings a learner can change: its name on the
// command line, where it is stored, what it accepts and its default. Adding
// a setting is one row here; `config`, `deck config` and the code that uses
// a setting all read it through this table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrune {

class Storage;

struct KnownSetting {
    enum class Scope { Global, Deck };
    std::string_view name;  // as typed: `config day-start 04:00`
    Scope scope;
    // The settings-table key; a deck setting's is stored as "deck.<id>.<key>".
    std::string_view key;
    std::string_view type;    // "time", "choice", ...
    std::string_view bounds;  // what a value may be, as shown to the learner
    // The value in force when none is stored; none means the setting is off.
    std::optional<std::string_view> default_value;
    // The value in its stored form, or none when out of bounds.
    std::optional<std::string> (*normalize)(std::string_view text);
};

std::span<const KnownSetting> known_settings();
const KnownSetting* find_known_setting(std::string_view name, KnownSetting::Scope scope);

// The rows by name, for the code that uses them.
const KnownSetting& day_start_setting();
const KnownSetting& leech_setting();

// The stored value (none when unset); a stored value out of bounds is
// InvalidInput naming the setting.
Result<std::optional<std::string>> read_known_setting(Storage& storage, const KnownSetting& setting,
                                                      std::optional<std::int64_t> deck_id = {});
// The stored value, else the default.
Result<std::optional<std::string>> effective_setting(Storage& storage, const KnownSetting& setting,
                                                     std::optional<std::int64_t> deck_id = {});
// Stores `value` after checking it (InvalidInput "invalid <name> '<value>': expected <bounds>",
// nothing stored); none removes the setting.
Result<void> write_known_setting(Storage& storage, const KnownSetting& setting,
                                 std::optional<std::string_view> value,
                                 std::optional<std::int64_t> deck_id = {});

}  // namespace kestrune
