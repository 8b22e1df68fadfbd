// The outlier filter: first-interval groups too small or too unusual to
// learn from are set aside, and with them every item of their cards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "optimizer/items.hpp"

namespace kestrune::optimizer {

struct OutlierSplit {
    // Items with exactly one long-term review that survived, grouped: by
    // first rating, then by the walk order of their delay groups (ascending
    // size, then delay), keeping item order inside a group.
    std::vector<std::size_t> kept_first_reviews;
    // (first rating, first long-term delay) pairs whose cards are left out.
    std::set<std::pair<int, std::uint32_t>> removed;

    bool is_removed(const TrainingItem& item) const {
        return removed.contains({item.first_rating(), first_long_term_delay(item)});
    }
};

// Looks only at the items with exactly one long-term review.
OutlierSplit filter_outliers(std::span<const TrainingItem> items);

}  // namespace kestrune::optimizer
