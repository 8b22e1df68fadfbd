// A card's whole review log run through the scheduler, one rating after the
// other, as `rate` would have stored them had they been given at those
// moments. Used where ratings arrive from elsewhere (imports).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "card.hpp"
#include "error.hpp"
#include "importer/history.hpp"
#include "scheduled_review.hpp"
#include "scheduler/scheduler.hpp"

namespace kestrune {

struct ReplayedLog {
    std::vector<ScheduledReview> reviews;  // one per rating, in order
    CardState state;                       // the state after the last one
};

// Starts from a never-reviewed card. `ratings` must be in time order; with
// none the log is empty and the caller keeps the card new.
Result<ReplayedLog> replay_log(const Scheduler& scheduler, std::int64_t card_id,
                               std::span<const ImportedReview> ratings);

}  // namespace kestrune
