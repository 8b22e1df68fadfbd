// Stored lists are written compactly by nlohmann (keys in order, null for
// absent values, non-ASCII as UTF-8) and read back strictly.

#include "card_json.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "importer/strict_json.hpp"

namespace kestrune {
namespace {

using nlohmann::ordered_json;
using namespace strict_json;  // the schema vocabulary

// An absent value becomes an explicit null instead of a missing key. The Nullable fields in the
// tables below take that null as absent, so std::nullopt survives a round trip.
ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Compact form. Text that is not valid UTF-8 cannot come out of the readers
// (files are checked when read), but must not throw here either: such bytes
// are written as U+FFFD.
std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Unchecked cast from the reader's untyped pointer. T has to be the exact type behind it: the
// vector given to `decode` for a root field, or the element an open function returned for the
// fields of a record. A wrong T still compiles and is undefined behaviour.
template <class T>
T& as(void* p) {
    return *static_cast<T*>(p);
}

constexpr FieldSpec kMeaningFields[] = {
    string_field(
        "part_of_speech",
        [](void* r, std::string&& v) { as<Meaning>(r).part_of_speech = std::move(v); },
        Presence::Required),
    string_field(
        "definition", [](void* r, std::string&& v) { as<Meaning>(r).definition = std::move(v); },
        Presence::Required),
    string_field(
        "example", [](void* r, std::string&& v) { as<Meaning>(r).example = std::move(v); },
        Presence::Nullable),
};
// Needs static storage, because `record_list_field` keeps only its address and the span inside
// only points at the field table.
constexpr RecordSpec kMeaning{"Meaning", kMeaningFields};
// The open function receives the whole vector and returns the new element, which the field
// functions above then fill. That pointer holds only until the next append, since growth can move
// the elements.
constexpr FieldSpec kMeanings = record_list_field(
    {}, [](void* r) -> void* { return &as<std::vector<Meaning>>(r).emplace_back(); }, kMeaning);

constexpr FieldSpec kPronunciationFields[] = {
    string_field(
        "notation", [](void* r, std::string&& v) { as<Pronunciation>(r).notation = std::move(v); },
        Presence::Required),
    string_field(
        "audio_url",
        [](void* r, std::string&& v) { as<Pronunciation>(r).audio_url = std::move(v); },
        Presence::Nullable),
};
constexpr RecordSpec kPronunciation{"Pronunciation", kPronunciationFields};
constexpr FieldSpec kPronunciations = record_list_field(
    {}, [](void* r) -> void* { return &as<std::vector<Pronunciation>>(r).emplace_back(); },
    kPronunciation);

constexpr FieldSpec kTags = string_list_field(
    {}, [](void* r, std::string&& v) { as<std::vector<std::string>>(r).push_back(std::move(v)); });

// `root` has to describe a list of T: `&out` travels as void*, so the compiler cannot check the
// pair. On failure the partly filled vector is dropped and only the message is returned.
template <class T>
std::expected<std::vector<T>, std::string> decode(std::string_view json, const FieldSpec& root) {
    std::vector<T> out;
    if (auto parsed = strict_json::parse(json, root, &out); !parsed) {
        return std::unexpected(parsed.error().message());
    }
    return out;
}

}  // namespace

std::string encode_meanings(const std::vector<Meaning>& meanings) {
    // Made an array explicitly: a default json value is null, so an empty list would come out as
    // null instead of [], and the root field is not nullable.
    ordered_json array = ordered_json::array();
    for (const Meaning& m : meanings) {
        ordered_json object = ordered_json::object();
        // Assignment order is key order in the text, e.g.
        // [{"part_of_speech":"noun","definition":"pet","example":null}].
        object["part_of_speech"] = m.part_of_speech;
        object["definition"] = m.definition;
        object["example"] = optional_text(m.example);
        array.push_back(std::move(object));
    }
    return dump(array);
}

std::string encode_pronunciations(const std::vector<Pronunciation>& pronunciations) {
    ordered_json array = ordered_json::array();
    for (const Pronunciation& p : pronunciations) {
        ordered_json object = ordered_json::object();
        object["notation"] = p.notation;
        object["audio_url"] = optional_text(p.audio_url);
        array.push_back(std::move(object));
    }
    return dump(array);
}

std::string encode_tags(const std::vector<std::string>& tags) {
    return dump(ordered_json(tags));
}

std::expected<std::vector<Meaning>, std::string> decode_meanings(std::string_view json) {
    return decode<Meaning>(json, kMeanings);
}

std::expected<std::vector<Pronunciation>, std::string> decode_pronunciations(
    std::string_view json) {
    return decode<Pronunciation>(json, kPronunciations);
}

std::expected<std::vector<std::string>, std::string> decode_tags(std::string_view json) {
    return decode<std::string>(json, kTags);
}

}  // namespace kestrune
