// Pretraining: the initial stabilities w0..w3, each fitted on its own to
// how often cards first rated that way were recalled after their first
// interval, then made consistent across ratings.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "error.hpp"
#include "optimizer/items.hpp"

namespace kestrune::optimizer {

struct Pretrained {
    std::array<float, 4> stability{};     // w0..w3
    std::array<std::size_t, 4> counts{};  // pretraining items per first rating
};

// `first_reviews` are the kept one-long-term-review items; `average_recall`
// is the training set's share of recalled targets. Fails when no rating
// has data.
Result<Pretrained> pretrain(std::span<const TrainingItem> items,
                            std::span<const std::size_t> first_reviews, float average_recall);

// Orders the stabilities so a better first rating never starts lower (the
// rating with more data wins), fills ratings without data from the others,
// and clamps to [0.001, 100]. Only ratings with a count take part.
Result<std::array<float, 4>> smooth_and_fill(const std::array<std::optional<float>, 4>& known,
                                             const std::array<std::size_t, 4>& counts);

}  // namespace kestrune::optimizer
