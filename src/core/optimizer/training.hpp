// Fitting the 21 parameters to training items: outlier filter, pretraining
// of the initial stabilities, then Adam on the recency-weighted log loss
// with a pull toward the starting vector.
#pragma once

#include <functional>
#include <span>

#include "error.hpp"
#include "optimizer/items.hpp"
#include "scheduler/fsrs.hpp"

namespace kestrune::optimizer {

struct TrainingOptions {
    int epochs = 5;
    // Same-day reviews shape w17..w19; off freezes w0..w3 at their
    // pretrained values and w17..w19 at 0.
    bool short_term = true;
};

// Below kMinTrainingItems items nothing is fitted; below kMinMainTrainingItems
// (or with no item beyond a card's first later-day review) only w0..w3 are.
inline constexpr std::size_t kMinTrainingItems = 8;
inline constexpr std::size_t kMinMainTrainingItems = 64;

enum class FitStatus {
    Trained,        // every parameter fitted
    Pretrained,     // too few items for training: fitted w0..w3, default w4..w20
    TooLittleData,  // the defaults: too few items to learn anything
};

struct ParameterFit {
    FitStatus status = FitStatus::TooLittleData;
    fsrs::Parameters parameters{};
};

// Called with the fraction of the work done, from 0 to 1.
using Progress = std::function<void(double fraction)>;

// `items` in the order of their target reviews, each with at least one
// review after the first that lies on a later day. Deterministic: the same
// items give the same parameters bit for bit. Fails on an item without
// reviews, a rating outside 1..4, an item with no later-day review, or a
// fit that diverges.
Result<ParameterFit> compute_parameters(std::span<const TrainingItem> items,
                                        const TrainingOptions& options = {},
                                        const Progress& progress = {});

// Clips a parameter vector into the ranges the model accepts.
fsrs::Parameters clip_parameters(const fsrs::Parameters& w, bool short_term);

}  // namespace kestrune::optimizer
