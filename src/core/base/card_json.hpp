// JSON forms of a card's stored lists (meanings, pronunciations, tags).
// Writing is compact with nulls for absent values; reading is strict about
// types, duplicate and missing keys, and tolerant of unknown keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "error.hpp"

namespace kestrune::strict_json {
struct RecordSpec;
}

namespace kestrune {

std::string encode_meanings(const std::vector<Meaning>& meanings);
std::string encode_pronunciations(const std::vector<Pronunciation>& pronunciations);
std::string encode_tags(const std::vector<std::string>& tags);

// Failure is a JSON error whose text is the reader's message ending in
// "at line L column C".
Result<std::vector<Meaning>> decode_meanings(std::string_view json);
Result<std::vector<Pronunciation>> decode_pronunciations(std::string_view json);
Result<std::vector<std::string>> decode_tags(std::string_view json);

// The strict schema of one stored pronunciation ({"notation", "audio_url"}),
// for readers whose records hold a list of them.
extern const strict_json::RecordSpec kPronunciationRecord;

}  // namespace kestrune
