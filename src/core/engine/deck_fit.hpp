// Fitting a deck's memory-model parameters to its own review log, and
// storing the fit as the deck's parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "error.hpp"
#include "learning_policy.hpp"
#include "optimizer/optimizer.hpp"
#include "storage/storage.hpp"

namespace kestrune {

struct DeckFit {
    optimizer::OptimizeResult result;
    // The policy in use when fitting; `result.current` scores its parameters.
    LearningPolicy policy;
    // Review-log rows left out because their time does not read.
    std::size_t unreadable_rows = 0;
};

// Reads the deck's review log and fits to it. Writes nothing.
Result<DeckFit> fit_deck(Storage& storage, std::int64_t deck_id,
                         const optimizer::Progress& progress = {});

// Whether a fit is worth scheduling with: a full fit, or one of the initial
// stabilities alone (the rest stay the defaults, as with too few items for
// training). Too little data gives nothing to apply.
bool can_apply(const optimizer::OptimizeResult& result);

}  // namespace kestrune
