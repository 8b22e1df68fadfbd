// The learner's days: where one day ends and the next begins. Every chart
// that counts by day takes its boundary from here, so the days of the
// calendar, the forecast and the retention periods always agree.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "error.hpp"
#include "timestamp.hpp"

namespace kestrune {

class Storage;

using Day = std::chrono::sys_days;

struct LearnerDays {
    // How long after UTC midnight a learner's day begins.
    std::chrono::seconds start{0};

    // The day an instant belongs to.
    Day day_of(Instant t) const;
    // The first instant of a day.
    Instant start_of(Day d) const;
    // The modifier that makes SQLite's date(t, modifier) give the day of a
    // stored time t, e.g. "-14400 seconds"; bound as a parameter.
    std::string sql_shift() const;
};

// "YYYY-MM-DD", as SQLite's date() writes a day.
std::string day_text(Day d);

// The days of this database's learner around `now`: UTC days, or the days
// of the day-start setting. The day boundary is read here and nowhere else.
Result<LearnerDays> learner_days(Storage& storage, Instant now);

}  // namespace kestrune
