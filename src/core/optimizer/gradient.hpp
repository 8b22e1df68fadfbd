// An item's prediction, its training loss, and the loss's gradient with
// respect to the 21 parameters.
#pragma once

#include <array>

#include "optimizer/items.hpp"
#include "scheduler/fsrs.hpp"

namespace kestrune::optimizer {

using Gradient = std::array<double, fsrs::kParameterCount>;

// The loss of items under one parameter vector. The model runs in float
// exactly as in scheduling; derivatives are evaluated in double from those
// float values, carried forward through each item's history.
class ItemLoss {
public:
    explicit ItemLoss(const fsrs::Parameters& w);

    // The retrievability at the target review after running the history
    // (unclamped). 0 or NaN for an item without history.
    float predict(const TrainingItem& item) const;

    // Binary cross-entropy of the prediction clamped to [1e-7, 1 - 1e-7],
    // times the item's weight.
    float loss(const TrainingItem& item, float weight) const;

    // The same loss; also adds its gradient to `gradient`.
    float loss_and_gradient(const TrainingItem& item, float weight, Gradient& gradient) const;

private:
    fsrs::Model model_;
    std::array<double, fsrs::kParameterCount> w_{};
    double decay_, factor_, dfactor_ddecay_, exp_w8_, exp_3w5_;
};

}  // namespace kestrune::optimizer
