/*
 * Turns the field values of one note into an import card. A plan is made from key and field name
 * pairs, can be checked against a set of notetypes, and build then applies it to one note at a
 * time. All three steps work on the same five numbered parts, so one number picks the key, the
 * field named for it and its list of usual names. A named field is looked up first; position or
 * the usual names serve when that gives nothing.
 */
#include "anki/note_fields.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kestrune::anki {

namespace {

// Moving an entry here means moving it in named_, in kUsualNames and in the literal indexes 0 to 4
// that build uses.
constexpr std::array<std::string_view, 5> kKeys = {"word", "meaning", "pronunciation", "example",
                                                   "pos"};

// The size test comes first because std::equal reads as many bytes of b as a has. Bytes are folded
// one at a time, and the cast keeps negative char values out of std::tolower, where they are
// undefined.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::size_t> find_field(const std::vector<std::string>& names,
                                      std::string_view wanted) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (same_name(names[i], wanted)) return i;
    return std::nullopt;
}

// Field names that hold a part by convention, for the parts without a
// position of their own.
const std::vector<std::vector<std::string_view>> kUsualNames = {
    {},
    {},
    {"Reading", "Pronunciation", "IPA", "Phonetic", "Pinyin", "Kana"},
    {"Example", "Sentence"},
    {"POS", "Part of Speech"},
};

}  // namespace

Result<FieldPlan> FieldPlan::make(const std::vector<std::pair<std::string, std::string>>& fields) {
    FieldPlan plan;
    for (const auto& [key, field] : fields) {
        auto at = std::find(kKeys.begin(), kKeys.end(), key);
        if (at == kKeys.end())
            return std::unexpected(Error::invalid_input(fmt::format(
                "unknown --field key '{}': use word, meaning, pronunciation, example or pos",
                key)));
        // A key given twice keeps its last field.
        plan.named_[at - kKeys.begin()] = field;
    }
    return plan;
}

Result<void> FieldPlan::check_fields(const std::vector<const Notetype*>& types) const {
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        if (!named_[k]) continue;
        // One notetype with the field is enough. Notes of the other types fall back in build as if
        // the part had not been named.
        bool found = std::any_of(types.begin(), types.end(), [&](const Notetype* t) {
            return find_field(t->fields, *named_[k]).has_value();
        });
        if (!found) {
            std::vector<std::string> names;
            for (const auto* t : types)
                for (const auto& f : t->fields)
                    if (std::find(names.begin(), names.end(), f) == names.end()) names.push_back(f);
            return std::unexpected(Error::invalid_input(
                fmt::format("--field {}={}: no note has a field of that name (fields found: {})",
                            kKeys[k], *named_[k], fmt::join(names, ", "))));
        }
    }
    return {};
}

std::optional<ImportCard> FieldPlan::build(const std::vector<std::string>& field_names,
                                           const std::vector<std::string>& values) const {
    std::array<std::optional<std::size_t>, 5> index;
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        if (named_[k]) index[k] = find_field(field_names, *named_[k]);
        if (index[k]) continue;
        if (k == 0) {
            index[k] = 0;
        } else if (k == 1) {
            index[k] = 1;
        } else {
            // The list order is the preference: a note with both IPA and Reading gives its
            // Reading.
            for (auto name : kUsualNames[k])
                if ((index[k] = find_field(field_names, name))) break;
        }
    }
    auto value = [&](std::size_t k) -> std::string {
        // A note with fewer values than field names yields an empty part here instead of a read
        // past the end.
        if (!index[k] || *index[k] >= values.size()) return {};
        return values[*index[k]];
    };
    ImportCard card;
    card.word = value(0);
    std::string meaning = value(1);
    if (card.word.empty() || meaning.empty()) return std::nullopt;
    std::string example = value(3);
    card.meanings.push_back(
        {value(4), std::move(meaning),
         example.empty() ? std::nullopt : std::optional<std::string>(std::move(example))});
    if (auto pronunciation = value(2); !pronunciation.empty())
        card.pronunciations.push_back({std::move(pronunciation), std::nullopt});
    return card;
}

}  // namespace kestrune::anki
