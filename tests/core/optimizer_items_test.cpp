#include "optimizer/items.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::optimizer {
namespace {

Instant at(const char* text) {
    return *parse_utc(text);
}

std::vector<Review> reviews(std::initializer_list<std::pair<int, std::uint32_t>> list) {
    std::vector<Review> out;
    for (const auto& [rating, delta] : list) {
        out.push_back({static_cast<std::uint8_t>(rating), delta});
    }
    return out;
}

TEST(OptimizerItems, PrefixesPerCardInTargetOrderWithSchedulerDays) {
    // Rows out of order. Days are whole 24-hour spans, as the scheduler
    // counts them: 2 hours across midnight is 0 days, 47:59 is 1 day.
    const std::vector<ReviewRow> log = {
        {7, at("2025-01-04 00:59:00"), Rating::Good},
        {3, at("2025-01-02 12:00:00"), Rating::Again},
        {7, at("2025-01-01 23:00:00"), Rating::Hard},
        {9, at("2025-01-02 12:00:00"), Rating::Easy},  // one review: no item
        {3, at("2025-01-10 12:00:00"), Rating::Again},
        {7, at("2025-01-02 01:00:00"), Rating::Good},
        {3, at("2025-01-02 12:00:00"), Rating::Hard},  // same instant: log order
    };
    const auto items = build_items(log);
    ASSERT_EQ(items.size(), 4u);
    // Targets in time order; card 3's two reviews at one instant keep the
    // log's order.
    EXPECT_EQ(items[0].card_id, 7);
    EXPECT_EQ(items[0].reviews, reviews({{2, 0}, {3, 0}}));
    EXPECT_EQ(items[1].card_id, 3);
    EXPECT_EQ(items[1].reviews, reviews({{1, 0}, {2, 0}}));
    EXPECT_EQ(items[2].card_id, 7);
    EXPECT_EQ(items[2].reviews, reviews({{2, 0}, {3, 0}, {3, 1}}));
    EXPECT_EQ(items[3].card_id, 3);
    EXPECT_EQ(items[3].reviews, reviews({{1, 0}, {2, 0}, {1, 8}}));

    EXPECT_EQ(long_term_count(items[2]), 1u);
    EXPECT_EQ(first_long_term_delay(items[3]), 8u);
    EXPECT_TRUE(items[1].recalled());
    EXPECT_FALSE(items[3].recalled());
}

TEST(OptimizerItems, NoItemsWithoutASecondReview) {
    EXPECT_TRUE(build_items({}).empty());
    const std::vector<ReviewRow> log = {{1, at("2025-01-01 09:00:00"), Rating::Good},
                                        {2, at("2025-01-05 09:00:00"), Rating::Again}};
    EXPECT_TRUE(build_items(log).empty());
}

TEST(OptimizerItems, RecencyWeightsRiseFromAQuarterToOne) {
    EXPECT_EQ(recency_weights(1), std::vector<float>{0.25f});
    const auto w = recency_weights(5);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w.front(), 0.25f);
    EXPECT_EQ(w.back(), 1.0f);
    EXPECT_FLOAT_EQ(w[2], 0.25f + 0.75f * 0.125f);
}

}  // namespace
}  // namespace kestrune::optimizer
