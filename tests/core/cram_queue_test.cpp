/*
 * Checks the queue for cramming cards: current() shows the card in front, rate() moves on, and a
 * card rated Again returns a few cards later until it gets a better rating.
 */
#include "cram_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune {
namespace {

std::vector<std::int64_t> ids(int n) {
    std::vector<std::int64_t> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// Takes the queue by value, rates whatever is current as Good until nothing is left, and returns
// the order shown.
std::vector<std::int64_t> drain(CramQueue q) {
    std::vector<std::int64_t> seen;
    while (auto id = q.current()) {
        seen.push_back(*id);
        q.rate(Rating::Good);
    }
    return seen;
}

TEST(CramQueue, ShowsEveryCardOnceInASeededShuffle) {
    const auto a = drain(CramQueue(ids(50), 7));
    EXPECT_EQ(a, drain(CramQueue(ids(50), 7)));
    EXPECT_NE(a, drain(CramQueue(ids(50), 8)));
    EXPECT_NE(a, ids(50));
    auto sorted = a;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, ids(50));
}

TEST(CramQueue, AgainComesBackAfterAFewCards) {
    CramQueue q(ids(10), 1);
    const auto first = *q.current();
    q.rate(Rating::Again);
    for (std::size_t i = 0; i < CramQueue::kAgainGap; ++i) {
        EXPECT_NE(q.current(), first);
        q.rate(Rating::Good);
    }
    EXPECT_EQ(q.current(), first);
    q.rate(Rating::Hard);
    // Ten cards, less those rated Good in the gap and the first one, now rated Hard.
    EXPECT_EQ(q.remaining(), 10u - CramQueue::kAgainGap - 1);
}

TEST(CramQueue, AgainOnTheLastCardShowsItAgainUntilRemembered) {
    CramQueue q({42}, 3);
    q.rate(Rating::Again);
    EXPECT_EQ(q.current(), 42);
    q.rate(Rating::Easy);
    EXPECT_EQ(q.current(), std::nullopt);
    CramQueue empty({}, 3);
    EXPECT_EQ(empty.current(), std::nullopt);
    // Rating or dropping with nothing queued must simply do nothing.
    empty.rate(Rating::Again);
    empty.drop();
}

}  // namespace
}  // namespace kestrune
