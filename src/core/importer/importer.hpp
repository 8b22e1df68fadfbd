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
#include "error.hpp"
#include "import_card.hpp"
#include "text_rules.hpp"

namespace kestrune {

// What a reader gives: the file's cards, in file order. The deck they go
// into is the importer's choice, not the file's.
struct ImportedDeck {
    std::vector<ImportCard> cards;
};

// --- shared text rules -------------------------------------------------------

// Splits at "\n", dropping one "\r" before it; a last line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text);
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
