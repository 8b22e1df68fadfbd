// One rating through the model: the scheduler feeds FSRS-6 the stored memory
// state and the whole days since the last review, keeps the outcome of the
// given rating, and turns its fractional interval into whole days and a due
// time. Everything time-dependent derives from the one `now` it is given.
#include "scheduler/scheduler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "storage/storage.hpp"

namespace kestrune {

namespace {

constexpr float kDesiredRetention = Scheduler::kDefaultRetention;
constexpr std::int64_t kSecondsPerDay = 86400;

// Half away from zero in single precision, at least one day; NaN gives 1.
std::int64_t whole_days(float interval) {
    if (std::isnan(interval)) return 1;
    const float rounded = std::round(interval);
    return rounded < 1.0f ? 1 : static_cast<std::int64_t>(rounded);
}

}  // namespace

Scheduler::Scheduler()
    : parameters_(fsrs::default_parameters()), desired_retention_(kDesiredRetention) {}

Scheduler::Scheduler(const fsrs::Parameters& parameters, float desired_retention)
    : parameters_(parameters), desired_retention_(desired_retention) {}

Result<ScheduledReview> Scheduler::compute_review(
    const CardState& state, const std::optional<std::string>& last_reviewed_at, Rating rating,
    Instant now) const {
    KESTRUNE_ASSIGN(const auto outcomes, preview(state, last_reviewed_at, now));
    return outcome(outcomes, rating);
}

Result<RatingPreview> Scheduler::preview(const CardState& state,
                                         const std::optional<std::string>& last_reviewed_at,
                                         Instant now) const {
    // A damaged row (reps > 0 but no stability or difficulty) starts over
    // as a first review for the model; its review state still follows reps.
    // A NaN is not "<= 0": it reaches the model, which refuses it.
    std::optional<fsrs::MemoryState> memory;
    const bool never_reviewed =
        state.reps == 0 || state.stability <= 0.0 || state.difficulty <= 0.0;
    if (!never_reviewed) {
        memory = fsrs::MemoryState{static_cast<float>(state.stability),
                                   static_cast<float>(state.difficulty)};
    }

    Instant previous = now;
    if (last_reviewed_at) {
        KESTRUNE_ASSIGN(previous, parse_utc(*last_reviewed_at));
    }
    const std::int64_t elapsed_days = whole_days_between(previous, now);
    const std::uint32_t model_days = model_elapsed_days(elapsed_days);

    const auto next = fsrs::next_states(parameters_, memory, desired_retention_, model_days);
    if (!next) return std::unexpected(Error::scheduler(next.error()));

    const bool was_new = state.reps == 0;
    RatingPreview outcomes;
    for (const Rating rating : {Rating::Again, Rating::Hard, Rating::Good, Rating::Easy}) {
        const fsrs::ItemState* kept = nullptr;
        std::int64_t scheduled_days = 0;
        ReviewState new_state;
        switch (rating) {
            case Rating::Again:
                kept = &next->again;
                new_state = was_new ? ReviewState::Learning : ReviewState::Relearning;
                break;
            case Rating::Hard:
                kept = &next->hard;
                new_state = was_new ? ReviewState::Learning : ReviewState::Review;
                break;
            case Rating::Good:
                kept = &next->good;
                new_state = ReviewState::Review;
                break;
            case Rating::Easy:
                kept = &next->easy;
                new_state = ReviewState::Review;
                break;
        }
        if (rating != Rating::Again) scheduled_days = whole_days(kept->interval);

        ScheduledReview& review = outcomes[static_cast<std::size_t>(rating) - 1];
        review.card_id = state.card_id;
        review.rating = rating;
        review.reviewed_at = format_utc(now);
        review.due = format_utc(now + std::chrono::seconds{scheduled_days * kSecondsPerDay});
        review.elapsed_days = elapsed_days;
        review.scheduled_days = scheduled_days;
        review.stability = static_cast<double>(kept->memory.stability);
        review.difficulty = static_cast<double>(kept->memory.difficulty);
        review.state = new_state;
    }
    return outcomes;
}

Result<RatingPreview> Scheduler::preview_card(Storage& storage, std::int64_t card_id,
                                              Instant now) const {
    KESTRUNE_ASSIGN(const auto state, storage.get_card_state(card_id));
    if (!state) {
        return std::unexpected(Error::not_found(fmt::format("card_state for card {}", card_id)));
    }
    KESTRUNE_ASSIGN(const auto last, storage.last_reviewed_at(card_id));
    return preview(*state, last, now);
}

}  // namespace kestrune
