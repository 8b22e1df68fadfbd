// `config`: shows the program's global settings, sets one or removes one.
// Every setting is a row of the known-settings table; values are checked
// there before anything is stored.
#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "protocol/hold_records.hpp"
#include "storage/known_settings.hpp"

namespace kestrune::cli {

namespace {

// Joins the names of the global rows with ", " for the unknown-setting message. Rows of another
// scope are left out because the lookup in cmd_config would not find them either.
std::string known_names() {
    std::string names;
    for (const auto& s : known_settings()) {
        if (s.scope != KnownSetting::Scope::Global) continue;
        if (!names.empty()) names += ", ";
        names += s.name;
    }
    return names;
}

// Keeps the stored value and the default apart instead of merging them, so that print_setting can
// still tell which one is in force. An unset value stays empty here.
Checked<SettingView> view_of(Storage& storage, const KnownSetting& setting) {
    SettingView v;
    v.name = std::string(setting.name);
    v.type = std::string(setting.type);
    v.bounds = std::string(setting.bounds);
    v.value = TRY_AS_FAILURE(read_known_setting(storage, setting), "failed to read settings");
    if (setting.default_value) v.default_value = std::string(*setting.default_value);
    return v;
}

// A row with neither a stored value nor a default prints as "off (default)".
void print_setting(const SettingView& v) {
    if (v.value)
        print_line(fmt::format("{}: {}", v.name, *v.value));
    else
        print_line(fmt::format("{}: {} (default)", v.name, v.default_value.value_or("off")));
}

}  // namespace

Outcome cmd_config(const ConfigArgs& args) {
    const KnownSetting* setting = nullptr;
    if (args.name) {
        // The pointer also serves as the row's identity: the loop further down compares addresses
        // with it.
        setting = find_known_setting(*args.name, KnownSetting::Scope::Global);
        if (!setting)
            return refuse(
                args.json, "unknown_setting",
                fmt::format("Unknown setting: {}. Known settings: {}.", *args.name, known_names()));
    }
    // "off" removes a setting; any other value is checked before the
    // database is opened.
    const bool remove = args.value && *args.value == "off";
    // A name without a value passes over both this check and the write, so it only shows the
    // setting.
    if (setting && args.value && !remove && !setting->normalize(*args.value))
        return refuse(args.json, "invalid_setting",
                      fmt::format("{} must be {}.", setting->name, setting->bounds),
                      fmt::format("invalid {} '{}', expected {} (or off)", setting->name,
                                  *args.value, setting->bounds));

    auto storage = TRY_AS_FAILURE(open_storage());
    if (setting && args.value) {
        // Left empty for "off", which is how write_known_setting is told to remove the setting.
        std::optional<std::string_view> value;
        if (!remove) value = *args.value;
        TRY_AS_FAILURE(write_known_setting(storage, *setting, value),
                       "failed to store the setting");
    }

    // Read after the write, so the output shows what is now stored and not what was typed.
    std::vector<SettingView> views;
    for (const auto& s : known_settings()) {
        if (s.scope != KnownSetting::Scope::Global) continue;
        // Compares addresses, so s must stay a reference into the table: with a copy nothing would
        // match and a named setting would print nothing.
        if (setting && &s != setting) continue;
        views.push_back(TRY_AS_FAILURE(view_of(storage, s)));
    }
    if (args.json) return print_json(serialize_config(views));
    for (const auto& v : views) print_setting(v);
    return {};
}

}  // namespace kestrune::cli
