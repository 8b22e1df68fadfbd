// Both metrics are accumulated in float, item by item, as the reference
// evaluation does. RMSE(bins) groups items by interval length, number of
// long-term reviews and number of earlier lapses (each on a geometric
// scale), compares mean prediction with mean outcome per bin, and weights
// the bins by their recency weight.
#include "optimizer/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "optimizer/gradient.hpp"
#include "optimizer/outliers.hpp"
#include "optimizer/training.hpp"

namespace kestrune::optimizer {

namespace {

using BinKey = std::tuple<double, double, double>;

// base * scale^floor(ln x / ln scale), rounded half away from zero.
double geometric_bin(double x, double base, double scale) {
    // The floor puts every x between two powers of scale into one bin; x must be above 0. With
    // base 1.65 and scale 1.73, x = 1, 2, 3 give 2, 3, 5.
    return std::round(base * std::pow(scale, std::floor(std::log(x) / std::log(scale))));
}

BinKey bin_key(const TrainingItem& item) {
    const double t = item.target().delta_t;
    // Zero days get a key of their own because log(0) is not finite. The factor 100 keeps two
    // decimals through the rounding: 4 to 13 days all give 2.48 * 3.62 * 100, rounded to 898.
    const double delay =
        t == 0.0
            ? 0.0
            : std::round(2.48 * std::pow(3.62, std::floor(std::log(t) / std::log(3.62))) * 100.0);
    // The added 1 keeps the logarithm's argument at 1 or more. One long-term review gives x = 2
    // and the key 4.
    const double reviews =
        geometric_bin(static_cast<double>(long_term_count(item)) + 1.0, 1.99, 1.89);
    std::size_t lapses = 0;
    // The bounds leave out the first review and the target. Counting the target would sort items
    // by the very outcome being scored.
    for (std::size_t i = 1; i + 1 < item.reviews.size(); ++i) {
        if (item.reviews[i].rating == 1 && item.reviews[i].delta_t > 0) ++lapses;
    }
    const double lapse_bin =
        lapses == 0 ? 0.0 : geometric_bin(static_cast<double>(lapses), 1.65, 1.73);
    return {delay, reviews, lapse_bin};
}

struct Bin {
    float predicted = 0.0f;
    float recalled = 0.0f;
    float count = 0.0f;
    float weight = 0.0f;
};

}  // namespace

Result<Metrics> evaluate_in_order(const fsrs::Parameters& w,
                                  std::span<const TrainingItem* const> items) {
    for (float x : w) {
        if (!std::isfinite(x))
            return std::unexpected(Error::invalid_input("parameters are not finite"));
    }
    if (items.empty()) return std::unexpected(Error::invalid_input("no reviews to evaluate"));
    // Passing false lowers only the floor of w[19] to 0, so parameters fitted without short-term
    // reviews are scored with their 0 intact.
    const ItemLoss model(clip_parameters(w, false));
    const std::vector<float> weights = recency_weights(items.size());

    float loss_sum = 0.0f;
    float weight_sum = 0.0f;
    std::map<BinKey, Bin> bins;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TrainingItem& item = *items[i];
        const float p = model.predict(item);
        if (!std::isfinite(p)) {
            return std::unexpected(Error::invalid_input("a prediction is not finite"));
        }
        const float y = item.recalled() ? 1.0f : 0.0f;
        const float term = (y * std::log(p)) + ((1.0f - y) * std::log(1.0f - p));
        loss_sum += term * weights[i];
        weight_sum += weights[i];
        Bin& bin = bins[bin_key(item)];
        bin.predicted += p;
        bin.recalled += y;
        bin.count += 1.0f;
        bin.weight += weights[i];
    }
    const float log_loss = -loss_sum / weight_sum;

    float squared = 0.0f;
    float bin_weights = 0.0f;
    // The map yields bins in key order, which fixes the order of the float sums. Every bin holds
    // at least one item, so count is not 0. Predictions summing to 3.6 over 4 items with 3
    // recalled give 0.9 - 0.75 = 0.15.
    for (const auto& [key, bin] : bins) {
        const float predicted = bin.predicted / bin.count;
        const float recalled = bin.recalled / bin.count;
        const float diff = predicted - recalled;
        squared += diff * diff * bin.weight;
        bin_weights += bin.weight;
    }
    const float rmse = std::sqrt(squared / bin_weights);
    // A prediction of exactly 0 or 1 passes the check in the loop but makes a logarithm infinite,
    // which surfaces here as an error.
    if (!std::isfinite(log_loss) || !std::isfinite(rmse)) {
        return std::unexpected(Error::invalid_input("the metrics are not finite"));
    }
    return Metrics{log_loss, rmse};
}

Result<Metrics> evaluate(const fsrs::Parameters& w, std::span<const TrainingItem> items) {
    const OutlierSplit split = filter_outliers(items);
    std::vector<const TrainingItem*> list;
    list.reserve(items.size());
    for (std::size_t i : split.kept_first_reviews) list.push_back(&items[i]);
    for (const TrainingItem& item : items) {
        // Items with one long-term review were either listed above or removed, so skipping them
        // here keeps any from counting twice.
        if (long_term_count(item) != 1 && !split.is_removed(item)) list.push_back(&item);
    }
    return evaluate_in_order(w, list);
}

}  // namespace kestrune::optimizer
