// A learner's day: from one day-start (a local wall-clock time such as 04:00)
// to the next, in the learner's time zone. The zone's rules come in as a
// value, so the computation reads neither the clock nor the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "timestamp.hpp"

namespace kestrune {

// A time zone as two conversions, in seconds since the epoch: the local
// wall-clock reading at a UTC instant, and the UTC instant at which the
// local clock reads a given wall-clock time (for a time skipped by a
// daylight-saving change, the instant the clock reads it after moving on;
// for a time read twice, the earlier instant).
struct ZoneRules {
    std::function<std::int64_t(std::int64_t utc)> local_at;
    std::function<std::int64_t(std::int64_t local)> utc_of;
};

// UTC, the zone of a learner who set none.
ZoneRules utc_zone();
// The zone named by the TZ environment variable, else the system's, through
// the C library's localtime_r and mktime.
ZoneRules system_zone();

// Minutes after local midnight, from "HH:MM" (00:00 to 23:59); none for any
// other text.
std::optional<int> parse_day_start(std::string_view text);
std::string format_day_start(int minutes);

struct LearnerDay {
    Instant start;  // the day-start at or before now
    Instant end;    // the next day-start
};

// The learner's day holding `now`.
LearnerDay learner_day_at(Instant now, int day_start_minutes, const ZoneRules& zone);

// The day-start on a local calendar date (days since 1970-01-01), the
// instant learner_day_at starts or ends a day at: the first instant of the
// learner's day that date names, unless a clock change skipped it.
Instant day_start_on(std::int64_t local_date, int day_start_minutes, const ZoneRules& zone);

}  // namespace kestrune
