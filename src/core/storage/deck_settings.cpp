// Per-deck learning settings. Floats are written in their shortest form that
// reads back as the same float ("0.212", not 0.21199999749660492) and read
// with a float parser, so a stored vector comes back bit for bit.
#include "storage/deck_settings.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "storage/known_settings.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "storage/strict_int.hpp"

namespace kestrune {

namespace {

// Names the entries that have their own key and their own checks below. A new enumerator needs a
// case in key() and a place in the list in delete_deck_settings_on, which spells the entries out,
// or its row would outlive the deck.
enum class Entry { Parameters, Retention, NewPerDay };

// Builds the settings key from the deck id, so deck 7's retention is under "deck.7.retention".
// Readers, writers and removal share it; changing a suffix would orphan the rows already stored.
std::string key(std::int64_t deck_id, Entry entry) {
    switch (entry) {
        case Entry::Parameters:
            return fmt::format("deck.{}.parameters", deck_id);
        case Entry::Retention:
            return fmt::format("deck.{}.retention", deck_id);
        case Entry::NewPerDay:
            return fmt::format("deck.{}.new_per_day", deck_id);
    }
    // Reached only for a value outside the enum, since each enumerator returns above.
    return {};
}

// One upsert, so the first write of a key and a later overwrite take the same path and a key never
// has two rows.
Result<void> write(sql::Connection& conn, const std::string& key, const std::string& value) {
    KESTRUNE_ASSIGN(auto stmt,
                    conn.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    KESTRUNE_TRY(stmt.bind(1, std::string_view(key)));
    KESTRUNE_TRY(stmt.bind(2, std::string_view(value)));
    return stmt.run();
}

// Deleting a key that has no row matches nothing and still succeeds, so callers need not look
// first.
Result<void> remove(sql::Connection& conn, const std::string& key) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("DELETE FROM settings WHERE key = ?1"));
    KESTRUNE_TRY(stmt.bind(1, std::string_view(key)));
    return stmt.run();
}

Error invalid(const std::string& key, std::string_view text, std::string_view reason) {
    return Error::invalid_input(fmt::format("invalid {} '{}': {}", key, text, reason));
}

// The whole text as one finite float, nothing around it.
std::optional<float> parse_float(std::string_view text) {
    float value = 0.0f;
    // from_chars skips no leading space and takes no plus sign, and the end check refuses trailing
    // text, so " 0.9" and "0.9x" both fail. It does accept "inf" and "nan", hence the finiteness
    // test.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// NaN fails both comparisons, so it counts as out of range.
bool retention_in_range(double r) {
    return r >= kRetentionMin && r <= kRetentionMax;
}

// Collects the numbers of a JSON list with the text of each, so that every
// element is read straight into a float rather than through a double.
struct FloatListReader : nlohmann::json_sax<nlohmann::json> {
    std::vector<float> values;
    // The number of lists open at the moment; numbers are accepted only at 1, directly inside the
    // outer list.
    int depth = 0;
    bool ok = true;

    // Records the failure and returns false, which tells the parser to stop.
    bool fail() { return ok = false; }
    bool null() override { return fail(); }
    bool boolean(bool) override { return fail(); }
    // Negative whole numbers arrive here and the others in number_unsigned, so a list may mix "1"
    // with "0.5". A bare number outside a list has depth 0 and fails; its value has been pushed by
    // then, but a failed reader's values are not used.
    bool number_integer(number_integer_t v) override {
        values.push_back(static_cast<float>(v));
        return depth == 1 || fail();
    }
    bool number_unsigned(number_unsigned_t v) override {
        values.push_back(static_cast<float>(v));
        return depth == 1 || fail();
    }
    // Uses the token's text and ignores the double the parser made of it, because rounding to
    // double and then to float can differ from rounding once. A number such as 1e39 fits a double
    // but not a float and fails here.
    bool number_float(number_float_t, const string_t& s) override {
        auto v = parse_float(s);
        if (!v) return fail();
        values.push_back(*v);
        return depth == 1 || fail();
    }
    bool string(string_t&) override { return fail(); }
    bool binary(binary_t&) override { return fail(); }
    bool start_object(std::size_t) override { return fail(); }
    bool key(string_t&) override { return fail(); }
    bool end_object() override { return fail(); }
    // A second opening bracket inside the first makes the depth 2, so "[[1]]" is refused.
    bool start_array(std::size_t) override { return ++depth == 1 || fail(); }
    bool end_array() override {
        --depth;
        return true;
    }
    // Returns false instead of throwing, so malformed JSON ends as an ordinary failed parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail();
    }
};

Result<fsrs::Parameters> parse_parameters(const std::string& key, const std::string& text) {
    FloatListReader reader;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text, &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    // A list that is too short or too long is refused as a whole; nothing is padded or cut. The
    // size check also keeps the indexing below in bounds.
    if (!parsed || !reader.ok || reader.values.size() != fsrs::kParameterCount)
        return std::unexpected(invalid(
            key, text, fmt::format("expected a list of {} numbers", fsrs::kParameterCount)));
    fsrs::Parameters out{};
    for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) {
        if (!std::isfinite(reader.values[i]))
            return std::unexpected(invalid(
                key, text, fmt::format("expected a list of {} numbers", fsrs::kParameterCount)));
        out[i] = reader.values[i];
    }
    return out;
}

}  // namespace

// Stops at the first failure. Each removal is a statement of its own, so entries already removed
// stay removed unless the caller holds a transaction.
Result<void> delete_deck_settings_on(sql::Connection& conn, std::int64_t deck_id) {
    for (Entry e : {Entry::Parameters, Entry::Retention, Entry::NewPerDay})
        KESTRUNE_TRY(remove(conn, key(deck_id, e)));
    // Settings of deck scope in the known list use the same "deck.<id>." prefix. If one repeats a
    // key removed above, the second delete simply finds no row.
    for (const auto& setting : known_settings())
        if (setting.scope == KnownSetting::Scope::Deck)
            KESTRUNE_TRY(remove(conn, fmt::format("deck.{}.{}", deck_id, setting.key)));
    return {};
}

// An absent entry leaves the field as DeckSettings initialises it. An entry that is present but
// unreadable or out of range fails the whole call, with its key and text in the message, rather
// than falling back to that default.
Result<DeckSettings> Storage::get_deck_settings(std::int64_t deck_id) {
    DeckSettings settings;
    const std::string parameters_key = key(deck_id, Entry::Parameters);
    KESTRUNE_ASSIGN(auto parameters, get_setting(parameters_key));
    if (parameters) {
        KESTRUNE_ASSIGN(settings.parameters, parse_parameters(parameters_key, *parameters));
    }

    const std::string retention_key = key(deck_id, Entry::Retention);
    KESTRUNE_ASSIGN(auto retention, get_setting(retention_key));
    if (retention) {
        auto value = parse_float(*retention);
        if (!value) return std::unexpected(invalid(retention_key, *retention, "not a number"));
        // Compared as the float it is: 0.7 stored is 0.699999988.
        if (*value < static_cast<float>(kRetentionMin) ||
            *value > static_cast<float>(kRetentionMax))
            return std::unexpected(invalid(retention_key, *retention, "out of range"));
        settings.retention = *value;
    }

    const std::string new_key = key(deck_id, Entry::NewPerDay);
    KESTRUNE_ASSIGN(auto new_per_day, get_setting(new_key));
    if (new_per_day) {
        auto value = parse_strict_i64(*new_per_day);
        if (!value) return std::unexpected(invalid(new_key, *new_per_day, value.error().text()));
        // Zero is a valid limit and is distinct from an absent entry. The bounds match those of
        // set_deck_new_per_day.
        if (*value < 0 || *value > kNewPerDayMax)
            return std::unexpected(invalid(new_key, *new_per_day, "out of range"));
        settings.new_per_day = *value;
    }
    return settings;
}

// Passing no parameters removes the entry, after which get_deck_settings finds none. Otherwise the
// full list is built before the single write, so a refused value leaves the stored list as it was.
Result<void> Storage::set_deck_parameters(std::int64_t deck_id,
                                          const std::optional<fsrs::Parameters>& parameters) {
    const std::string k = key(deck_id, Entry::Parameters);
    if (!parameters) return remove(*conn_, k);
    std::string text = "[";
    for (std::size_t i = 0; i < parameters->size(); ++i) {
        const float w = (*parameters)[i];
        // JSON has no form for NaN or infinity, so storing one would make the next
        // get_deck_settings fail.
        if (!std::isfinite(w))
            return std::unexpected(
                Error::invalid_input(fmt::format("parameter w{} is not a finite number", i)));
        if (i > 0) text += ',';
        // Formats the float itself, not a double made from it, which is what keeps 0.212 as
        // "0.212". Values are joined without spaces, as in "[0.212,1.5]".
        text += fmt::format("{}", w);
    }
    text += ']';
    return write(*conn_, k, text);
}

// The range is checked on the double as given, then the value is narrowed to float for storage.
// Narrowing can move a limit slightly past itself, which is why the reader compares against limits
// narrowed the same way.
Result<void> Storage::set_deck_retention(std::int64_t deck_id, double retention) {
    if (!retention_in_range(retention))
        return std::unexpected(Error::invalid_input(fmt::format(
            "retention {} is outside {:.2f} to {:.2f}", retention, kRetentionMin, kRetentionMax)));
    return write(*conn_, key(deck_id, Entry::Retention),
                 fmt::format("{}", static_cast<float>(retention)));
}

// Both ends are allowed: 0 and kNewPerDayMax are stored as plain decimal text, which
// get_deck_settings reads back as an integer.
Result<void> Storage::set_deck_new_per_day(std::int64_t deck_id, std::int64_t new_per_day) {
    if (new_per_day < 0 || new_per_day > kNewPerDayMax)
        return std::unexpected(Error::invalid_input(
            fmt::format("new cards per day {} is outside 0 to {}", new_per_day, kNewPerDayMax)));
    return write(*conn_, key(deck_id, Entry::NewPerDay), std::to_string(new_per_day));
}

}  // namespace kestrune
