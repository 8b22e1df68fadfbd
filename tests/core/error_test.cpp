/*
 * Pins the exact wording of error messages and the strictness of parsing ratings and review states
 * from text. Expected strings are written out in full, so a changed prefix or a more lenient
 * parser fails here.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include "card.hpp"

namespace kestrune {
namespace {

TEST(Error, DisplayTextsByKind) {
    struct Case {
        Error error;
        const char* display;
        std::size_t causes;
    };
    // Db, json and io errors carry one cause, while the other kinds have none. The prefix is added
    // even when the message already says the same, as in "already exists: deck already exists:
    // cet4".
    const Case cases[] = {
        {Error::db("disk I/O error"), "database error: disk I/O error", 1},
        {Error::json("expected value at line 1 column 1"),
         "json error: expected value at line 1 column 1", 1},
        {Error::io("No such file or directory"), "io error: No such file or directory", 1},
        {Error::no_data_dir(), "data directory not found", 0},
        {Error::not_found("deck id 3"), "not found: deck id 3", 0},
        {Error::already_exists("deck already exists: cet4"),
         "already exists: deck already exists: cet4", 0},
        {Error::invalid_input("CSV is empty"), "invalid input: CSV is empty", 0},
        {Error::scheduler("InvalidInput"), "scheduler error: InvalidInput", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.causes().size(), c.causes) << c.display;
    }
    // The cause is the bare message, without the "database error: " prefix that display() adds.
    EXPECT_EQ(Error::db("locked").causes().front(), "locked");
}

TEST(Rating, FromStrIsExact) {
    EXPECT_EQ(Rating::from_str("again").value(), Rating::Again);
    EXPECT_EQ(Rating::from_str("hard").value(), Rating::Hard);
    EXPECT_EQ(Rating::from_str("good").value(), Rating::Good);
    EXPECT_EQ(Rating::from_str("easy").value(), Rating::Easy);
    EXPECT_EQ(static_cast<int>(Rating(Rating::Easy)), 4);
    // Near misses: other case, a trailing space, a number and nothing at all. Input is neither
    // trimmed nor case-folded.
    for (const char* bad : {"Again", "AGAIN", "again ", "1", ""}) {
        auto r = Rating::from_str(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        // The refused input is echoed unchanged, so "again " keeps its trailing space in the
        // message.
        EXPECT_EQ(r.error().text(), std::string("unknown rating: ") + bad);
    }
}

TEST(ReviewState, TextsRoundTrip) {
    for (auto s :
         {ReviewState::New, ReviewState::Learning, ReviewState::Review, ReviewState::Relearning}) {
        EXPECT_EQ(ReviewState::from_str(ReviewState(s).text()).value(), s);
    }
    EXPECT_EQ(ReviewState::from_str("").error().text(), "unknown state: ");
}

}  // namespace
}  // namespace kestrune
