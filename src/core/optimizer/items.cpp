/*
 * Turns a flat review log into training items, each a prefix of one card's history whose last
 * review is the one to predict. The log is sorted by card and time to work out the delays, then
 * the items are put in the order of their target reviews. The weights rise with position, so they
 * suit a list in that order. Two helpers measure how many reviews of an item came after a delay
 * and how long the first such delay was.
 */
#include "optimizer/items.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace kestrune::optimizer {

// Skips the first review, which has no delay before it, but counts the target. The item must hold
// at least one review.
std::size_t long_term_count(const TrainingItem& item) {
    return static_cast<std::size_t>(std::count_if(item.reviews.begin() + 1, item.reviews.end(),
                                                  [](const Review& r) { return r.delta_t > 0; }));
}

// Returns 0 when no review came after a delay; a real result is above 0.
std::uint32_t first_long_term_delay(const TrainingItem& item) {
    for (std::size_t i = 1; i < item.reviews.size(); ++i) {
        if (item.reviews[i].delta_t > 0) return item.reviews[i].delta_t;
    }
    return 0;
}

// A card with four reviews gives three items, of two, three and four reviews; a card with a single
// review gives none.
std::vector<TrainingItem> build_items(std::span<const ReviewRow> log) {
    std::vector<std::size_t> rows(log.size());
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(log[a].card_id, log[a].reviewed_at) <
               std::tie(log[b].card_id, log[b].reviewed_at);
    });

    // Each card's reviews lie together in `reviews`; an item is a prefix of
    // its card's run, named by where its target lies.
    struct Target {
        Instant at;
        std::int64_t card_id;
        std::size_t first;  // the card's first review in `reviews`
        std::size_t end;    // one past the target
    };
    std::vector<Review> reviews;
    std::vector<Target> targets;
    reviews.reserve(rows.size());
    std::size_t card_start = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ReviewRow& row = log[rows[i]];
        const bool first = i == 0 || log[rows[i - 1]].card_id != row.card_id;
        Review review{static_cast<std::uint8_t>(row.rating.value), 0};
        if (first) {
            card_start = reviews.size();
        } else {
            const Instant previous = log[rows[i - 1]].reviewed_at;
            review.delta_t = model_elapsed_days(whole_days_between(previous, row.reviewed_at));
            // The end is size() + 1 because the target itself is appended just below.
            targets.push_back({row.reviewed_at, row.card_id, card_start, reviews.size() + 1});
        }
        reviews.push_back(review);
    }
    std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
        return std::tie(a.at, a.card_id) < std::tie(b.at, b.card_id);
    });

    std::vector<TrainingItem> items;
    items.reserve(targets.size());
    for (const Target& t : targets) {
        items.push_back(
            {t.card_id, std::vector<Review>(reviews.begin() + t.first, reviews.begin() + t.end)});
    }
    return items;
}

std::vector<float> recency_weights(std::size_t n) {
    std::vector<float> weights(n);
    // Taking at least 2 keeps the divisor at 1 or more; a single item gets u = 0 and weight 0.25.
    const float m = static_cast<float>(std::max<std::size_t>(n, 2) - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const float u = static_cast<float>(i) / m;
        // Rises from 0.25 for the first item to 1 for the last: three items get 0.25, 0.34375 and
        // 1.
        weights[i] = 0.75f * ((u * u) * u) + 0.25f;
    }
    return weights;
}

}  // namespace kestrune::optimizer
