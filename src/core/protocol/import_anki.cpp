/*
 * Builds the JSON summary of an Anki import, totals first and then one entry per deck.
 */
#include "protocol/import_anki.hpp"

#include "protocol/json_writer.hpp"

namespace kestrune {

Result<std::string> serialize(const ImportAnkiResponse& v) {
    nlohmann::ordered_json j;
    j["schema"] = schema::kImportAnki;
    j["notes"] = v.notes;
    j["cards"] = v.cards;
    j["reviews"] = v.reviews;
    // Derived here from its two parts: 2 empty and 3 cloze give 5.
    j["skipped"] = v.empty + v.cloze;
    j["empty"] = v.empty;
    j["cloze"] = v.cloze;
    j["suspended"] = v.suspended;
    // Starting from an array gives [] without decks. The reference points into j, so add no key to
    // j while it is in use.
    auto& decks = j["decks"] = nlohmann::ordered_json::array();
    for (const auto& d : v.decks) {
        nlohmann::ordered_json e;
        e["id"] = d.id;
        e["name"] = d.name;
        e["created"] = d.created;
        e["notes"] = d.notes;
        e["inserted"] = d.inserted;
        e["updated"] = d.updated;
        e["merged"] = d.merged;
        e["skipped"] = d.skipped;
        e["reviews"] = d.reviews;
        decks.push_back(std::move(e));
    }
    return dump_compact(j);
}

}  // namespace kestrune
