// The one text form of instants ("%Y-%m-%d %H:%M:%S", UTC), and the day
// counts the scheduler uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "card.hpp"
#include "error.hpp"

namespace kestrune {

using Instant = std::chrono::sys_seconds;

// The current UTC time, whole seconds. Read once by each command (or each
// request, or each step of a session) and passed down: core never calls it.
Instant now_utc();

// 19 characters, fractions dropped.
std::string format_utc(std::chrono::system_clock::time_point t);
std::string format_utc(Instant t);

// Elapsed whole days from `previous` to `now` as the scheduler counts them:
// 86400-second days, truncated; a previous time in the future (the clock
// moved back) counts as 0.
std::int64_t whole_days_between(Instant previous, Instant now);

// Elapsed days as the memory model takes them (saturated to 32 bits).
std::uint32_t model_elapsed_days(std::int64_t whole_days);

// RFC 3339 with an offset, else exactly "%Y-%m-%d %H:%M:%S" as UTC; otherwise
// InvalidInput "invalid datetime '{}': {}".
Result<Instant> parse_utc(std::string_view text);

}  // namespace kestrune
