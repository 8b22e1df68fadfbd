// "Notes in Plain Text" with header lines: "#key:value" lines first, then one
// note per record, fields split by the separator the header names. A field
// may be quoted ("…", a quote inside doubled) and then may hold the
// separator and line breaks. The format has no review history.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "anki/anki_import.hpp"
#include "anki/note_fields.hpp"
#include "html/html_text.hpp"

namespace kestrune::anki {

namespace {

// What the "#" lines say, gathered before any record is parsed. Column numbers are stored counting
// from 0, and an unset one means that the export has no such column. The notetype and deck strings
// stand in for records whose own cell is empty, while the tags are added to every record.
struct Header {
    char separator = '\t';
    bool html = false;
    std::vector<std::string> columns;
    std::optional<std::size_t> guid_column, notetype_column, deck_column, tags_column;
    std::string notetype, deck;
    std::vector<std::string> tags;
};

// Splits at spaces and drops empty pieces, so "a  b " gives "a" and "b" and an empty text gives an
// empty list.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        if (end > i) out.emplace_back(text.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

Result<char> separator_of(std::string_view value) {
    static const std::map<std::string, char> names = {{"tab", '\t'},      {"comma", ','},
                                                      {"semicolon", ';'}, {"space", ' '},
                                                      {"pipe", '|'},      {"colon", ':'}};
    // One character is taken literally and comes before the name lookup, so "," and "Comma" both
    // give a comma. Names match in any letter case because they are lowered first.
    if (value.size() == 1) return value[0];
    std::string folded;
    for (char c : value) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto it = names.find(folded); it != names.end()) return it->second;
    return std::unexpected(Error::invalid_input(fmt::format(
        "#separator:{} is not a separator (use Tab, Comma, Semicolon, Space, Pipe, Colon or one "
        "character)",
        value)));
}

Result<std::size_t> column_of(std::string_view key, std::string_view value) {
    std::size_t n = 0;
    // At most five digits are accepted, so the sum below cannot overflow. Signs and spaces are
    // refused, as is an empty value, which all_of alone would let pass.
    bool ok = !value.empty() && value.size() < 6 &&
              std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ok)
        for (char c : value) n = n * 10 + static_cast<std::size_t>(c - '0');
    if (!ok || n == 0)
        return std::unexpected(Error::invalid_input(
            fmt::format("#{}:{} is not a column number (columns count from 1)", key, value)));
    // The header counts from 1 and the code from 0: "3" becomes index 2. Zero was refused above,
    // so the subtraction cannot wrap.
    return n - 1;
}

// Splits records at the separator and at line ends outside quotes.
Result<std::vector<std::vector<std::string>>> parse_records(std::string_view text, char sep,
                                                            std::size_t first_line) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    // Starts after the header lines, so that error messages give the line number within the whole
    // file.
    std::size_t line = first_line;
    std::size_t i = 0;
    // Tells a blank line, which makes no record, from a line that holds only an empty quoted field
    // or separators, which does. The field text alone cannot show that difference.
    bool any = false;
    auto end_field = [&] {
        record.push_back(std::move(field));
        // A moved-from string has no promised content, so it is cleared before the next field is
        // collected.
        field.clear();
    };
    while (i < text.size()) {
        char c = text[i];
        // A quote opens a quoted field only at the field's start; in 5" disk it is an ordinary
        // character and is kept.
        if (c == '"' && field.empty()) {
            // Remembered because line moves on with each break inside the quotes, while the error
            // should point to where the field began.
            const std::size_t opened = line;
            ++i;
            while (true) {
                if (i >= text.size())
                    return std::unexpected(Error::invalid_input(fmt::format(
                        "line {}: a quoted field is never closed (a \" is missing)", opened)));
                if (text[i] == '"') {
                    // Two quotes in a row stand for one and do not close the field: "say ""hi"""
                    // gives say "hi".
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    // Only the quotes end here, not the field. The separator, line end or end of
                    // text that follows pushes it, and other characters before that are appended
                    // to it.
                    ++i;
                    break;
                }
                if (text[i] == '\n') ++line;
                field += text[i++];
            }
            any = true;
            continue;
        }
        if (c == sep) {
            end_field();
            any = true;
            ++i;
            continue;
        }
        if (c == '\n' || c == '\r') {
            // CR LF counts as one line end, and a lone CR or LF ends a record too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            ++line;
            if (any || !field.empty()) {
                // The last field has no separator behind it, so it is closed here; a line that
                // ends in a separator thus gets a final empty field.
                end_field();
                records.push_back(std::move(record));
            }
            record.clear();
            any = false;
            continue;
        }
        field += c;
        any = true;
        ++i;
    }
    // The text may stop without a line end, and its last record would otherwise be lost.
    if (any || !field.empty()) {
        end_field();
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

// Header lines are used up first, since the separator and column numbers decide how the rest is
// split. The records then pass the same FieldPlan steps as a collection's notes, with one notetype
// made up from the column names.
Result<AnkiImport> read_headed_text(std::string_view text, const ReadOptions& options) {
    // Without removing the UTF-8 byte order mark, the first line would not start with '#' and no
    // header would be recognised.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Header header;
    std::size_t line = 1;
    // Headers end at the first line that does not begin with '#'. Lines without a colon and keys
    // not listed below are passed over.
    while (text.starts_with("#")) {
        std::size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        if (row.ends_with('\r')) row.remove_suffix(1);
        // row is a view of the underlying text, so it stays valid after text moves past it. A last
        // line without a break leaves text empty, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line;
        std::size_t colon = row.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = row.substr(1, colon - 1);
        std::string_view value = row.substr(colon + 1);
        if (key == "separator") {
            KESTRUNE_ASSIGN(header.separator, separator_of(value));
        } else if (key == "html") {
            header.html = value == "true";
        } else if (key == "columns") {
            header.columns.clear();
            for (std::size_t i = 0;;) {
                // Splits with the separator known so far, so a #separator line takes effect on the
                // column names only if it stands before #columns.
                std::size_t at = value.find(header.separator, i);
                header.columns.emplace_back(trim(value.substr(
                    i, at == std::string_view::npos ? std::string_view::npos : at - i)));
                if (at == std::string_view::npos) break;
                i = at + 1;
            }
        } else if (key == "guid column") {
            KESTRUNE_ASSIGN(header.guid_column, column_of(key, value));
        } else if (key == "notetype column") {
            KESTRUNE_ASSIGN(header.notetype_column, column_of(key, value));
        } else if (key == "deck column") {
            KESTRUNE_ASSIGN(header.deck_column, column_of(key, value));
        } else if (key == "tags column") {
            KESTRUNE_ASSIGN(header.tags_column, column_of(key, value));
        } else if (key == "notetype") {
            header.notetype = value;
        } else if (key == "deck") {
            header.deck = value;
        } else if (key == "tags") {
            header.tags = split_words(value);
        }
    }
    if (!options.single_target && !header.deck_column && header.deck.empty())
        return std::unexpected(Error::invalid_input(
            "the export names no deck (no #deck: or #deck column: header); pass --deck or "
            "--name"));

    KESTRUNE_ASSIGN(auto records, parse_records(text, header.separator, line));
    // The widest row counts, not just the header: with 2 named columns and a row of 4 cells the
    // width is 4, and the last two get empty names.
    std::size_t width = header.columns.size();
    for (const auto& r : records) width = std::max(width, r.size());
    const auto special = [&](std::size_t i) {
        // Comparing an index with an unset optional is false, so a column the header did not name
        // excludes nothing.
        return i == header.guid_column || i == header.notetype_column || i == header.deck_column ||
               i == header.tags_column;
    };
    // The note's fields: every column that is not guid, notetype, deck or tags.
    std::vector<std::size_t> field_columns;
    std::vector<std::string> field_names;
    for (std::size_t i = 0; i < width; ++i) {
        if (special(i)) continue;
        field_columns.push_back(i);
        field_names.push_back(i < header.columns.size() ? header.columns[i] : std::string());
    }
    KESTRUNE_ASSIGN(auto plan, FieldPlan::make(options.fields));
    // Wrapping the names in a Notetype lets check_fields test the caller's field choices just as
    // it does for a collection.
    Notetype type{"", field_names, {}, false};
    KESTRUNE_TRY(plan.check_fields({&type}));

    AnkiImport result;
    std::map<std::string, std::size_t> deck_index;
    const std::string language = options.language.empty() ? default_language() : options.language;
    std::vector<std::string> values;
    // Gives an empty view both when the column is not declared and when the row is too short. The
    // view points into the row, so it must not outlive it.
    auto cell = [](const std::vector<std::string>& r, std::optional<std::size_t> i) {
        return i && *i < r.size() ? std::string_view(r[*i]) : std::string_view();
    };
    for (const auto& r : records) {
        std::string notetype(cell(r, header.notetype_column));
        // A record's own cell wins; the header's value only fills the gap. The deck below follows
        // the same rule.
        if (notetype.empty()) notetype = header.notetype;
        std::string deck(trim(cell(r, header.deck_column)));
        if (deck.empty()) deck = header.deck;
        // With a single target an empty deck name is allowed, and such notes are grouped under the
        // empty name.
        if (!options.single_target && deck.empty())
            return std::unexpected(Error::invalid_input(
                "a note of the export has an empty deck column; pass --deck or --name"));
        // Filtered before the cloze and empty tests, so that these counts cover only the wanted
        // decks. A wanted "Lang" takes "Lang" and "Lang::ES" but not "Language".
        if (!options.decks.empty()) {
            bool wanted = std::any_of(
                options.decks.begin(), options.decks.end(),
                [&](const std::string& w) { return deck == w || deck.starts_with(w + "::"); });
            if (!wanted) continue;
        }
        std::string folded;
        for (char c : notetype)
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The text carries no template, so the notetype's name decides: it counts as cloze when it
        // begins with that word in any letter case.
        if (folded.starts_with("cloze")) {
            ++result.cloze;
            continue;
        }
        values.clear();
        for (std::size_t i : field_columns) {
            // A short row is padded with empty values, so that values and field_names keep the
            // same length and order.
            std::string_view v = i < r.size() ? std::string_view(r[i]) : std::string_view();
            values.push_back(header.html ? html_to_text(v) : std::string(trim(v)));
        }
        auto record = plan.build(field_names, values);
        if (!record) {
            ++result.empty;
            continue;
        }
        record->language = language;
        record->tags = split_words(cell(r, header.tags_column));
        // The header's tags follow the record's own, and one already present is not added twice:
        // "a b" with header tags "b c" gives a, b, c.
        for (const auto& t : header.tags)
            if (std::find(record->tags.begin(), record->tags.end(), t) == record->tags.end())
                record->tags.push_back(t);
        record->source = Source{"anki", std::nullopt};
        // The position is stored only for a new name, and the deck is then pushed at exactly that
        // place.
        auto [slot, added] = deck_index.emplace(deck, result.decks.size());
        if (added) result.decks.push_back(HistoryDeck{deck, {}});
        result.decks[slot->second].cards.push_back(HistoryCard{std::move(*record), {}, false});
        ++result.notes;
    }
    // deck_index holds the decks that received a record. A wanted parent is accepted through a
    // child, so "Lang" is found if only "Lang::ES" is there.
    if (!options.decks.empty())
        for (const auto& w : options.decks)
            if (!deck_index.contains(w) &&
                std::none_of(deck_index.begin(), deck_index.end(),
                             [&](const auto& d) { return d.first.starts_with(w + "::"); }))
                return std::unexpected(Error::invalid_input(fmt::format(
                    "the export has no deck named '{}'; pass a full deck path to --anki-deck", w)));
    // Done last, as the positions in deck_index no longer fit once the decks are sorted.
    std::sort(result.decks.begin(), result.decks.end(),
              [](const HistoryDeck& a, const HistoryDeck& b) { return a.name < b.name; });
    return result;
}

}  // namespace kestrune::anki
