// The cards a study session may be limited to: those carrying any of a few
// tags, and the cards of a cram session. Both read whole decks, so they are
// for a session's choices, not for the quick review commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card.hpp"
#include "error.hpp"
#include "selector.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune {

// True when `card` carries one of `tags`; every card when `tags` is empty.
bool has_any_tag(const Card& card, std::span<const std::string> tags);

// The ids of the cards of `deck_id` (every deck when empty) carrying any of
// `tags`, suspended cards excepted, in ascending id. Buried cards count: a
// cram session is a pass over the cards, not over today's schedule.
Result<std::vector<std::int64_t>> cram_card_ids(Storage& storage,
                                                std::optional<std::int64_t> deck_id,
                                                std::span<const std::string> tags, Instant now);

// Chooses the next card as the selector does, among the cards carrying any
// of `tags` that nothing holds at `now`: the due cards of the scope first,
// then new cards deck by deck within each deck's allowance. The chosen card
// becomes the current card (and none is current when nothing is chosen).
// `excluded` is left out unless no other card is left.
Result<std::optional<SelectedCard>> select_tagged(Storage& storage,
                                                  std::optional<std::int64_t> deck_id,
                                                  std::span<const std::string> tags,
                                                  std::optional<std::int64_t> excluded,
                                                  Instant now);
// The remembered current card when it is one of those cards, as `current`
// keeps it; else the choice above.
Result<std::optional<SelectedCard>> select_current_tagged(Storage& storage,
                                                          std::optional<std::int64_t> deck_id,
                                                          std::span<const std::string> tags,
                                                          Instant now);

}  // namespace kestrune
