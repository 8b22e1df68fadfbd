// How well a parameter vector predicts a review history: the weighted log
// loss and the RMSE over bins of similar items.
#pragma once

#include <span>

#include "error.hpp"
#include "optimizer/items.hpp"
#include "scheduler/fsrs.hpp"

namespace kestrune::optimizer {

struct Metrics {
    double log_loss = 0.0;
    double rmse_bins = 0.0;
};

// Scores `w` (clipped into the model's ranges) on the items: first the
// outlier filter sets aside what training would, and the kept items with
// one long-term review come first, grouped, before all others; recency
// weights follow that order. Items must have a later-day review as their
// target. Fails when nothing is left to score or a prediction is not finite.
Result<Metrics> evaluate(const fsrs::Parameters& w, std::span<const TrainingItem> items);

// The same scores on exactly these items in this order.
Result<Metrics> evaluate_in_order(const fsrs::Parameters& w,
                                  std::span<const TrainingItem* const> items);

}  // namespace kestrune::optimizer
