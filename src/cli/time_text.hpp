// How far ahead a moment lies, in the words the learner reads ("in 2 days").
// Every message that says when something comes next goes through here, so
// two lines about the same moment say the same thing.
#pragma once

#include <string>
#include <string_view>

#include "timestamp.hpp"

namespace kestrune::cli {

// "now", "in 12 minutes", "in 5 hours", "in 3 days": `when` seen from `now`,
// rounded to the nearest minute, hour or day (the largest that is at least
// one), so a few seconds either way do not change the words. "now" for a
// moment less than half a minute ahead or already past.
std::string time_from_now(Instant when, Instant now);

// The same for a stored UTC time; "at an unreadable time" when it does not read.
std::string time_from_now(std::string_view when_utc, Instant now);

}  // namespace kestrune::cli
