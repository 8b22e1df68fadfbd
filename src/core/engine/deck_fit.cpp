/*
 * Gathers a deck's policy and readable review rows, runs the optimizer on them, and decides from
 * the fit's status whether the result may be used.
 */
#include "deck_fit.hpp"

#include <vector>

namespace kestrune {

Result<DeckFit> fit_deck(Storage& storage, std::int64_t deck_id,
                         const optimizer::Progress& progress) {
    DeckFit fit;
    KESTRUNE_ASSIGN(fit.policy, learning_policy(storage, deck_id));
    KESTRUNE_ASSIGN(const auto log, storage.fit_reviews_by_deck(deck_id));
    fit.unreadable_rows = log.unreadable;
    std::vector<optimizer::ReviewRow> rows;
    rows.reserve(log.rows.size());
    for (const auto& r : log.rows) rows.push_back({r.card_id, r.reviewed_at, r.rating});
    // The policy's parameters go in as well, so `fit.policy` has to be loaded before this call.
    KESTRUNE_ASSIGN(fit.result, optimizer::optimize(rows, fit.policy.parameters, progress));
    return fit;
}

bool can_apply(const optimizer::OptimizeResult& result) {
    return result.status != optimizer::FitStatus::TooLittleData;
}

}  // namespace kestrune
