// The learner's days: where one day ends and the next begins. Every chart
// that counts by day takes its boundaries from here, so the days of the
// calendar, the forecast and the retention periods always agree.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "learner_day.hpp"
#include "timestamp.hpp"

namespace kestrune {

class Storage;

using Day = std::chrono::sys_days;

struct LearnerDays {
    // How long after UTC midnight a learner's day begins: every day's
    // boundary when no day-start is set (UTC days at 0), else today's, which
    // places an instant within a day or so of its own day.
    std::chrono::seconds start{0};
    // With a day-start setting: its minutes after local midnight and the
    // zone it is read in. Each day then begins at the day-start on its own
    // date, as learner_day_at finds it, across daylight-saving changes too,
    // and is named by that date.
    std::optional<int> day_start;
    ZoneRules zone = utc_zone();

    // Whether each day has its own boundary (a day-start is set).
    bool exact() const { return day_start.has_value(); }
    // The day an instant belongs to.
    Day day_of(Instant t) const;
    // The first instant of a day.
    Instant start_of(Day d) const;
    // For the fixed boundary: the modifier that makes SQLite's
    // date(t, modifier) give the day of a stored time t, e.g.
    // "-14400 seconds"; bound as a parameter.
    std::string sql_shift() const;
};

// Places many instants among the learner's days in a few steps each: the
// day-starts of a run of dates around the instants seen are computed once,
// in order, and an instant's day is found next to the date its fixed
// boundary gives. The days must outlive the map.
class DayMap {
public:
    explicit DayMap(const LearnerDays& days) : days_(days) {}

    // The day of an instant, in seconds since the epoch.
    Day day_of(std::int64_t t);

private:
    bool cover(std::int64_t lo, std::int64_t hi);

    const LearnerDays& days_;
    std::int64_t first_ = 0;            // the date of starts_[0], in days since the epoch
    std::vector<std::int64_t> starts_;  // day-starts of first_, first_ + 1, ..., in seconds
};

// "YYYY-MM-DD", as SQLite's date() writes a day.
std::string day_text(Day d);

// The days of this database's learner around `now`: UTC days, or the days
// of the day-start setting. The day boundary is read here and nowhere else.
Result<LearnerDays> learner_days(Storage& storage, Instant now);

}  // namespace kestrune
