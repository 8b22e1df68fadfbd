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

Result<LearnerDays> learner_days(Storage& storage, Instant now) {
    // The day holding `now` is named by the local date of its day-start, and
    // the start's distance from that date's midnight (read as UTC) is the
    // boundary every day of a chart takes. Without a day-start that is 0:
    // UTC days. A daylight-saving change moves the older days by its hour.
    KESTRUNE_ASSIGN(const auto day, storage.learner_day(now));
    const std::int64_t start = day.start.time_since_epoch().count();
    const std::int64_t local = storage.zone().local_at(start);
    const std::int64_t local_midnight = local - (((local % 86400) + 86400) % 86400);
    return LearnerDays{std::chrono::seconds(start - local_midnight)};
}

}  // namespace kestrune
