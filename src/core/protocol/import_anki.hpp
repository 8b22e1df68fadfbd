// The document of `import anki --json`: what was read and, per deck, what
// was stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kestrune {

namespace schema {
inline constexpr std::string_view kImportAnki = "kestrune.protocol.import_anki.v1";
}

struct ImportAnkiDeck {
    std::int64_t id = 0;
    std::string name;
    bool created = false;
    std::uint64_t notes = 0;
    std::uint64_t inserted = 0;
    std::uint64_t updated = 0;
    std::uint64_t merged = 0;
    std::uint64_t skipped = 0;  // by the duplicate strategy
    std::uint64_t reviews = 0;  // review-log rows added
};

struct ImportAnkiResponse {
    std::uint64_t notes = 0;
    std::uint64_t cards = 0;  // cards written: inserted, updated or merged
    std::uint64_t reviews = 0;
    std::uint64_t empty = 0;
    std::uint64_t cloze = 0;
    std::uint64_t suspended = 0;
    std::vector<ImportAnkiDeck> decks;
};

// Compact text; a Json error for text that is not valid UTF-8.
Result<std::string> serialize(const ImportAnkiResponse& v);

}  // namespace kestrune
