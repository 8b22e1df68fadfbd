/*
 * Pins down the short interval labels and the mapping from input to study actions. Keys reach that
 * mapping by two routes, a single terminal key or a whole typed line, and both return a pointer to
 * an entry, null when nothing matches.
 */
#include "study_keys.hpp"

#include <gtest/gtest.h>

#include "terminal.hpp"

namespace kestrune::cli {
namespace {

TEST(CompactInterval, UsesTheKeyLinesUnits) {
    constexpr std::int64_t day = 86400;
    struct Case {
        std::int64_t seconds;
        const char* want;
    };
    // Below a month the value is cut down, so 3599 seconds is "59m". Months and years are rounded
    // to one decimal with a trailing ".0" dropped. A month must be longer than 30 days: 300 days
    // is "9.9mo", where 30-day months would give 10. The last case is 3652.5 days, ten years of
    // 365.25 days.
    const Case cases[] = {
        {0, "now"},          {59, "now"},         {60, "1m"},          {3599, "59m"},
        {3600, "1h"},        {day - 1, "23h"},    {day, "1d"},         {29 * day, "29d"},
        {30 * day, "1mo"},   {46 * day, "1.5mo"}, {61 * day, "2mo"},   {300 * day, "9.9mo"},
        {364 * day, "12mo"}, {365 * day, "1y"},   {548 * day, "1.5y"}, {36525 * day / 10, "10y"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact_interval(c.seconds), c.want) << c.seconds;
}

TEST(StudyKeys, EachKeyActsAsTheHelpSays) {
    const auto* easy = key_of_terminal('e');
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(easy->action, StudyAction::Rate);
    EXPECT_EQ(easy->rating, Rating::Easy);
    ASSERT_NE(key_of_terminal('E'), nullptr);
    EXPECT_EQ(key_of_terminal('E')->action, StudyAction::Edit) << "capital E edits, e is easy";
    EXPECT_EQ(key_of_terminal('p')->action, StudyAction::Speak);
    EXPECT_EQ(key_of_terminal(RawTerminal::PageDown)->action, StudyAction::PageDown);
    EXPECT_EQ(key_of_terminal('x'), nullptr);
    struct Line {
        const char* typed;
        StudyAction action;
    };
    for (const auto& l : {Line{"", StudyAction::Reveal}, Line{"h", StudyAction::Rate},
                          Line{"s", StudyAction::CardCommand}, Line{"b", StudyAction::CardCommand},
                          Line{"speak", StudyAction::Speak}, Line{"?", StudyAction::Help},
                          Line{"q", StudyAction::Quit}}) {
        const auto* key = key_of_line(l.typed);
        ASSERT_NE(key, nullptr) << l.typed;
        EXPECT_EQ(key->action, l.action) << l.typed;
    }
    // A typed line has to match as a whole; starting with "h", which rates, is not enough.
    EXPECT_EQ(key_of_line("hardly"), nullptr);
}

}  // namespace
}  // namespace kestrune::cli
