// The documents of settings, held cards and tag searches.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "protocol/card_records.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace schema {
inline constexpr std::string_view kConfig = "kestrune.protocol.config.v1";
inline constexpr std::string_view kCardHold = "kestrune.protocol.card_hold.v1";
// card_show.v1 with a "hold" object: used for a suspended or buried card, so
// that a reader of v1 never takes a held card for one in study.
inline constexpr std::string_view kCardShowHeld = "kestrune.protocol.card_show.v2";
inline constexpr std::string_view kCardFindTagged = "kestrune.protocol.card_find_tagged.v1";
}  // namespace schema

struct SettingView {
    std::string name;
    std::string type;
    std::string bounds;
    std::optional<std::string> value;  // stored
    std::optional<std::string> default_value;
};

struct HeldCardView {
    std::int64_t id = 0;
    std::string word;
    CardHold hold;
};

Result<std::string> serialize_config(std::span<const SettingView> settings);
// `action`: suspend, unsuspend, bury, unbury.
Result<std::string> serialize_card_hold(std::string_view action,
                                        std::span<const HeldCardView> cards);
Result<std::string> serialize_card_show_held(const CardShowResponse& show, const CardHold& hold);
Result<std::string> serialize_card_find_tagged(const CardFindResponse& found,
                                               std::optional<std::string_view> text,
                                               std::string_view tag);

}  // namespace kestrune
