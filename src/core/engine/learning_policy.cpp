/*
 * Lays a deck's stored settings over the LearningPolicy defaults, reading them from storage at
 * each call. new_card_allowance takes its number from that same merge, and deck_progress counts
 * with it.
 */
#include "learning_policy.hpp"

#include <algorithm>

namespace kestrune {

Result<LearningPolicy> learning_policy(Storage& storage, std::int64_t deck_id) {
    KESTRUNE_ASSIGN(const auto settings, storage.get_deck_settings(deck_id));
    LearningPolicy policy;
    // Only fitted parameters set the flag; a deck with just its own retention or new_per_day keeps
    // it false.
    if (settings.parameters) {
        policy.parameters = *settings.parameters;
        policy.custom_parameters = true;
    }
    if (settings.retention) policy.desired_retention = *settings.retention;
    if (settings.new_per_day) policy.new_per_day = *settings.new_per_day;
    return policy;
}

Result<std::int64_t> new_card_allowance(Storage& storage, std::int64_t deck_id) {
    KESTRUNE_ASSIGN(const auto policy, learning_policy(storage, deck_id));
    return policy.new_per_day;
}

std::optional<double> retrievability(const LearningPolicy& policy, const CardWithState& card,
                                     Instant now) {
    if (card.state.reps < 1) return std::nullopt;
    // The negated comparison also catches a NaN stability, which `<= 0.0` would let through to the
    // curve.
    if (!(card.state.stability > 0.0) || !card.last_reviewed_at) return 0.0;
    const auto last = parse_utc(*card.last_reviewed_at);
    if (!last) return 0.0;
    // A last review after `now` (a clock set back) counts as just now.
    const double days = std::max<double>((now - *last).count(), 0.0) / 86400.0;
    // Days stay fractional here: 36 hours since the review gives 129600 / 86400 = 1.5.
    return fsrs::forgetting_curve(policy.parameters, days, card.state.stability);
}

Result<ProgressCounts> deck_progress(Storage& storage, std::int64_t deck_id, Instant now) {
    KESTRUNE_ASSIGN(const auto allowance, new_card_allowance(storage, deck_id));
    return storage.progress_counts_by_deck(deck_id, allowance, now);
}

}  // namespace kestrune
