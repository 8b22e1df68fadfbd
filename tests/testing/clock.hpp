// Tests that count "today" read the wall clock. One that straddled midnight
// UTC would count two days; these tests first wait until midnight is out of
// reach.
#pragma once

#include <chrono>

namespace kestrune::testing {

// Returns once the next midnight UTC is more than `margin` away, sleeping
// past it if need be (at most `margin` plus a second).
void wait_clear_of_midnight(std::chrono::seconds margin = std::chrono::seconds(90));

}  // namespace kestrune::testing
