/*
 * Turns the distance between two moments into words by trying minutes, then hours, then days, and
 * taking the first unit whose rounded count fits.
 */
#include "time_text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

namespace kestrune::cli {

std::string time_from_now(Instant when, Instant now) {
    const std::int64_t seconds = (when - now).count();
    // Whole units of `unit` seconds, halves rounded up.
    const auto rounded = [&](std::int64_t unit) { return (seconds + unit / 2) / unit; };
    const auto in = [](std::int64_t n, const char* unit) {
        return fmt::format("in {} {}{}", n, unit, n == 1 ? "" : "s");
    };
    if (seconds < 30) return "now";
    // The rounded count is compared, so 3569 seconds give "in 59 minutes", while 3570 round to 60
    // and fall through to "in 1 hour".
    if (const auto minutes = rounded(60); minutes < 60) return in(minutes, "minute");
    if (const auto hours = rounded(3600); hours < 24) return in(hours, "hour");
    return in(rounded(86400), "day");
}

std::string time_from_now(std::string_view when_utc, Instant now) {
    const auto when = parse_utc(when_utc);
    if (!when) return "at an unreadable time";
    return time_from_now(*when, now);
}

}  // namespace kestrune::cli
