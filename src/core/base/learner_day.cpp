/*
 * Works out which learner's day an instant falls in. The instant is turned into local seconds,
 * moved back by the day-start and floored to a day number; that day and the next are then turned
 * back into UTC as the bounds. Both conversions go through the ZoneRules passed in, so UTC and the
 * system zone share the same arithmetic.
 */
#include "learner_day.hpp"

#include <ctime>

#include <date/date.h>

namespace kestrune {

namespace {

constexpr std::int64_t kDay = 86400;

// C++ division rounds towards zero, which would put times before 1970 in the wrong day: -3600 /
// 86400 gives 0, while the floor is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

ZoneRules utc_zone() {
    return ZoneRules{[](std::int64_t utc) { return utc; },
                     [](std::int64_t local) { return local; }};
}

ZoneRules system_zone() {
    // localtime_r and mktime read the zone themselves, once, when first
    // used: a command that never needs it pays nothing.
    return ZoneRules{[](std::int64_t utc) {
                         const std::time_t t = static_cast<std::time_t>(utc);
                         std::tm tm{};
                         if (!localtime_r(&t, &tm)) return utc;
                         return utc + static_cast<std::int64_t>(tm.tm_gmtoff);
                     },
                     [](std::int64_t local) {
                         // The wall-clock fields of `local`, handed to mktime with the
                         // daylight-saving flag left to it.
                         const auto secs = date::sys_seconds(std::chrono::seconds(local));
                         // Flooring keeps the time of day between 0 and 86399 seconds for dates
                         // before 1970 too.
                         const auto day = std::chrono::floor<date::days>(secs);
                         const date::year_month_day ymd(day);
                         const auto tod = secs - day;
                         std::tm tm{};
                         tm.tm_year = static_cast<int>(ymd.year()) - 1900;
                         tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
                         tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
                         tm.tm_hour = static_cast<int>(tod.count() / 3600);
                         tm.tm_min = static_cast<int>(tod.count() / 60 % 60);
                         tm.tm_sec = static_cast<int>(tod.count() % 60);
                         tm.tm_isdst = -1;
                         const std::time_t t = mktime(&tm);
                         if (t == static_cast<std::time_t>(-1)) return local;
                         return static_cast<std::int64_t>(t);
                     }};
}

std::optional<int> parse_day_start(std::string_view text) {
    // The length test must come first, as it makes the fixed indexes below valid. "4:00" is
    // refused for want of its leading zero.
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    for (std::size_t i : {0, 1, 3, 4})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int h = (text[0] - '0') * 10 + (text[1] - '0');
    const int m = (text[3] - '0') * 10 + (text[4] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    return h * 60 + m;
}

// Minutes must lie between 0 and 1439 for the digits to come out right; 245 gives "04:05".
std::string format_day_start(int minutes) {
    std::string out = "00:00";
    out[0] = static_cast<char>('0' + minutes / 600);
    out[1] = static_cast<char>('0' + minutes / 60 % 10);
    out[3] = static_cast<char>('0' + minutes % 60 / 10);
    out[4] = static_cast<char>('0' + minutes % 10);
    return out;
}

LearnerDay learner_day_at(Instant now, int day_start_minutes, const ZoneRules& zone) {
    const std::int64_t offset = std::int64_t{day_start_minutes} * 60;
    const std::int64_t local = zone.local_at(now.time_since_epoch().count());
    // The local calendar day whose day-start has passed.
    const std::int64_t day = floor_div(local - offset, kDay);
    const auto at = [&](std::int64_t d) { return day_start_on(d, day_start_minutes, zone); };
    LearnerDay out{at(day), at(day + 1)};
    // A day-start skipped by a clock change can land after now; the day then
    // began at the previous one.
    if (out.start > now) out = LearnerDay{at(day - 1), out.start};
    // A day-start read twice can already have passed. With a 01:30 start and clocks going back
    // from 02:00 to 01:00, the second 01:10 counts as the previous day, yet that day ended at the
    // first 01:30, 40 minutes earlier, so the day moves on by one.
    if (out.end <= now) out = LearnerDay{out.end, at(day + 2)};
    return out;
}

Instant day_start_on(std::int64_t local_date, int day_start_minutes, const ZoneRules& zone) {
    const std::int64_t offset = std::int64_t{day_start_minutes} * 60;
    // Day 1 with a 04:00 start is local second 86400 + 14400 = 100800, which the zone then
    // converts to UTC.
    return Instant(std::chrono::seconds(zone.utc_of(local_date * kDay + offset)));
}

}  // namespace kestrune
