// The outcome of one rating, as the scheduler computes it and storage records
// it. A base record, so that storage can record it while the scheduler
// drives storage.
#pragma once

#include <cstdint>
#include <string>

#include "card.hpp"

namespace kestrune {

struct ScheduledReview {
    std::int64_t card_id = 0;
    Rating rating;
    std::string reviewed_at;
    std::string due;
    std::int64_t elapsed_days = 0;
    std::int64_t scheduled_days = 0;
    double stability = 0.0;
    double difficulty = 0.0;
    ReviewState state;
};

}  // namespace kestrune
