// Small Anki collections and packages built by the test itself: the
// collection with SQLite, the package with libzip, the latest form's
// compression with libzstd.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

struct AnkiNotetype {
    std::int64_t id;
    std::string name;
    std::vector<std::string> fields;
    std::vector<std::string> templates;
    bool cloze = false;
};
struct AnkiNote {
    std::int64_t id;
    std::int64_t mid;
    std::vector<std::string> fields;
    std::string tags;  // " a b "
};
struct AnkiCard {
    std::int64_t id, nid, did, ord;
    int queue = 0;
    std::int64_t odid = 0;
};
struct AnkiRevlog {
    std::int64_t id, cid;
    int ease, type;
    int factor = 2500;
};
struct AnkiCollection {
    int version = 11;  // 11: JSON in col; 18: tables of their own
    std::vector<AnkiNotetype> notetypes;
    std::vector<std::pair<std::int64_t, std::string>> decks;  // full paths with "::"
    std::vector<AnkiNote> notes;
    std::vector<AnkiCard> cards;
    std::vector<AnkiRevlog> revlog;
};

// Writes the collection as a SQLite file.
void write_collection(const AnkiCollection& c, const std::filesystem::path& path);
std::string zstd_compress(const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);
// A zip of (name, bytes) members.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members);

// A vocabulary collection: decks "Japanese::Vocab" (id 10), "Japanese" (11),
// "French" (12), a filtered deck "Cram" (13); notetypes Vocab (Expression,
// Meaning, Reading; Recognition, Recall), Basic and Cloze; suspended cards;
// revlog rows of every type.
AnkiCollection vocabulary_collection(int version);

}  // namespace kestrune::testing
