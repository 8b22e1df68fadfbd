// Every enumeration read and written as text: each value's name reads back
// as that value, no two values share a name, and an unknown name is refused.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "card.hpp"
#include "importer/importer.hpp"
#include "protocol/presentation.hpp"
#include "selector.hpp"

namespace kestrune {
namespace {

// Walks T::kNames once, checking both directions for each entry: value to text, then text back to
// value. The caller picks an unknown string that is not one of T's names, since from_str has to
// refuse it.
template <class T>
void expect_round_trip(std::string_view unknown) {
    std::set<std::string_view> seen;
    for (const auto& [value, name] : T::kNames) {
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(seen.insert(name).second) << "a name given twice";
        EXPECT_EQ(T(value).text(), name);
        // Decided at compile time: a type with no from_str is checked for writing only, and
        // unknown then goes unused.
        if constexpr (requires { T::from_str(name); }) {
            const auto read = T::from_str(name);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->value, value);
            EXPECT_FALSE(T::from_str(unknown).has_value());
        }
    }
}

TEST(EnumText, EveryNameReadsBackAsItsValue) {
    // Differs from the accepted "good" only in its capital, so this also shows that case matters.
    expect_round_trip<Rating>("Good");
    expect_round_trip<ReviewState>("suspended");
    expect_round_trip<TextFormat>("statusline");
    expect_round_trip<SelectionReason>("");
    expect_round_trip<DuplicateStrategy>("replace");
}

// The round trip would still pass if a name changed in the table, because both directions would
// change together. Literal texts catch that, including "mature" for Current, which differs from
// its enumerator.
TEST(EnumText, TextsAreTheStoredAndPrintedOnes) {
    EXPECT_EQ(Rating(Rating::Again).text(), "again");
    EXPECT_EQ(ReviewState(ReviewState::Relearning).text(), "relearning");
    EXPECT_EQ(SelectionReason(SelectionReason::Current).text(), "mature");
    EXPECT_EQ(DuplicateStrategy(DuplicateStrategy::Overwrite).text(), "overwrite");
    EXPECT_EQ(TextFormat(TextFormat::Status).text(), "status");
}

}  // namespace
}  // namespace kestrune
