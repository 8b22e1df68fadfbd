// Ratings stored straight through the scheduler, for tests that set up a
// card's history without going through the rating step.
#pragma once

#include <cstdint>

#include "card.hpp"
#include "error.hpp"
#include "scheduled_review.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune::testing {

// Rates the card at `now` with the default parameters, stores the outcome and
// makes the card current, as a rating does before choosing the next card.
Result<ScheduledReview> review(Storage& storage, std::int64_t card_id, Rating rating,
                               Instant now = now_utc());

}  // namespace kestrune::testing
