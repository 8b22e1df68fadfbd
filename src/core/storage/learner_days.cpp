#include "storage/learner_days.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include "storage/storage.hpp"

namespace kestrune {

Day LearnerDays::day_of(Instant t) const {
    return std::chrono::floor<std::chrono::days>(t - start);
}

Instant LearnerDays::start_of(Day d) const {
    return std::chrono::time_point_cast<std::chrono::seconds>(d) + start;
}

std::string LearnerDays::sql_shift() const {
    return fmt::format("{} seconds", -start.count());
}

std::string day_text(Day d) {
    return date::format("%Y-%m-%d", d);
}

Result<LearnerDays> learner_days(Storage&) {
    return LearnerDays{};
}

}  // namespace kestrune
