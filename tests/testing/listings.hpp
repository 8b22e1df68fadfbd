// Whole-deck listings that only tests need: every card with its state, and
// the candidate scans collected into lists, to compare a choice made from
// the few candidates with one made from the whole deck.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "card.hpp"
#include "error.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune::testing {

// Every card that has a state row (of the deck, or of every deck), with its
// state and last review time, by card id.
Result<std::vector<CardWithState>> cards_with_state(Storage& storage,
                                                    std::optional<std::int64_t> deck_id);

// The candidates of every reviewed card of the deck, by card id; each card
// holds only its id and deck id.
Result<std::vector<CardWithState>> selection_candidates(Storage& storage, std::int64_t deck_id,
                                                        std::optional<std::int64_t> excluded);
// The candidates that can be due at `now`, as a choice at `now` reads them.
Result<std::vector<CardWithState>> selection_candidates(Storage& storage, std::int64_t deck_id,
                                                        std::optional<std::int64_t> excluded,
                                                        Instant now);
// The same under a frame: held cards left out, the due cut at a learner's
// day end when the frame has one.
Result<std::vector<CardWithState>> selection_candidates(Storage& storage, std::int64_t deck_id,
                                                        std::optional<std::int64_t> excluded,
                                                        const DayFrame& frame);

}  // namespace kestrune::testing
