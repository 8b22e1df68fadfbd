/*
 * Finds the first reason a card may not be stored, taking encoding first, then the word, the
 * definitions and the tags. A card with no meanings at all passes.
 */
#include "card_rules.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "text_rules.hpp"

namespace kestrune {

std::optional<std::string> card_fault(const ImportCard& card) {
    std::vector<std::string_view> texts = {card.word, card.language};
    for (const auto& m : card.meanings) {
        texts.push_back(m.part_of_speech);
        texts.push_back(m.definition);
        if (m.example) texts.push_back(*m.example);
    }
    for (const auto& p : card.pronunciations) {
        texts.push_back(p.notation);
        if (p.audio_url) texts.push_back(*p.audio_url);
    }
    for (const auto& t : card.tags) texts.push_back(t);
    if (card.source) {
        texts.push_back(card.source->name);
        if (card.source->license) texts.push_back(*card.source->license);
    }
    // Encoding is checked across all the texts first, so the blank checks below see only valid
    // UTF-8, and a card with both faults reports the encoding.
    for (auto text : texts)
        if (!valid_utf8(text)) return "the text is not valid UTF-8";
    if (is_blank(card.word)) return "the word is empty";
    // With three meanings and the second one blank, i is 1 and the reason reads "meaning 2 is
    // empty"; a lone meaning gets no number.
    for (std::size_t i = 0; i < card.meanings.size(); ++i)
        if (is_blank(card.meanings[i].definition))
            return card.meanings.size() == 1 ? std::string("the meaning is empty")
                                             : fmt::format("meaning {} is empty", i + 1);
    for (const auto& t : card.tags)
        if (t.empty()) return "a tag is empty";
    return std::nullopt;
}

}  // namespace kestrune
