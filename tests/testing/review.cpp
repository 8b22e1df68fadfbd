/*
 * Previews a card's outcomes, picks the one for the given rating, records it, then makes the card
 * current and returns the review it stored.
 */
#include "testing/review.hpp"

#include "scheduler/scheduler.hpp"

namespace kestrune::testing {

Result<ScheduledReview> review(Storage& storage, std::int64_t card_id, Rating rating, Instant now) {
    KESTRUNE_ASSIGN(const auto outcomes, Scheduler().preview_card(storage, card_id, now));
    const ScheduledReview review = Scheduler::outcome(outcomes, rating);
    KESTRUNE_TRY(storage.record_review(review));
    KESTRUNE_TRY(storage.set_current_card_id(card_id));
    return review;
}

}  // namespace kestrune::testing
