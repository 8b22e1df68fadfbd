// The one wording of "how long until": rounded to the nearest unit, so two
// messages a few seconds apart about the same moment agree.
#include "time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrune::cli {
namespace {

using namespace std::chrono;

TEST(TimeFromNow, RoundsToTheNearestUnit) {
    const Instant now = sys_days{2026y / December / 16} + 10h;
    struct Case {
        seconds ahead;
        const char* want;
    };
    const Case cases[] = {
        {-days(3), "now"},
        {0s, "now"},
        {29s, "now"},
        {30s, "in 1 minute"},
        {12min, "in 12 minutes"},
        {59min + 29s, "in 59 minutes"},
        {59min + 30s, "in 1 hour"},
        {5h - 1s, "in 5 hours"},
        {23h + 29min, "in 23 hours"},
        {23h + 30min, "in 1 day"},
        // A rating line at the moment of the review and a summary a second
        // later speak of the same due time.
        {days(2), "in 2 days"},
        {days(2) - 1s, "in 2 days"},
        {days(2) + 12h, "in 3 days"},
        {days(400), "in 400 days"},
    };
    for (const Case& c : cases) EXPECT_EQ(time_from_now(now + c.ahead, now), c.want) << c.ahead;
    EXPECT_EQ(time_from_now("2026-12-18 10:00:00", now), "in 2 days");
    EXPECT_EQ(time_from_now("soon", now), "at an unreadable time");
}

}  // namespace
}  // namespace kestrune::cli
