// The optimizer against the reference data set: a simulated learner's
// review log with the reference fit, its intermediate check values and the
// reference scores of three parameter vectors.
#include "optimizer/optimizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "optimizer/gradient.hpp"
#include "optimizer/outliers.hpp"
#include "optimizer/pretraining.hpp"
#include "optimizer/shuffle.hpp"

namespace kestrune::optimizer {
namespace {

// The parsed JSON is kept beside the log and items built from it because it also holds the
// expected counts, parameters and scores.
struct DataSet {
    nlohmann::json json;
    std::vector<ReviewRow> log;
    std::vector<TrainingItem> items;
};

fsrs::Parameters parameters(const nlohmann::json& values) {
    fsrs::Parameters w{};
    for (std::size_t i = 0; i < 21; ++i) w[i] = static_cast<float>(values[i].get<double>());
    return w;
}

// Reviews at 09:00 UTC on the given day counted from 2025-01-01.
DataSet load(const std::string& name) {
    DataSet d;
    std::ifstream in(std::string(KESTRUNE_TEST_DATA) + "/fsrs6-optimizer-" + name + ".json");
    d.json = nlohmann::json::parse(in);
    const auto origin = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
    for (const auto& row : d.json["log"]) {
        // With the hour fixed, two reviews of a card on one day fall at the same instant, so their
        // order in the file decides which comes first, and the gap between them is 0 days.
        const Instant at =
            origin + std::chrono::days{row["day"].get<int>()} + std::chrono::hours{9};
        d.log.push_back({row["card"].get<std::int64_t>(), at,
                         Rating(static_cast<Rating::Value>(row["rating"].get<int>()))});
    }
    d.items = build_items(d.log);
    return d;
}

const DataSet& small() {
    static const DataSet data = load("small");
    return data;
}

const DataSet& data_set(const std::string& name) {
    static const DataSet medium = load("medium");
    return name == "small" ? small() : medium;
}

// The absolute term keeps the margin above zero where the wanted value is 0, as for w17 to w19
// with short_term off. Elsewhere the relative part dominates: for 7.86 and 1e-5 it is about
// 7.9e-5.
void expect_parameters(const fsrs::Parameters& got, const std::vector<double>& want,
                       double relative) {
    ASSERT_EQ(want.size(), 21u);
    for (std::size_t i = 0; i < 21; ++i) {
        EXPECT_NEAR(got[i], want[i], relative * std::abs(want[i]) + 1e-9) << "w" << i;
    }
}

// Fills the positions after head from the default parameters: four values leave w4 to w20 at their
// defaults, and an empty head gives the whole default vector.
std::vector<double> with_defaults(std::vector<double> head) {
    const auto& d = fsrs::default_parameters();
    for (std::size_t i = head.size(); i < 21; ++i) head.push_back(d[i]);
    return head;
}

TEST(OptimizerShuffle, ReproducesTheReferenceStream) {
    ChaCha12 rng(2023);
    EXPECT_EQ(rng.next_u32(), 735633102u);
    EXPECT_EQ(rng.next_u32(), 1016027681u);
    EXPECT_EQ(rng.next_u32(), 3247234690u);
    EXPECT_EQ(rng.next_u32(), 1683510550u);

    // A fresh generator with the same seed runs on through all five shuffles. The list is reset to
    // 0, 1, 2, 3 before each one, so the orders differ only because the stream has moved on.
    ChaCha12 epochs(2023);
    const std::vector<std::vector<std::size_t>> want = {
        {0, 3, 1, 2}, {1, 2, 3, 0}, {1, 0, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}};
    for (const auto& order : want) {
        std::vector<std::size_t> got = {0, 1, 2, 3};
        shuffle(got, epochs);
        EXPECT_EQ(got, order);
    }
}

TEST(OptimizerGradient, MatchesTheReferenceBatchWithSameDayReviews) {
    // rating:days pairs; the last is the target (3 = recalled, 1 = not).
    auto item = [](std::initializer_list<std::pair<int, std::uint32_t>> list) {
        TrainingItem out;
        for (const auto& [g, t] : list) out.reviews.push_back({static_cast<std::uint8_t>(g), t});
        return out;
    };
    const std::vector<TrainingItem> batch = {
        item({{1, 0}, {3, 0}, {1, 0}, {4, 0}, {3, 1}, {2, 3}, {3, 4}}),
        item({{2, 0}, {4, 0}, {4, 0}, {3, 1}, {1, 3}, {3, 6}, {3, 11}}),
        item({{3, 0}, {2, 0}, {4, 0}, {3, 1}, {3, 3}, {3, 6}, {3, 12}}),
        item({{4, 0}, {4, 0}, {3, 1}, {3, 3}, {3, 5}, {4, 12}, {1, 23}})};
    const ItemLoss loss(fsrs::default_parameters());
    Gradient gradient{};
    double total = 0.0;
    // The same gradient is handed to each call without being cleared, so what is compared below is
    // the sum over the four items, like total.
    for (const auto& i : batch) total += loss.loss_and_gradient(i, 1.0f, gradient);
    EXPECT_NEAR(total, 4.04660264, 1e-7);

    // From an autodiff model in float: agreement to about 1e-3 relative.
    const Gradient want = {-0.0957,  -0.00516, -0.00122, 0.00746, 0.0365,  -0.0821, 0.0594,
                           -2.147,   0.576,    -2.875,   0.715,   -0.0290, 0.00992, -0.219,
                           -0.00178, -0.0894,  0.299,    0.0681,  -0.0116, -0.254,  0.277};
    // The reference figures have three or four digits, so the margin must also cover their
    // rounding. The 1e-5 matters for the small ones: for -0.00122 the relative part is only
    // 6.1e-6.
    for (std::size_t i = 0; i < 21; ++i) {
        EXPECT_NEAR(gradient[i], want[i], 5e-3 * std::abs(want[i]) + 1e-5) << "w" << i;
    }
}

TEST(OptimizerPretraining, MatchesTheReferenceStabilities) {
    const auto& items = small().items;
    ASSERT_EQ(items.size(), 1847u);
    const OutlierSplit split = filter_outliers(items);
    EXPECT_TRUE(split.removed.empty());
    ASSERT_EQ(split.kept_first_reviews.size(), 300u);
    std::size_t recalled = 0;
    for (const auto& item : items) recalled += item.recalled();
    // The share of recalled targets, 1651 of 1847, is an input to pretrain. Checking it first
    // keeps a wrong recall from showing up only as wrong stabilities.
    const float recall = static_cast<float>(recalled) / static_cast<float>(items.size());
    EXPECT_FLOAT_EQ(recall, 0.89388198f);

    const auto got = pretrain(items, split.kept_first_reviews, recall);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->counts, (std::array<std::size_t, 4>{79, 26, 162, 33}));
    // Compared without a margin, so even a change in the order of float operations can fail this
    // test.
    EXPECT_EQ(got->stability,
              (std::array<float, 4>{0.177618399f, 0.841303468f, 3.68336201f, 7.86202717f}));
}

TEST(OptimizerPretraining, FillsARatingWithTooLittleData) {
    // Only the first ten cards first rated "hard": that rating falls below
    // twenty items and is filled from its neighbours.
    std::vector<TrainingItem> items;
    std::set<std::int64_t> hard_cards;
    for (const auto& item : small().items) {
        if (item.first_rating() == 2) {
            // A hard card already let in keeps its later items too; once ten are in, items of
            // further hard cards are dropped. That removes 1847 - 1715 = 132 items.
            if (!hard_cards.contains(item.card_id) && hard_cards.size() == 10) continue;
            hard_cards.insert(item.card_id);
        }
        items.push_back(item);
    }
    ASSERT_EQ(items.size(), 1715u);
    // Zero epochs leaves w0 to w3 as pretraining set them, so the filled value can be read
    // straight from the result.
    const auto fit = compute_parameters(items, {.epochs = 0});
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->parameters[0], 0.177561238f);
    // The filled value lies between its neighbours, 0.178 and 3.68; with all the hard cards
    // present the fit gives 0.841303468.
    EXPECT_EQ(fit->parameters[1], 1.06228364f);
    EXPECT_EQ(fit->parameters[2], 3.68226266f);
    EXPECT_EQ(fit->parameters[3], 7.85112858f);
}

// One fit on all or part of the small set. The name becomes part of the test name, so it must be
// unique and use only letters, digits and underscores.
struct FitCase {
    const char* name;
    std::size_t first_items;  // 0: all
    bool two_review_items_only;
    TrainingOptions options;
    FitStatus status;
    std::vector<double> want;
};

class OptimizerFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(OptimizerFit, MatchesTheReferenceCheckValues) {
    const FitCase& c = GetParam();
    std::vector<TrainingItem> items;
    for (const auto& item : small().items) {
        if (c.two_review_items_only && item.reviews.size() != 2) continue;
        items.push_back(item);
    }
    // The cut comes after the filter, so first_items counts items that passed it, and it keeps
    // those with the earliest targets. It must not exceed the number left, since resize would then
    // add empty items.
    if (c.first_items > 0) items.resize(c.first_items);
    const auto fit = compute_parameters(items, c.options);
    ASSERT_TRUE(fit.has_value()) << fit.error().display();
    EXPECT_EQ(fit->status, c.status);
    // The reference computes its derivatives in a slightly different order;
    // a few float steps of drift over the epochs remain.
    expect_parameters(fit->parameters, c.want, 1e-5);
}

// The rows separate the stages. ZeroEpochs returns the pretrained w0 to w3 with defaults for the
// rest; OneEpoch and Default train further and move w0 to w3 as well. ShortTermOff trains but
// leaves w0 to w3 as pretrained and sets w17 to w19 to 0. TwoReviewItemsOnly stops after
// pretraining, so w17 to w19 stay at their defaults although short_term is off. The last two rows
// bracket the data needed: 63 items return the plain defaults, while 100 are enough to pretrain
// but not to train.
INSTANTIATE_TEST_SUITE_P(
    Small, OptimizerFit,
    ::testing::Values(
        FitCase{"ZeroEpochs",
                0,
                false,
                {.epochs = 0},
                FitStatus::Trained,
                with_defaults({0.177618399, 0.841303468, 3.68336201, 7.86202717})},
        FitCase{"OneEpoch",
                0,
                false,
                {.epochs = 1},
                FitStatus::Trained,
                {0.119057775,  0.924592495,  3.76160002, 7.79249907,  6.38479805,  0.828935683,
                 2.9911015,    0.0400618948, 1.95612574, 0.167175546, 0.880367756, 1.48028886,
                 0.0613882132, 0.259113163,  1.58428836, 0.547954559, 1.87442791,  0.542500019,
                 0.0912000015, 0.0658000037, 0.190611139}},
        FitCase{
            "Default", 0, false, {}, FitStatus::Trained, {0.147034809,  0.9559443,    3.92798066,
                                                          7.73026466,   6.45623255,   0.708249092,
                                                          3.16006947,   0.0726287588, 1.87276721,
                                                          0.239114106,  0.798674881,  1.41150975,
                                                          0.091155827,  0.178774953,  1.54711068,
                                                          0.527615845,  1.83607042,   0.542500019,
                                                          0.0912000015, 0.0658000037, 0.100000001}},
        FitCase{"ShortTermOff",
                0,
                false,
                {.short_term = false},
                FitStatus::Trained,
                {0.177618399,  0.841303468, 3.68336201,  7.86202717,
                 6.46533489,   0.708025396, 3.16456819,  0.0718353987,
                 1.86876941,   0.233057678, 0.794137657, 1.40961277,
                 0.0893567652, 0.177418679, 1.54023135,  0.52516216,
                 1.83379757,   0,           0,           0,
                 0.100000001}},
        FitCase{"TwoReviewItemsOnly",
                0,
                true,
                {.short_term = false},
                FitStatus::Pretrained,
                with_defaults({0.17722708, 0.833844066, 3.67583752, 7.78788519})},
        FitCase{"First63Items", 63, false, {}, FitStatus::TooLittleData, with_defaults({})},
        FitCase{"First100Items",
                100,
                false,
                {},
                FitStatus::Pretrained,
                with_defaults({0.433749229, 2.64566565, 4.71906853, 16.9726887})}),
    [](const auto& info) { return std::string(info.param.name); });

class OptimizerDataSet : public ::testing::TestWithParam<std::string> {};

TEST_P(OptimizerDataSet, MetricsMatchTheReferenceEvaluation) {
    const DataSet& data = data_set(GetParam());
    // Each name is a key twice in the JSON: at the top level for the 21 parameters, and under
    // metrics for the scores expected of them. Nothing is fitted here, so a failure points away
    // from training.
    for (const char* set : {"defaults", "truth", "fitted"}) {
        const auto got = evaluate(parameters(data.json[set]), data.items);
        ASSERT_TRUE(got.has_value()) << set;
        const double log_loss = data.json["metrics"][set]["logLoss"].get<double>();
        const double rmse = data.json["metrics"][set]["rmseBins"].get<double>();
        EXPECT_NEAR(got->log_loss, log_loss, 1e-4 * log_loss) << set;
        EXPECT_NEAR(got->rmse_bins, rmse, 1e-4 * rmse) << set;
    }
}

TEST_P(OptimizerDataSet, FitsTheLogWithinTheTargets) {
    const DataSet& data = data_set(GetParam());
    const auto result = optimize(data.log, fsrs::default_parameters());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->status, FitStatus::Trained);
    EXPECT_EQ(result->reviews, data.json["reviews"].get<std::size_t>());
    EXPECT_EQ(result->items, data.json["items"].get<std::size_t>());
    ASSERT_TRUE(result->current && result->fitted);
    const auto& reference = data.json["metrics"];
    const double default_loss = reference["defaults"]["logLoss"].get<double>();
    // The current score belongs to the parameters passed in, here the defaults, hence the
    // comparison with the reference scores of the defaults.
    EXPECT_NEAR(result->current->log_loss, default_loss, 1e-4 * default_loss);
    // Bounded on one side only: a fit better than the reference passes, and a worse one may exceed
    // it by 1 percent in log loss and 10 percent in RMSE.
    EXPECT_LE(result->fitted->log_loss, 1.01 * reference["fitted"]["logLoss"].get<double>());
    EXPECT_LE(result->fitted->rmse_bins, 1.10 * reference["fitted"]["rmseBins"].get<double>());
}

INSTANTIATE_TEST_SUITE_P(Reference, OptimizerDataSet, ::testing::Values("small", "medium"),
                         [](const auto& info) { return info.param; });

TEST(Optimize, SameLogInAnyOrderGivesTheSameBits) {
    std::vector<ReviewRow> reversed(small().log.rbegin(), small().log.rend());
    std::vector<double> fractions;
    const auto a = optimize(small().log, fsrs::default_parameters());
    // Only this run has a progress callback, so equal results also show that reporting progress
    // does not alter the fit.
    const auto b =
        optimize(reversed, fsrs::default_parameters(), [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(a.has_value() && b.has_value());
    // memcmp asks for identical bits, which is stricter than ==: 0.0 and -0.0 would differ.
    EXPECT_EQ(std::memcmp(a->parameters.data(), b->parameters.data(), sizeof a->parameters), 0);
    EXPECT_EQ(a->fitted->log_loss, b->fitted->log_loss);
    EXPECT_EQ(a->fitted->rmse_bins, b->fitted->rmse_bins);

    ASSERT_FALSE(fractions.empty());
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST(Optimize, TooLittleDataKeepsTheDefaults) {
    const Instant day0 = *parse_utc("2025-03-01 08:00:00");
    std::vector<ReviewRow> log;
    // Five cards with two reviews each give ten rows and five items, as a card's first review has
    // no item of its own. Hence the rows.size() / 2 below, which also holds for the empty log.
    for (std::int64_t card = 0; card < 5; ++card) {
        log.push_back({card, day0, Rating::Good});
        log.push_back({card, day0 + std::chrono::days{3}, Rating::Good});
    }
    for (const auto& rows : {std::vector<ReviewRow>{}, log}) {
        const auto result = optimize(rows, fsrs::default_parameters());
        // Too little data is a status on a successful result, not an error, so the caller still
        // gets a full parameter vector.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, FitStatus::TooLittleData);
        EXPECT_EQ(result->parameters, fsrs::default_parameters());
        EXPECT_EQ(result->items, rows.size() / 2);
    }
}

TEST(Optimize, SameDayTargetsAreNotLearnedFrom) {
    // A second review an hour after the first predicts certain recall and
    // is left out as a target; it still shapes the later item's history.
    const Instant day0 = *parse_utc("2025-03-01 08:00:00");
    const std::vector<ReviewRow> log = {{1, day0, Rating::Again},
                                        {1, day0 + std::chrono::hours{1}, Rating::Good},
                                        {1, day0 + std::chrono::days{2}, Rating::Good}};
    const auto result = optimize(log, fsrs::default_parameters());
    ASSERT_TRUE(result.has_value());
    // The log has two possible targets, with day gaps {0, 0} and {0, 0, 1}: from 09:00 to 08:00
    // two days later is 47 hours, one whole day. Only the second is counted as an item, while the
    // review count covers all three rows.
    EXPECT_EQ(result->items, 1u);
    EXPECT_EQ(result->reviews, 3u);
    EXPECT_EQ(result->status, FitStatus::TooLittleData);
}

}  // namespace
}  // namespace kestrune::optimizer
