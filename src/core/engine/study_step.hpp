// Steps on the card a learner has in front of them in a study session: what
// each rating would give, and acting on exactly that card.
#pragma once

#include <cstdint>
#include <optional>

#include "card.hpp"
#include "error.hpp"
#include "scheduler/scheduler.hpp"
#include "selector.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune {

// What each rating of `card` would store at `now`, with its deck's learning
// policy: the computation a rating of the card runs, without storing.
Result<RatingPreview> preview_ratings(Storage& storage, const Card& card, Instant now);

// Something done to one card at `now`, such as deleting it.
using CardCommand = Result<void> (*)(Storage& storage, std::int64_t card_id, Instant now);

struct ShownCardStep {
    // False when the shown card is no longer the current one (another run
    // moved on): then nothing was done and `next` is the current card.
    bool acted = false;
    // The card to show now; nothing when none is left.
    std::optional<SelectedCard> next;
};

// Runs `command` on `shown_card` if it is still the current card, then
// chooses the next card in the deck (every deck when `deck_id` is empty);
// one write transaction, all at `now`.
Result<ShownCardStep> act_on_shown_card(Storage& storage, std::optional<std::int64_t> deck_id,
                                        std::int64_t shown_card, CardCommand command, Instant now);

}  // namespace kestrune
