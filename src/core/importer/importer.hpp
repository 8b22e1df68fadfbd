// Readers of the four word-list formats. Each is a pure function of its input:
// it returns every card of the file, or one Error for the whole file.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "enum_text.hpp"
#include "error.hpp"

namespace kestrune {

struct ImportCard {
    std::string word;
    std::string language;
    std::vector<Meaning> meanings;
    std::vector<Pronunciation> pronunciations;
    std::vector<std::string> tags;
    std::optional<Source> source;
    bool operator==(const ImportCard&) const = default;
};

// What a reader gives: the file's cards, in file order. The deck they go
// into is the importer's choice, not the file's.
struct ImportedDeck {
    std::vector<ImportCard> cards;
};

// What an import does with a record whose word is already in the deck.
struct DuplicateStrategy {
    enum Value { Merge, Skip, Overwrite, Keep };
    Value value = Merge;
    static constexpr std::array<EnumName<Value>, 4> kNames = {
        {{Merge, "merge"}, {Skip, "skip"}, {Overwrite, "overwrite"}, {Keep, "keep"}}};

    constexpr DuplicateStrategy() = default;
    constexpr DuplicateStrategy(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    std::string_view text() const;
    // Exact text; otherwise InvalidInput "unknown duplicate strategy '{}'".
    static Result<DuplicateStrategy> from_str(std::string_view s);
};

// --- shared text rules -------------------------------------------------------

// Removes leading and trailing Unicode White_Space (the BOM is not White_Space).
std::string_view trim(std::string_view s);
// The same as a string of its own: how option values and typed lines are
// trimmed, as the readers trim their cells.
std::string trimmed(std::string_view s);
// Nothing left after trimming.
bool is_blank(std::string_view s);
// Splits at "\n", dropping one "\r" before it; a last line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text);
// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
// The *_str readers expect text that passes it, as the file forms ensure.
bool valid_utf8(std::string_view s);
// The length of the well-formed UTF-8 sequence whose first byte, 0x80 or
// more, is s[at] (at < s.size()), or 0 when there is none there.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at);
// The terminal columns `s` takes: East Asian wide characters two, combining
// marks and other zero-width characters none; a byte that starts no valid
// UTF-8 sequence one.
std::size_t display_width(std::string_view s);
// Splits `text` into lines of at most `width` columns (the first line) and
// `rest_width` (the others), breaking at spaces, which are dropped there,
// and at each "\n"; a word longer than a line is cut at the line's edge.
// Always at least one line.
std::vector<std::string_view> wrap_to_width(std::string_view text, std::size_t width,
                                            std::size_t rest_width);
// Reads a whole file as UTF-8 text; failures (missing, unreadable, invalid
// UTF-8) are Io.
Result<std::string> read_text_file(const std::filesystem::path& path);

std::string default_language();

// --- CSV ----------------------------------------------------------------------

Result<std::vector<std::string>> parse_csv_line(std::string_view line);
std::optional<std::string> first_value(const std::map<std::string, std::string>& row,
                                       std::span<const std::string_view> names);
Result<ImportedDeck> import_csv_str(std::string_view text);
Result<ImportedDeck> import_csv_file(const std::filesystem::path& path);

// --- kestrune.deck.v1 JSON Lines ------------------------------------------------

Result<ImportedDeck> import_jsonl_str(std::string_view text);
Result<ImportedDeck> import_jsonl_file(const std::filesystem::path& path);

// --- Qwerty Learner JSON ----------------------------------------------------------

struct QwertyWord {
    std::string name;
    std::vector<std::string> trans;
    std::optional<std::string> usphone;
    std::optional<std::string> ukphone;
};

Result<ImportCard> qwerty_word_to_card(QwertyWord word);
Result<ImportedDeck> import_qwerty_str(std::string_view text);
Result<ImportedDeck> import_qwerty_file(const std::filesystem::path& path);

// --- Anki TSV -----------------------------------------------------------------------

Result<ImportedDeck> import_anki_tsv_str(std::string_view text);
Result<ImportedDeck> import_anki_tsv_file(const std::filesystem::path& path);

}  // namespace kestrune
