// Text exported from Anki: word, meaning and an optional pronunciation per
// line, separated by tabs, with no header and no quoting.

#include <string>
#include <utility>

#include "importer/importer.hpp"

namespace kestrune {

Result<ImportedDeck> import_anki_tsv_str(std::string_view text) {
    ImportedDeck deck;
    const std::vector<std::string_view> lines = split_lines(text);
    deck.cards.reserve(lines.size());  // at most one card per line
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (is_blank(line)) continue;

        // Only the first three cells matter; later ones are never looked at.
        std::string_view cells[3];
        std::size_t count = 0;
        std::size_t start = 0;
        while (count < 3) {
            const std::size_t tab = line.find('\t', start);
            cells[count++] = trim(line.substr(
                start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (count < 2) {
            return std::unexpected(
                Error::invalid_input("Anki TSV line " + std::to_string(i + 1) +
                                     " needs at least word and meaning columns"));
        }

        ImportCard card;
        card.word = std::string(cells[0]);
        card.language = default_language();
        card.meanings.push_back({std::string(), std::string(cells[1]), std::nullopt});
        if (count == 3 && !cells[2].empty()) {
            card.pronunciations.push_back({std::string(cells[2]), std::nullopt});
        }
        card.tags.emplace_back("anki");
        card.source = Source{"anki-tsv", std::nullopt};
        deck.cards.push_back(std::move(card));
    }
    return deck;
}

Result<ImportedDeck> import_anki_tsv_file(const std::filesystem::path& path) {
    KESTRUNE_ASSIGN(const auto text, read_text_file(path));
    return import_anki_tsv_str(text);
}

}  // namespace kestrune
