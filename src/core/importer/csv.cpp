// Minimal CSV: a header row of column names, then one card per row. Quotes
// group text (commas included) within a line; a line break never continues a
// cell.

#include <array>
#include <iterator>
#include <string>
#include <utility>

#include "importer/importer.hpp"

namespace kestrune {
namespace {

// The first of `names` that is a column decides; a blank cell means no value.
// `cell(name)` returns the cell of that column, or null when it is absent.
template <class Lookup>
std::optional<std::string> first_value_by(const Lookup& cell,
                                          std::span<const std::string_view> names) {
    // With a blank "word" cell and "cat" under "term", the result is empty: the search stops at
    // "word". "term" is tried only when the lookup for "word" gives null.
    for (const std::string_view name : names) {
        if (const std::string* value = cell(name)) {
            if (is_blank(*value)) return std::nullopt;
            return *value;
        }
    }
    return std::nullopt;
}

// Every column name the reader looks up.
constexpr std::string_view kColumnNames[] = {
    "word",          "term",           "name",    "meaning", "definition",
    "trans",         "translation",    "source",  "license", "tags",
    "pronunciation", "phone",          "usphone", "ukphone", "language",
    "lang",          "part_of_speech", "pos",     "example",
};
constexpr std::size_t kColumnCount = std::size(kColumnNames);

// Where each known column name sits in the header. A name given twice is
// read from its last position that the row actually reaches, as pairing the
// cells into a map would do.
class HeaderIndex {
public:
    // Names must match exactly, case included, and unknown header names are ignored. Positions are
    // stored in ascending order, which cell() relies on when it walks them backwards.
    explicit HeaderIndex(const std::vector<std::string>& header) {
        for (std::size_t pos = 0; pos < header.size(); ++pos) {
            for (std::size_t c = 0; c < kColumnCount; ++c) {
                if (header[pos] == kColumnNames[c]) positions_[c].push_back(pos);
            }
        }
    }

    const std::string* cell(const std::vector<std::string>& row, std::string_view name) const {
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            if (kColumnNames[c] != name) continue;
            const auto& at = positions_[c];
            // With "tags" at positions 2 and 5, a row of four cells skips 5 and reads 2. A row too
            // short for every position gives null, the same as an absent column. The pointer
            // refers into `row`, so it is valid only as long as that row is.
            for (auto it = at.rbegin(); it != at.rend(); ++it) {
                if (*it < row.size()) return &row[*it];
            }
            return nullptr;
        }
        // A name outside kColumnNames gives null even if the header has it, so a newly looked-up
        // column must be added to that list as well.
        return nullptr;
    }

private:
    std::array<std::vector<std::size_t>, kColumnCount> positions_;
};

std::string row_error(std::size_t row, std::string_view inner) {
    return "CSV row " + std::to_string(row) + ": " +
           Error::invalid_input(std::string(inner)).display();
}

// Splits at semicolons and commas and drops empty pieces: "a; b,,c" gives a, b and c. The last
// piece sets end to the cell's size, so start moves one past it and the loop ends.
std::vector<std::string> split_tags(std::string_view cell) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= cell.size()) {
        std::size_t end = cell.find_first_of(";,", start);
        if (end == std::string_view::npos) end = cell.size();
        const std::string_view piece = trim(cell.substr(start, end - start));
        if (!piece.empty()) tags.emplace_back(piece);
        start = end + 1;
    }
    return tags;
}

}  // namespace

// Scans once, with `quoted` deciding whether a comma ends the cell or belongs to it. The line
// a,"b, ""c""",d gives three cells: a, then b, "c", then d. A quote may open in the middle of a
// cell, and trimming also removes outer spaces that stood inside quotes.
Result<std::vector<std::string>> parse_csv_line(std::string_view line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                // A doubled quote inside quotes stands for one quote character; the extra step
                // over the second keeps it from closing the quoted part.
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells.emplace_back(trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (quoted) return std::unexpected(Error::invalid_input("unterminated CSV quote"));
    // No comma follows the last cell, so it is added here. A line ending in a comma therefore gets
    // an empty final cell.
    cells.emplace_back(trim(cell));
    return cells;
}

std::optional<std::string> first_value(const std::map<std::string, std::string>& row,
                                       std::span<const std::string_view> names) {
    // Gives a pointer into the map rather than a copy, with null for a missing key, so map rows
    // follow the same rule as indexed rows.
    const auto cell = [&](std::string_view name) -> const std::string* {
        const auto it = row.find(std::string(name));
        return it == row.end() ? nullptr : &it->second;
    };
    return first_value_by(cell, names);
}

Result<ImportedDeck> import_csv_str(std::string_view text) {
    ImportedDeck deck;
    const std::vector<std::string_view> lines = split_lines(text);
    deck.cards.reserve(lines.size());  // at most one card per line

    std::size_t i = 0;
    while (i < lines.size() && is_blank(lines[i])) ++i;
    if (i == lines.size()) return std::unexpected(Error::invalid_input("CSV is empty"));

    KESTRUNE_ASSIGN(const auto header, parse_csv_line(lines[i]));
    const HeaderIndex index(header);

    static constexpr std::string_view kWord[] = {"word", "term", "name"};
    static constexpr std::string_view kDefinition[] = {"meaning", "definition", "trans",
                                                       "translation"};
    static constexpr std::string_view kSource[] = {"source"};
    static constexpr std::string_view kLicense[] = {"license"};
    static constexpr std::string_view kTags[] = {"tags"};
    static constexpr std::string_view kPronunciations[] = {"pronunciation", "phone", "usphone",
                                                           "ukphone"};
    static constexpr std::string_view kLanguage[] = {"language", "lang"};
    static constexpr std::string_view kPartOfSpeech[] = {"part_of_speech", "pos"};
    static constexpr std::string_view kExample[] = {"example"};

    std::size_t row_number = 1;
    for (++i; i < lines.size(); ++i) {
        if (is_blank(lines[i])) continue;
        ++row_number;
        KESTRUNE_ASSIGN(const auto cells, parse_csv_line(lines[i]));
        // Both lambdas refer to this row's cells; value() returns copies, so the card can keep
        // them after the row is gone.
        const auto cell = [&](std::string_view column) { return index.cell(cells, column); };
        const auto value = [&](std::span<const std::string_view> names) {
            return first_value_by(cell, names);
        };

        auto word = value(kWord);
        // A row without a word or a meaning ends the whole import with an error, and the cards
        // read so far are not returned.
        if (!word) {
            return std::unexpected(
                Error::invalid_input(row_error(row_number, "missing word/term/name column")));
        }
        auto definition = value(kDefinition);
        if (!definition) {
            return std::unexpected(Error::invalid_input(
                row_error(row_number, "missing meaning/definition/trans column")));
        }

        ImportCard card;
        card.word = std::move(*word);
        card.language = value(kLanguage).value_or(default_language());
        card.meanings.push_back(Meaning{value(kPartOfSpeech).value_or(std::string()),
                                        std::move(*definition), value(kExample)});
        // Each column is looked up alone, so every filled one adds a pronunciation. Passing the
        // whole list to value() would stop at the first column present: with both "usphone" and
        // "ukphone" filled, only the first would be kept.
        for (const std::string_view column : kPronunciations) {
            if (auto notation = value(std::span(&column, 1))) {
                card.pronunciations.push_back(Pronunciation{std::move(*notation), std::nullopt});
            }
        }
        if (auto tags = value(kTags)) card.tags = split_tags(*tags);
        // A missing or blank source becomes "csv", while a missing license stays empty.
        card.source = Source{value(kSource).value_or("csv"), value(kLicense)};
        deck.cards.push_back(std::move(card));
    }
    return deck;
}

Result<ImportedDeck> import_csv_file(const std::filesystem::path& path) {
    KESTRUNE_ASSIGN(const auto text, read_text_file(path));
    return import_csv_str(text);
}

}  // namespace kestrune
