/*
 * Sleeps into the next UTC day when too little of this one is left: with 90 seconds, from 23:58:30
 * on.
 */
#include "testing/clock.hpp"

#include <thread>

namespace kestrune::testing {

void wait_clear_of_midnight(std::chrono::seconds margin) {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto next_midnight = floor<days>(now) + days(1);
    if (next_midnight - now > margin) return;
    std::this_thread::sleep_until(next_midnight + seconds(1));
}

}  // namespace kestrune::testing
