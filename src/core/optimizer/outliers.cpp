// Per first rating, the groups of one-long-term-review items sharing a
// first delay are walked from the smallest: groups are dropped while the
// running total of dropped items stays under a threshold (max(20, n/20));
// after that a group survives only if it has at least six items and a delay
// of at most 100 days (365 for easy).
#include "optimizer/outliers.hpp"

#include <algorithm>
#include <map>

namespace kestrune::optimizer {

OutlierSplit filter_outliers(std::span<const TrainingItem> items) {
    // rating -> delay -> item indices in input order
    std::map<int, std::map<std::uint32_t, std::vector<std::size_t>>> groups;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (long_term_count(items[i]) != 1) continue;
        groups[items[i].first_rating()][items[i].target().delta_t].push_back(i);
    }

    OutlierSplit split;
    for (const auto& [rating, by_delay] : groups) {
        std::size_t total = 0;
        std::vector<std::pair<std::uint32_t, const std::vector<std::size_t>*>> walk;
        for (const auto& [delay, members] : by_delay) {
            total += members.size();
            walk.emplace_back(delay, &members);
        }
        std::stable_sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) {
            return a.second->size() < b.second->size();  // ties stay in delay order
        });
        const std::size_t threshold = std::max<std::size_t>(20, total / 20);
        const std::uint32_t max_delay = rating == 4 ? 365 : 100;
        std::size_t removed = 0;
        for (const auto& [delay, members] : walk) {
            const std::size_t size = members->size();
            if (removed + size < threshold) {
                removed += size;
                split.removed.insert({rating, delay});
            } else if (size >= 6 && delay <= max_delay) {
                split.kept_first_reviews.insert(split.kept_first_reviews.end(), members->begin(),
                                                members->end());
            } else {
                split.removed.insert({rating, delay});
            }
        }
    }
    return split;
}

}  // namespace kestrune::optimizer
