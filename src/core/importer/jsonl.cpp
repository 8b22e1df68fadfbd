// kestrune.deck.v1: JSON Lines, one DeckCardV1 object per line. Each line is
// parsed on its own, so fault positions are counted within the line.

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "card_json.hpp"
#include "importer/importer.hpp"
#include "importer/writers.hpp"
#include "strict_json.hpp"

namespace kestrune {
namespace {

using namespace strict_json;  // the schema vocabulary

// Holds the two accents apart from the card until the whole object is read, because finish_card
// fixes their order and prefixes. A key that is missing and one that is null both leave the
// optional empty, since the parser makes no setter call for null.
struct DeckPronunciationV1 {
    std::optional<std::string> us;
    std::optional<std::string> uk;
};

// One line as read: the card plus what needs converting afterwards.
struct DeckCardV1 {
    // The setters write straight into this card, so whatever a line leaves out keeps the value the
    // caller put here before parsing.
    ImportCard card;
    std::optional<DeckPronunciationV1> pronunciation;
    // The pronunciations that "pronunciation" cannot hold.
    std::vector<Pronunciation> other_pronunciations;
};

// The schema callbacks receive untyped pointers, and nothing checks the cast: T must be the type
// that the enclosing record's open callback returned or, at the root, the type of the target
// handed to parse.
template <class T>
T& as(void* p) {
    return *static_cast<T*>(p);
}

// The value of "lang" is stored in part_of_speech; Meaning has no separate place for it here. A
// meaning object without "text" fails the whole line.
constexpr FieldSpec kMeaningFields[] = {
    string_field("lang",
                 [](void* r, std::string&& v) { as<Meaning>(r).part_of_speech = std::move(v); }),
    string_field(
        "text", [](void* r, std::string&& v) { as<Meaning>(r).definition = std::move(v); },
        Presence::Required),
    string_field(
        "example", [](void* r, std::string&& v) { as<Meaning>(r).example = std::move(v); },
        Presence::Nullable),
};
constexpr RecordSpec kMeaning{"DeckMeaningV1", kMeaningFields};

constexpr FieldSpec kPronunciationFields[] = {
    string_field(
        "us", [](void* r, std::string&& v) { as<DeckPronunciationV1>(r).us = std::move(v); },
        Presence::Nullable),
    string_field(
        "uk", [](void* r, std::string&& v) { as<DeckPronunciationV1>(r).uk = std::move(v); },
        Presence::Nullable),
};
constexpr RecordSpec kPronunciation{"DeckPronunciationV1", kPronunciationFields};

// "name" is required only once a source object is opened: a null or absent "source" leaves the
// card without one, while an empty object is refused.
constexpr FieldSpec kSourceFields[] = {
    string_field(
        "name", [](void* r, std::string&& v) { as<Source>(r).name = std::move(v); },
        Presence::Required),
    string_field(
        "license", [](void* r, std::string&& v) { as<Source>(r).license = std::move(v); },
        Presence::Nullable),
};
constexpr RecordSpec kSource{"Source", kSourceFields};

// The parser tracks the fields it has met by their index in this table, in a 32-bit mask, so the
// table and the entry added below must stay within 32 fields. "term" is an alias of "word" and
// shares its bit, so an object with both is refused as a duplicate. The open callbacks add the
// sub-record to the card first and return its address, and the parser then fills it in place.
constexpr FieldSpec kCardFields[] = {
    string_field(
        "word", [](void* r, std::string&& v) { as<DeckCardV1>(r).card.word = std::move(v); },
        Presence::Required, "term"),
    string_field("language",
                 [](void* r, std::string&& v) { as<DeckCardV1>(r).card.language = std::move(v); }),
    record_list_field(
        "meanings",
        [](void* r) -> void* {
            // A meaning without "lang" is taken to be in Chinese.
            return &as<DeckCardV1>(r).card.meanings.emplace_back(
                Meaning{"zh-CN", std::string(), std::nullopt});
        },
        kMeaning),
    record_field(
        "pronunciation",
        [](void* r) -> void* { return &as<DeckCardV1>(r).pronunciation.emplace(); }, kPronunciation,
        Presence::Nullable),
    string_list_field(
        "tags",
        [](void* r, std::string&& v) { as<DeckCardV1>(r).card.tags.push_back(std::move(v)); }),
    record_field(
        "source", [](void* r) -> void* { return &as<DeckCardV1>(r).card.source.emplace(); },
        kSource, Presence::Nullable),
};
constexpr RecordSpec kCard{"DeckCardV1", kCardFields};

// A deck.v1 card plus the pronunciations that its "pronunciation" object
// cannot hold: an exported line, or the card editing document.
constexpr auto kDocumentFields = [] {
    // The array has one slot more than kCardFields, and the copy fills all but that last one. An
    // entry added to kCardFields is therefore picked up here without a change.
    std::array<FieldSpec, std::size(kCardFields) + 1> fields{};
    std::copy(std::begin(kCardFields), std::end(kCardFields), fields.begin());
    fields.back() = record_list_field(
        "other_pronunciations",
        [](void* r) -> void* { return &as<DeckCardV1>(r).other_pronunciations.emplace_back(); },
        kPronunciationRecord);
    return fields;
}();
// The name appears in type errors, as in "expected struct DeckCardV1".
constexpr RecordSpec kDocument{"DeckCardV1", kDocumentFields};
// With no open callback the parser fills the target itself, so the pointer passed to parse along
// with this root must be a DeckCardV1.
constexpr FieldSpec kDocumentRoot = record_field({}, nullptr, kDocument);

// The record a parsed line stands for; InvalidInput for a blank word.
Result<ImportCard> finish_card(DeckCardV1&& record) {
    // A reference into the record, hence the explicit move at the return; the record is spent
    // afterwards.
    ImportCard& card = record.card;
    // The schema only demands that the key is present, so an empty or blank string gets through
    // the parser and is stopped here.
    if (is_blank(card.word)) {
        return std::unexpected(Error::invalid_input("deck.v1 card word is empty"));
    }
    // US comes before UK, and both before the other pronunciations. A "us" of "kæt" becomes "US
    // kæt"; a blank one is dropped, so no bare prefix is stored.
    if (const auto& p = record.pronunciation) {
        if (p->us && !is_blank(*p->us)) card.pronunciations.push_back({"US " + *p->us, {}});
        if (p->uk && !is_blank(*p->uk)) card.pronunciations.push_back({"UK " + *p->uk, {}});
    }
    for (auto& other : record.other_pronunciations) card.pronunciations.push_back(std::move(other));
    return std::move(card);
}

}  // namespace

Result<ImportedDeck> import_jsonl_str(std::string_view text) {
    ImportedDeck deck;
    const std::vector<std::string_view> lines = split_lines(text);
    deck.cards.reserve(lines.size());  // at most one card per line
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_blank(lines[i])) continue;

        DeckCardV1 record;
        // Set before parsing, so that a "language" key overwrites it and a line without one keeps
        // the default.
        record.card.language = default_language();
        if (auto parsed = strict_json::parse(lines[i], kDocumentRoot, &record); !parsed) {
            return std::unexpected(Error::invalid_input("JSONL line " + std::to_string(i + 1) +
                                                        ": " + parsed.error().message()));
        }
        KESTRUNE_ASSIGN(auto card, finish_card(std::move(record)));
        deck.cards.push_back(std::move(card));
    }
    return deck;
}

// Reads the same schema as an import line, but takes the whole text as one object, which may
// spread over several lines. Blank text is an error here, where import_jsonl_str would skip a
// blank line.
Result<ImportCard> read_card_document(std::string_view text) {
    DeckCardV1 record;
    record.card.language = default_language();
    if (auto parsed = strict_json::parse(text, kDocumentRoot, &record); !parsed) {
        return std::unexpected(Error::invalid_input(parsed.error().message()));
    }
    return finish_card(std::move(record));
}

Result<ImportedDeck> import_jsonl_file(const std::filesystem::path& path) {
    KESTRUNE_ASSIGN(const auto text, read_text_file(path));
    return import_jsonl_str(text);
}

}  // namespace kestrune
