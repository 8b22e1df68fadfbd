/*
 * Checks parse_utc and format_utc against fixed instants, against each other and against the date
 * library. Two forms are read: the stored one with a space, taken as UTC, and RFC 3339 with an
 * offset, which is converted to UTC. Expected values come from at(), so the tables do not lean on
 * the parser they test.
 */
#include "timestamp.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kestrune {
namespace {

using namespace std::chrono;

// Builds the instant with calendar arithmetic. Nothing here checks the fields, so callers must
// pass a real date and time.
constexpr Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(ParseUtc, ReadsEveryAcceptedForm) {
    const Instant base = at(2026, 3, 1, 8, 5, 9);
    // The offset is subtracted to reach UTC: 03:35:09-04:30 is 08:05:09, and 08:05:09+02:00 is
    // 06:05:09. From 23:05:09-09:00 on 28 February, nine hours more lead to 1 March, as 2026 is no
    // leap year.
    const struct {
        const char* text;
        Instant want;
    } cases[] = {
        {"2026-03-01 08:05:09", base},
        {"2026-03-01T08:05:09Z", base},
        {"2026-03-01T10:05:09+02:00", base},
        {"2026-03-01T08:05:09+02:00", base - hours{2}},
        {"2026-03-01T03:35:09-04:30", base},
        {"2026-03-01T08:05:09.999Z", base},   // fraction dropped, not rounded
        {"2026-03-01t08:05:09z", base},       // RFC 3339 allows lower case
        {"2026-02-28T23:05:09-09:00", base},  // offset carries across midnight
        {"1970-01-01 00:00:00", Instant{}},
        {"2024-02-29 23:59:59", at(2024, 2, 29, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        const auto got = parse_utc(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().display();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(ParseUtc, RefusesOtherTextsNamingTheInput) {
    const char* bad[] = {
        "01/03/2026",
        "",
        "2026-03-01",
        "2026-03-01 08:05",
        "2026-03-01 08:05:09x",
        "2026-03-01 08:05:09.5",
        "2026-03-01T08:05:09",  // RFC 3339 needs an offset
        "2026-02-30 08:05:09",  // no such day
        "2026-03-01 25:05:09",
        // The date library alone would read these nonsense offsets and fields.
        "2026-03-01T08:05:09+02",
        "2026-03-01T08:05:09+02:99",
        "2026-03-01T08:05:09+25:00",
        "2026-03-01T8:05:09+02:00",
        "2026-03-01T08:05:09.Z",
        "2026-03-01T08:05:09Zjunk",
    };
    for (const char* text : bad) {
        const auto got = parse_utc(text);
        ASSERT_FALSE(got) << text << " parsed as " << format_utc(*got);
        EXPECT_EQ(got.error().kind(), ErrorKind::InvalidInput) << text;
        const std::string prefix = std::string("invalid datetime '") + text + "': ";
        // rfind from position 0 can match only at the start, so this is a prefix test. The wording
        // after the prefix is left open; it just may not be empty.
        EXPECT_EQ(got.error().text().rfind(prefix, 0), 0u) << got.error().text();
        EXPECT_GT(got.error().text().size(), prefix.size()) << "no reason given for " << text;
    }
    EXPECT_EQ(parse_utc("01/03/2026")
                  .error()
                  .display()
                  .rfind("invalid input: invalid datetime '01/03/2026': ", 0),
              0u);
}

TEST(FormatUtc, WritesNineteenCharactersDroppingTheFraction) {
    // Rounding would give 08:05:10 here.
    const auto t = at(2026, 3, 1, 8, 5, 9) + milliseconds{999};
    const std::string text = format_utc(time_point_cast<system_clock::duration>(t));
    EXPECT_EQ(text, "2026-03-01 08:05:09");
    EXPECT_EQ(format_utc(at(2026, 12, 31, 23, 59, 59)), "2026-12-31 23:59:59");
    EXPECT_EQ(format_utc(Instant{}), "1970-01-01 00:00:00");
}

TEST(FormatUtc, RoundTripsThroughParse) {
    // The text holds whole seconds, so the last case passes only if now_utc() carries no fraction.
    for (const Instant t : {at(2026, 3, 1, 8, 5, 9), at(2000, 2, 29, 0, 0, 0), now_utc()}) {
        const std::string text = format_utc(t);
        ASSERT_EQ(text.size(), 19u);
        const auto back = parse_utc(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, t);
    }
}

// The arithmetic writer and reader of the stored form agree with the date
// library from long before the epoch to long after it, leap days included.
TEST(FormatUtc, AgreesWithTheDateLibraryAcrossCenturies) {
    // Each step is 3 days, 1 hour and 7 seconds, so the time of day moves along with the date. The
    // bounds keep the year at four digits, and so the text at 19 characters.
    for (Instant t = at(1000, 1, 1, 0, 0, 0); t < at(9999, 12, 31, 0, 0, 0);
         t += seconds{86400LL * 3 + 3607}) {
        const std::string text = format_utc(t);
        ASSERT_EQ(text, date::format("%Y-%m-%d %H:%M:%S", t));
        const auto back = parse_utc(text);
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(*back, t) << text;
    }
}

}  // namespace
}  // namespace kestrune
