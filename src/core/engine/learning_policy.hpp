// How a deck is learned: the memory model's parameters, the desired
// retention its intervals aim at, and how many new cards a day it
// introduces. A deck that was never configured learns with the program's
// defaults (FSRS-6's published parameters, 0.9, 20 a day).
#pragma once

#include <cstdint>
#include <optional>

#include "card.hpp"
#include "error.hpp"
#include "scheduler/fsrs.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune {

// The daily allowance of first reviews of a deck that was never configured.
inline constexpr std::int64_t kDefaultNewPerDay = 20;

struct LearningPolicy {
    fsrs::Parameters parameters = fsrs::default_parameters();
    float desired_retention = Scheduler::kDefaultRetention;
    std::int64_t new_per_day = kDefaultNewPerDay;
    // The parameters are the deck's own (fitted), not the defaults.
    bool custom_parameters = false;

    Scheduler scheduler() const { return Scheduler(parameters, desired_retention); }
};

// The deck's settings over the defaults. A stored value that does not read
// is InvalidInput naming its settings key.
Result<LearningPolicy> learning_policy(Storage& storage, std::int64_t deck_id);

// The deck's daily allowance of new cards.
Result<std::int64_t> new_card_allowance(Storage& storage, std::int64_t deck_id);

// The probability (0 to 1) that `card` is recalled at `now`, by the forgetting
// curve under the deck's parameters, t being the fractional days since the
// last review. None before the first review; 0 when the last review time is
// absent or unreadable or the stability is not positive.
std::optional<double> retrievability(const LearningPolicy& policy, const CardWithState& card,
                                     Instant now);

// The deck's progress on the day holding `now`, counted with its own allowance.
Result<ProgressCounts> deck_progress(Storage& storage, std::int64_t deck_id, Instant now);

}  // namespace kestrune
