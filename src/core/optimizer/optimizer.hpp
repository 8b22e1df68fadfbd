// Fitting FSRS-6 to one learner's review log: the entry point for
// `kestrune optimize`. Pure computation; the caller reads the log and
// stores (or shows) the outcome.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "error.hpp"
#include "optimizer/items.hpp"
#include "optimizer/metrics.hpp"
#include "optimizer/training.hpp"
#include "scheduler/fsrs.hpp"

namespace kestrune::optimizer {

struct OptimizeResult {
    // Trained or Pretrained: `parameters` are a fit worth applying.
    // TooLittleData: `parameters` are the defaults and nothing should be
    // applied.
    FitStatus status = FitStatus::TooLittleData;
    fsrs::Parameters parameters{};
    std::size_t reviews = 0;  // reviews that make up the items used
    std::size_t items = 0;    // items the fit learned from
    // Both score the same items; absent when no item can be scored.
    std::optional<Metrics> current;
    std::optional<Metrics> fitted;
};

// Builds the items from `log` (rows in any order; see build_items), keeps
// those whose target lies on a later day than the review before it, fits,
// and scores `current` (the parameters in use now) and the fit on the same
// items. The same log gives the same result bit for bit. Fails only when
// the fit itself fails (a diverging fit).
Result<OptimizeResult> optimize(std::span<const ReviewRow> log, const fsrs::Parameters& current,
                                const Progress& progress = {});

}  // namespace kestrune::optimizer
