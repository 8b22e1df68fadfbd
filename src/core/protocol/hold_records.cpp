/*
 * Turns settings, card holds and tagged searches into JSON text. Settings and hold changes are
 * built key by key in an ordered_json, which keeps insertion order, so the order of the
 * assignments is the order in the document. The other two start from the tree that to_json gives
 * for an existing response, replace its schema name and add their own fields. Each ends in
 * dump_compact, whose result is handed back as it is.
 */
#include "protocol/hold_records.hpp"

#include <nlohmann/json.hpp>

#include "protocol/json_writer.hpp"

namespace kestrune {

namespace {

using nlohmann::ordered_json;

// Null keeps the key in the document when there is no value.
ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json hold_json(const CardHold& hold) {
    ordered_json j;
    j["suspended"] = hold.suspended;
    j["buried_until"] = optional_text(hold.buried_until);
    return j;
}

}  // namespace

Result<std::string> serialize_config(std::span<const SettingView> settings) {
    ordered_json j;
    j["schema"] = schema::kConfig;
    ordered_json list = ordered_json::array();
    for (const auto& s : settings) {
        ordered_json e;
        e["name"] = s.name;
        e["type"] = s.type;
        e["bounds"] = s.bounds;
        e["value"] = optional_text(s.value);
        e["default"] = optional_text(s.default_value);
        list.push_back(std::move(e));
    }
    j["settings"] = std::move(list);
    return dump_compact(j);
}

Result<std::string> serialize_card_hold(std::string_view action,
                                        std::span<const HeldCardView> cards) {
    ordered_json j;
    j["schema"] = schema::kCardHold;
    j["action"] = action;
    ordered_json list = ordered_json::array();
    for (const auto& c : cards) {
        ordered_json e;
        e["id"] = c.id;
        e["word"] = c.word;
        e["suspended"] = c.hold.suspended;
        e["buried_until"] = optional_text(c.hold.buried_until);
        list.push_back(std::move(e));
    }
    j["cards"] = std::move(list);
    return dump_compact(j);
}

Result<std::string> serialize_card_show_held(const CardShowResponse& show, const CardHold& hold) {
    auto j = to_json(show);
    j["schema"] = schema::kCardShowHeld;
    j["hold"] = hold_json(hold);
    return dump_compact(j);
}

Result<std::string> serialize_card_find_tagged(const CardFindResponse& found,
                                               std::optional<std::string_view> text,
                                               std::string_view tag) {
    auto j = to_json(found);
    j["schema"] = schema::kCardFindTagged;
    // Set even without a text, because the loop below places the tag only when it meets this key.
    j["query"] = text ? ordered_json(*text) : ordered_json(nullptr);
    // The tag follows the query, before the scope and the cards.
    ordered_json out;
    // A new key in an ordered_json goes to the end, so the document is copied to get the tag in
    // between.
    for (const auto& item : j.items()) {
        out[item.key()] = item.value();
        if (item.key() == "query") out["tag"] = tag;
    }
    return dump_compact(out);
}

}  // namespace kestrune
