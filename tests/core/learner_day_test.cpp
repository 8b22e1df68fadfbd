// A learner's day read in real time zones: across daylight-saving changes,
// where the day is 23 or 25 hours long, and across midnight UTC.
#include "learner_day.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kestrune {
namespace {

Instant at(std::string_view text) {
    return *parse_utc(text);
}

struct DayCase {
    const char* tz;
    const char* day_start;
    const char* now;
    const char* start;  // UTC
    const char* end;    // UTC
};

class LearnerDayInZone : public ::testing::TestWithParam<DayCase> {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_P(LearnerDayInZone, StartsAndEndsAtTheLocalDayStart) {
    const auto& c = GetParam();
    setenv("TZ", c.tz, 1);
    tzset();
    const auto day = learner_day_at(at(c.now), *parse_day_start(c.day_start), system_zone());
    EXPECT_EQ(format_utc(day.start), c.start);
    EXPECT_EQ(format_utc(day.end), c.end);
}

INSTANTIATE_TEST_SUITE_P(Zones, LearnerDayInZone,
                         ::testing::Values(
                             // The spring change in Berlin (02:00 CET becomes 03:00 CEST on
                             // 29 March 2026): the day before it is 23 hours long.
                             DayCase{"Europe/Berlin", "04:00", "2026-03-28 12:00:00",
                                     "2026-03-28 03:00:00", "2026-03-29 02:00:00"},
                             DayCase{"Europe/Berlin", "04:00", "2026-03-29 12:00:00",
                                     "2026-03-29 02:00:00", "2026-03-30 02:00:00"},
                             // Just before the day-start after the change: still the 23-hour day.
                             DayCase{"Europe/Berlin", "04:00", "2026-03-29 01:59:59",
                                     "2026-03-28 03:00:00", "2026-03-29 02:00:00"},
                             // The autumn change (03:00 CEST becomes 02:00 CET on 25 October
                             // 2026): the day before it is 25 hours long.
                             DayCase{"Europe/Berlin", "04:00", "2026-10-24 12:00:00",
                                     "2026-10-24 02:00:00", "2026-10-25 03:00:00"},
                             DayCase{"Europe/Berlin", "04:00", "2026-10-25 02:30:00",
                                     "2026-10-24 02:00:00", "2026-10-25 03:00:00"},
                             // Tokyo's 04:00 is 19:00 UTC the day before: the learner's day
                             // crosses midnight UTC.
                             DayCase{"Asia/Tokyo", "04:00", "2026-12-15 20:00:00",
                                     "2026-12-15 19:00:00", "2026-12-16 19:00:00"},
                             DayCase{"Asia/Tokyo", "04:00", "2026-12-15 18:59:59",
                                     "2026-12-14 19:00:00", "2026-12-15 19:00:00"},
                             // Los Angeles' midnight is 08:00 UTC (PST).
                             DayCase{"America/Los_Angeles", "00:00", "2026-12-16 03:00:00",
                                     "2026-12-15 08:00:00", "2026-12-16 08:00:00"},
                             DayCase{"UTC", "00:00", "2026-12-16 03:00:00", "2026-12-16 00:00:00",
                                     "2026-12-17 00:00:00"}));

TEST(LearnerDay, AStartSkippedByTheClockStillGivesADayHoldingNow) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> keep =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 02:30 does not exist in Berlin on 29 March 2026.
    for (const char* now : {"2026-03-29 00:45:00", "2026-03-29 01:15:00", "2026-03-29 12:00:00"}) {
        const auto day = learner_day_at(at(now), 150, system_zone());
        EXPECT_LE(day.start, at(now)) << now;
        EXPECT_LT(at(now), day.end) << now;
    }
    if (keep)
        setenv("TZ", keep->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(LearnerDay, UtcRulesNeedNoEnvironment) {
    const auto day = learner_day_at(at("2026-12-16 03:00:00"), 4 * 60, utc_zone());
    EXPECT_EQ(format_utc(day.start), "2026-12-15 04:00:00");
    EXPECT_EQ(format_utc(day.end), "2026-12-16 04:00:00");
}

TEST(LearnerDay, DayStartReadsOnlyHoursAndMinutesInRange) {
    EXPECT_EQ(parse_day_start("00:00"), 0);
    EXPECT_EQ(parse_day_start("04:30"), 270);
    EXPECT_EQ(parse_day_start("23:59"), 23 * 60 + 59);
    for (const char* bad : {"24:00", "25:00", "12:60", "4:00", "04:0", "04-00", "", "off", " 04:00",
                            "04:00 ", "-1:00"})
        EXPECT_FALSE(parse_day_start(bad)) << bad;
    EXPECT_EQ(format_day_start(270), "04:30");
}

}  // namespace
}  // namespace kestrune
