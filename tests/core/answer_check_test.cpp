/*
 * Checks how a typed answer is compared with the expected one: the verdict, the rating it suggests
 * and the marks that show where the two differ. A table of cases runs through one parameterized
 * test, with the marks flattened into a short string for comparison. Two separate tests cover
 * invalid UTF-8 and very long answers.
 */
#include "answer/answer_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

// The marks in a compact plain form: wrong clusters in [], missing ones as -.
std::string shown(const AnswerCheck& check) {
    std::string out;
    for (const auto& m : check.marks) {
        if (m.kind == AnswerMark::Same) out += m.text;
        if (m.kind == AnswerMark::Wrong) out += "[" + m.text + "]";
        if (m.kind == AnswerMark::Missing) out += "(-" + m.text + ")";
    }
    return out;
}

struct AnswerCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* typed;
    const char* expected;
    AnswerOptions options;
    AnswerCheck::Verdict verdict;
    Rating suggested;
    const char* marks;
};

class CheckAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CheckAnswer, MarksAndSuggests) {
    const auto& c = GetParam();
    const auto check = check_answer(c.typed, c.expected, c.options);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.suggested, c.suggested);
    EXPECT_EQ(shown(check), c.marks);
}

const AnswerOptions kDefault{};
// The first flag makes case count, the second ignores accents.
const AnswerOptions kExact{true, false};
const AnswerOptions kNoAccents{false, true};

// A replaced letter shows only the typed one, so "appke" gives "app[k]e" without a missing l. Two
// swapped neighbours are marked in two places but still count as one edit. Since ß folds to "ss",
// "STRASE" is one letter short of "straße". Marks keep the typed spelling, except that a
// decomposed accent comes out composed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAnswer,
    ::testing::Values(
        AnswerCase{"exact", "apple", "apple", kDefault, AnswerCheck::Exact, Rating::Good, "apple"},
        AnswerCase{"typo", "appke", "apple", kDefault, AnswerCheck::OneEdit, Rating::Hard,
                   "app[k]e"},
        AnswerCase{"missing_letter", "aple", "apple", kDefault, AnswerCheck::OneEdit, Rating::Hard,
                   "ap(-p)le"},
        AnswerCase{"extra_letter", "appple", "apple", kDefault, AnswerCheck::OneEdit, Rating::Hard,
                   "app[p]le"},
        AnswerCase{"transposition", "aplpe", "apple", kDefault, AnswerCheck::OneEdit, Rating::Hard,
                   "ap(-p)l[p]e"},
        AnswerCase{"two_edits", "apdke", "apple", kDefault, AnswerCheck::Wrong, Rating::Again,
                   "ap[dk]e"},
        AnswerCase{"empty", "", "apple", kDefault, AnswerCheck::Wrong, Rating::Again, "(-apple)"},
        AnswerCase{"case_folded", "APPLE", "apple", kDefault, AnswerCheck::Exact, Rating::Good,
                   "APPLE"},
        AnswerCase{"full_case_fold", "STRASSE", "straße", kDefault, AnswerCheck::Exact,
                   Rating::Good, "STRASSE"},
        AnswerCase{"full_case_fold_typo", "STRASE", "straße", kDefault, AnswerCheck::OneEdit,
                   Rating::Hard, "STRA[S]E"},
        AnswerCase{"case_counts_when_exact", "Apple", "apple", kExact, AnswerCheck::OneEdit,
                   Rating::Hard, "[A]pple"},
        AnswerCase{"accent_counts", "cafe", "café", kDefault, AnswerCheck::OneEdit, Rating::Hard,
                   "caf[e]"},
        AnswerCase{"accent_ignored", "cafe", "café", kNoAccents, AnswerCheck::Exact, Rating::Good,
                   "cafe"},
        AnswerCase{"decomposed_equals_composed", "cafe\xcc\x81", "caf\xc3\xa9", kExact,
                   AnswerCheck::Exact, Rating::Good, "caf\xc3\xa9"},
        AnswerCase{"cjk", "日本語", "日本語", kDefault, AnswerCheck::Exact, Rating::Good, "日本語"},
        AnswerCase{"cjk_missing", "日語", "日本語", kDefault, AnswerCheck::OneEdit, Rating::Hard,
                   "日(-本)語"},
        AnswerCase{"emoji_cluster", "👍🏽", "👍🏽", kDefault, AnswerCheck::Exact,
                   Rating::Good, "👍🏽"},
        AnswerCase{"emoji_skin_tone_differs", "👍🏻", "👍🏽", kDefault,
                   AnswerCheck::OneEdit, Rating::Hard, "[👍🏻]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckAnswer, InvalidUtf8IsComparedNotCrashed) {
    const auto check = check_answer(
        "ap\xff"
        "le",
        "apple");
    EXPECT_EQ(check.verdict, AnswerCheck::OneEdit);
    // The stray byte is shown as U+FFFD, the replacement character, and counts as one wrong
    // letter.
    EXPECT_EQ(shown(check), "ap[\xef\xbf\xbd]le");
    EXPECT_EQ(check_answer("\xc3", "\xc3").verdict, AnswerCheck::Exact);
}

TEST(CheckAnswer, VeryLongAnswersAreComparedWhole) {
    const std::string word(2000, 'a');
    EXPECT_EQ(check_answer(word, word).verdict, AnswerCheck::Exact);
    // One extra letter is only OneEdit in the short "appple" case, but at this length the verdict
    // is Wrong. A comparison that dropped the tail would call the two equal.
    EXPECT_EQ(check_answer(word + "b", word).verdict, AnswerCheck::Wrong);
}

}  // namespace
}  // namespace kestrune
