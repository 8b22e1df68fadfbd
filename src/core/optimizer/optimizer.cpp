#include "optimizer/optimizer.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace kestrune::optimizer {

Result<OptimizeResult> optimize(std::span<const ReviewRow> log, const fsrs::Parameters& current,
                                const Progress& progress) {
    // A target reviewed again the same day says nothing about forgetting
    // (the model predicts certain recall); such reviews still count inside
    // later items' histories.
    std::vector<TrainingItem> items = build_items(log);
    std::erase_if(items, [](const TrainingItem& item) { return item.target().delta_t == 0; });

    OptimizeResult result;
    result.items = items.size();
    std::map<std::int64_t, std::size_t> longest;  // per card, reviews used
    for (const TrainingItem& item : items) {
        std::size_t& n = longest[item.card_id];
        n = std::max(n, item.reviews.size());
    }
    for (const auto& [card, n] : longest) result.reviews += n;

    KESTRUNE_ASSIGN(const ParameterFit fit, compute_parameters(items, {}, progress));
    result.status = fit.status;
    result.parameters = fit.parameters;
    if (auto m = evaluate(current, items)) result.current = *m;
    if (auto m = evaluate(fit.parameters, items)) result.fitted = *m;
    return result;
}

}  // namespace kestrune::optimizer
