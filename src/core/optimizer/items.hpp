// Training items for the parameter optimizer: each card's reviews in time
// order, cut into the prefixes that end at each review after the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "card.hpp"
#include "timestamp.hpp"

namespace kestrune::optimizer {

// One row of a review log, in any order.
struct ReviewRow {
    std::int64_t card_id = 0;
    Instant reviewed_at;
    Rating rating;
};

// A review as the model sees it: the rating (1..4) and the whole days since
// the card's previous review (0 for its first).
struct Review {
    std::uint8_t rating = 3;
    std::uint32_t delta_t = 0;
    bool operator==(const Review&) const = default;
};

// One card's reviews 0..k (k >= 1): the history, then the target review
// whose outcome the model predicts.
struct TrainingItem {
    std::int64_t card_id = 0;
    std::vector<Review> reviews;

    const Review& target() const { return reviews.back(); }
    int first_rating() const { return reviews.front().rating; }
    // The target was recalled (any rating but again).
    bool recalled() const { return target().rating > 1; }
};

// Reviews with delta_t > 0 (long-term reviews), the target included.
std::size_t long_term_count(const TrainingItem& item);
// delta_t of the first long-term review; 0 when there is none.
std::uint32_t first_long_term_delay(const TrainingItem& item);

// Per card, its reviews in time order (ties keep the log's order); an item
// per review k >= 1 holding reviews 0..k, with delta_t counted as the
// scheduler counts elapsed days. Items come in the order of their target
// review (time, then card id). A card with one review gives no item.
std::vector<TrainingItem> build_items(std::span<const ReviewRow> log);

// Recency weights of a list of n items: later items weigh more, from 0.25
// for the first to 1 for the last.
std::vector<float> recency_weights(std::size_t n);

}  // namespace kestrune::optimizer
