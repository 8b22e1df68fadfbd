// Helpers for tests that work on a real database file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import_card.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune::testing {

// Runs SQL on the storage's connection; fails the test on error.
void exec(Storage& storage, const std::string& sql);
// The first column of the first row as text ("" for none or NULL).
std::string query_text(Storage& storage, const std::string& sql);
std::int64_t query_int(Storage& storage, const std::string& sql);

// A plain import record: word, one meaning, language "en".
ImportCard word_card(std::string word, std::string definition = "a definition");

}  // namespace kestrune::testing
