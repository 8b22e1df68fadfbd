// One row of the review log, as exports and the card view read it.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

struct ReviewLogEntry {
    std::int64_t card_id = 0;
    std::string word;
    std::string reviewed_at;
    int rating = 0;  // the stored numeric value of a Rating
    std::int64_t elapsed_days = 0;
    std::int64_t scheduled_days = 0;
};

}  // namespace kestrune
