// Reading what Anki writes: packages (.apkg, .colpkg), bare collections
// (.anki2, .anki21, .anki21b) and "Notes in Plain Text" exports with header
// lines. The kind is found from the content, never from the name. Each
// becomes decks of import records with the review history of each card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "importer/history.hpp"

namespace kestrune::anki {

enum class InputKind { Package, Collection, CompressedCollection, HeadedText, PlainText, Unknown };

struct ReadOptions {
    // Full Anki deck paths; a parent includes its children. Empty: all.
    std::vector<std::string> decks;
    // (key, field name): key is word, meaning, pronunciation, example or pos.
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> template_name;
    std::string language;  // empty: the readers' default
    bool history = true;
    // All cards go to one deck chosen by the caller, so a text export needs
    // no deck of its own.
    bool single_target = false;
    // The most bytes a collection may take once taken out of its package
    // or decompressed.
    std::uint64_t max_collection_bytes = std::uint64_t{4} << 30;
};

struct AnkiImport {
    std::vector<HistoryDeck> decks;  // by name
    std::uint64_t notes = 0;         // notes that became records
    std::uint64_t empty = 0;         // skipped: word or meaning empty
    std::uint64_t cloze = 0;         // skipped: cloze notetype
    std::uint64_t suspended = 0;     // records whose card is suspended in Anki
};

// What the file's first bytes say it is.
InputKind detect_kind(std::string_view head);

// The whole file; InvalidInput or Io with a sentence that says what was found
// and what to do. Temporary files are removed before it returns.
Result<AnkiImport> read_anki(const std::filesystem::path& path, const ReadOptions& options);

// The parts below are the steps of read_anki, open for tests.

// A collection file already on disk (opened read-only, never changed).
Result<AnkiImport> read_collection(const std::filesystem::path& path, const ReadOptions& options);
// A headed text export.
Result<AnkiImport> read_headed_text(std::string_view text, const ReadOptions& options);

}  // namespace kestrune::anki
