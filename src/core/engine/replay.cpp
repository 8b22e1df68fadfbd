/*
 * Folds a card's ratings into one state, feeding each computed review back as the input for the
 * next rating and keeping every review on the way.
 */
#include "replay.hpp"

namespace kestrune {

Result<ReplayedLog> replay_log(const Scheduler& scheduler, std::int64_t card_id,
                               std::span<const ImportedReview> ratings) {
    ReplayedLog out;
    out.reviews.reserve(ratings.size());
    CardState& state = out.state;
    state.card_id = card_id;
    // Empty for the first rating, which the scheduler then counts as zero elapsed days.
    std::optional<std::string> last;
    for (const auto& r : ratings) {
        KESTRUNE_ASSIGN(auto review,
                        scheduler.compute_review(state, last, r.rating, r.reviewed_at));
        // What recording a rating does to the stored state.
        state.stability = review.stability;
        state.difficulty = review.difficulty;
        state.due = review.due;
        state.reps += 1;
        if (r.rating == Rating::Again) state.lapses += 1;
        state.state = review.state;
        last = review.reviewed_at;
        out.reviews.push_back(std::move(review));
    }
    return out;
}

}  // namespace kestrune
