// Qwerty Learner word lists: one JSON array of word objects. The whole file
// is parsed before any word is converted, so a syntax fault anywhere wins
// over a bad word earlier in the file.

#include <string>
#include <utility>

#include "importer/importer.hpp"
#include "strict_json.hpp"

namespace kestrune {
namespace {

using namespace strict_json;  // the schema vocabulary

// The cast is unchecked: it holds for the word's own fields, whose callbacks get the element that
// kRoot's open callback appended, but not for kRoot itself, which gets the vector.
QwertyWord& word_of(void* p) {
    return *static_cast<QwertyWord*>(p);
}

// Keys that are not listed here are skipped with their values. A null phone leaves the optional
// empty, just like a missing one.
constexpr FieldSpec kWordFields[] = {
    string_field(
        "name", [](void* r, std::string&& v) { word_of(r).name = std::move(v); },
        Presence::Required),
    string_list_field("trans",
                      [](void* r, std::string&& v) { word_of(r).trans.push_back(std::move(v)); }),
    string_field(
        "usphone", [](void* r, std::string&& v) { word_of(r).usphone = std::move(v); },
        Presence::Nullable),
    string_field(
        "ukphone", [](void* r, std::string&& v) { word_of(r).ukphone = std::move(v); },
        Presence::Nullable),
};
constexpr RecordSpec kWord{"QwertyWord", kWordFields};
// The target passed to parse must be a std::vector<QwertyWord>. Each object in the array appends
// one word and is read into it before the next is appended, so growth of the vector never moves a
// word still being filled.
constexpr FieldSpec kRoot = record_list_field(
    {}, [](void* r) -> void* { return &static_cast<std::vector<QwertyWord>*>(r)->emplace_back(); },
    kWord);

}  // namespace

// Takes the word by value and moves its strings out, so a caller that is done with the word should
// pass it with std::move.
Result<ImportCard> qwerty_word_to_card(QwertyWord word) {
    if (is_blank(word.name)) {
        return std::unexpected(Error::invalid_input("Qwerty word name is empty"));
    }
    ImportCard card;
    card.word = std::move(word.name);
    card.language = default_language();
    for (std::string& entry : word.trans) {
        // The entry is kept whole as the definition and the part of speech stays empty: "n. cat"
        // is not taken apart. Blank entries are dropped, so a card can end up with no meanings.
        if (!is_blank(entry)) card.meanings.push_back({std::string(), std::move(entry), {}});
    }
    // The same "US " and "UK " prefixes, in the same order, as finish_card in jsonl.cpp gives.
    if (word.usphone && !is_blank(*word.usphone)) {
        card.pronunciations.push_back({"US " + *word.usphone, {}});
    }
    if (word.ukphone && !is_blank(*word.ukphone)) {
        card.pronunciations.push_back({"UK " + *word.ukphone, {}});
    }
    card.source = Source{"qwerty-learner", "GPL-3.0"};
    return card;
}

Result<ImportedDeck> import_qwerty_str(std::string_view text) {
    std::vector<QwertyWord> words;
    if (auto parsed = strict_json::parse(text, kRoot, &words); !parsed) {
        return std::unexpected(strict_json::to_error(parsed.error()));
    }
    ImportedDeck deck;
    deck.cards.reserve(words.size());
    // One blank name fails the whole import, and the cards converted so far are discarded. An
    // empty array gives an empty deck.
    for (QwertyWord& word : words) {
        KESTRUNE_ASSIGN(auto card, qwerty_word_to_card(std::move(word)));
        deck.cards.push_back(std::move(card));
    }
    return deck;
}

Result<ImportedDeck> import_qwerty_file(const std::filesystem::path& path) {
    KESTRUNE_ASSIGN(const auto text, read_text_file(path));
    return import_qwerty_str(text);
}

}  // namespace kestrune
