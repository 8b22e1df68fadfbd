// Stored lists are written compactly (keys in order, null for absent
// values, non-ASCII as UTF-8), as nlohmann's dump writes them, and read back
// strictly.

#include "card_json.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "strict_json.hpp"
#include "text_rules.hpp"

namespace kestrune {
namespace {

using nlohmann::ordered_json;
using namespace strict_json;  // the schema vocabulary

ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Compact form. Text that is not valid UTF-8 cannot come out of the readers
// (files are checked when read), but must not throw here either: such bytes
// are written as U+FFFD.
std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Appends `text` as the compact dump above writes a string: UTF-8 kept as
// it is, and only the quote, the backslash and control characters escaped
// (the short forms where JSON has them, else \u00xx in lower case). Text
// that is not well-formed UTF-8 is not appended (false): the dump decides
// how to replace it.
bool append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x80) {
            // Well-formed sequences only, by the one rule every reader uses.
            const std::size_t n = utf8_sequence_length(
                text,
                static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text.data())));
            if (n == 0) {
                out.resize(start);
                return false;
            }
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++p;
    }
    out.push_back('"');
    return true;
}

bool append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) return append_string(out, *text);
    out += "null";
    return true;
}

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
constexpr RecordSpec kMeaning{"Meaning", kMeaningFields};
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
}  // namespace

constexpr strict_json::RecordSpec kPronunciationRecord{"Pronunciation", kPronunciationFields};

namespace {

constexpr FieldSpec kPronunciations = record_list_field(
    {}, [](void* r) -> void* { return &as<std::vector<Pronunciation>>(r).emplace_back(); },
    kPronunciationRecord);

constexpr FieldSpec kTags = string_list_field(
    {}, [](void* r, std::string&& v) { as<std::vector<std::string>>(r).push_back(std::move(v)); });

template <class T>
Result<std::vector<T>> decode(std::string_view json, const FieldSpec& root) {
    std::vector<T> out;
    if (auto parsed = strict_json::parse(json, root, &out); !parsed) {
        return std::unexpected(strict_json::to_error(parsed.error()));
    }
    return out;
}

}  // namespace

// Written directly, a card at a time during an import; the same lists as
// nlohmann values only when some text is not well-formed UTF-8.
std::string encode_meanings(const std::vector<Meaning>& meanings) {
    std::string out = "[";
    bool ok = true;
    for (const Meaning& m : meanings) {
        if (out.size() > 1) out += ',';
        out += "{\"part_of_speech\":";
        ok = ok && append_string(out, m.part_of_speech);
        out += ",\"definition\":";
        ok = ok && append_string(out, m.definition);
        out += ",\"example\":";
        ok = ok && append_optional(out, m.example);
        out += '}';
    }
    if (ok) return out + ']';
    ordered_json array = ordered_json::array();
    for (const Meaning& m : meanings) {
        ordered_json object = ordered_json::object();
        object["part_of_speech"] = m.part_of_speech;
        object["definition"] = m.definition;
        object["example"] = optional_text(m.example);
        array.push_back(std::move(object));
    }
    return dump(array);
}

std::string encode_pronunciations(const std::vector<Pronunciation>& pronunciations) {
    std::string out = "[";
    bool ok = true;
    for (const Pronunciation& p : pronunciations) {
        if (out.size() > 1) out += ',';
        out += "{\"notation\":";
        ok = ok && append_string(out, p.notation);
        out += ",\"audio_url\":";
        ok = ok && append_optional(out, p.audio_url);
        out += '}';
    }
    if (ok) return out + ']';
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
    std::string out = "[";
    bool ok = true;
    for (const std::string& tag : tags) {
        if (out.size() > 1) out += ',';
        ok = ok && append_string(out, tag);
    }
    if (ok) return out + ']';
    return dump(ordered_json(tags));
}

Result<std::vector<Meaning>> decode_meanings(std::string_view json) {
    return decode<Meaning>(json, kMeanings);
}

Result<std::vector<Pronunciation>> decode_pronunciations(std::string_view json) {
    return decode<Pronunciation>(json, kPronunciations);
}

Result<std::vector<std::string>> decode_tags(std::string_view json) {
    return decode<std::string>(json, kTags);
}

}  // namespace kestrune
