// Turns one rating into the card's next memory state, review state and due
// time. It computes only: the rating step stores what it gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "card.hpp"
#include "error.hpp"
#include "scheduled_review.hpp"
#include "scheduler/fsrs.hpp"
#include "timestamp.hpp"

namespace kestrune {

class Storage;

// What each of the four ratings would store, again to easy: the outcome a
// rating keeps is taken from this very computation, so a preview shown to the
// learner and the rating that follows cannot disagree.
using RatingPreview = std::array<ScheduledReview, 4>;

class Scheduler {
public:
    static constexpr float kDefaultRetention = 0.9f;

    Scheduler();  // default parameters, desired retention 0.9
    // A learner's own fitted parameters and retention; same formulas.
    Scheduler(const fsrs::Parameters& parameters, float desired_retention);

    // No storage access. `now` is the moment of rating.
    Result<ScheduledReview> compute_review(const CardState& state,
                                           const std::optional<std::string>& last_reviewed_at,
                                           Rating rating, Instant now) const;

    // All four outcomes of one rating step at `now`, without storage access.
    Result<RatingPreview> preview(const CardState& state,
                                  const std::optional<std::string>& last_reviewed_at,
                                  Instant now) const;
    // The same for a stored card: its state and last review are read, nothing
    // is written. NotFound "card_state for card {}" without a state row.
    Result<RatingPreview> preview_card(Storage& storage, std::int64_t card_id, Instant now) const;

    // The outcome of `rating` among the four.
    static const ScheduledReview& outcome(const RatingPreview& outcomes, Rating rating) {
        return outcomes[static_cast<std::size_t>(rating.value) - 1];
    }

private:
    fsrs::Parameters parameters_;
    float desired_retention_;
};

}  // namespace kestrune
