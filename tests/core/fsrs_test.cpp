/*
 * Checks the scheduler's arithmetic, first against a file of stored reference values and then at
 * the edges: a card with no state, a second rating on the same day, zero stability, and NaN or
 * infinity. Each test calls next_states with the default weights and inspects the outcomes for the
 * four ratings. The reference test picks an outcome by name and measures its distance from the
 * stored float in ulps.
 */
#include "scheduler/fsrs.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrune::fsrs {
namespace {

// Distance in units in the last place between two finite floats of one sign.
std::int64_t ulps(float a, float b) {
    // Maps the bit pattern to an integer that rises with the float, so neighbouring floats differ
    // by one. Negative floats have bits that run the other way and are mirrored: -0.0 has the bits
    // of the int32 minimum and maps to 0, the same as +0.0.
    auto key = [](float x) {
        const auto bits = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(x));
        return bits < 0 ? std::int64_t{std::numeric_limits<std::int32_t>::min()} - bits : bits;
    };
    // The keys are 64 bits wide because the difference of two 32-bit keys can overflow 32 bits.
    const std::int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

// The reference values are exact floats printed as doubles: converting back
// loses nothing, so agreement is expected to the bit. A few ulps are allowed
// for a different libm's exp/pow/log; that is still far inside 1e-5 relative.
constexpr std::int64_t kMaxUlps = 4;

nlohmann::json load_vectors() {
    std::ifstream in(std::string(KESTRUNE_TEST_DATA) + "/fsrs6-vectors.json");
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. With no file, parse
    // then throws and the test still fails.
    EXPECT_TRUE(in) << "cannot open the reference vectors";
    return nlohmann::json::parse(in);
}

// Returns a reference into n, so n must outlive the result. Text other than the first three names
// falls through to easy.
const ItemState& outcome(const NextStates& n, const std::string& rating) {
    if (rating == "again") return n.again;
    if (rating == "hard") return n.hard;
    if (rating == "good") return n.good;
    return n.easy;
}

TEST(Fsrs, MatchesEveryReferenceVector) {
    const nlohmann::json cases = load_vectors();
    // Guards against a shortened file, which would otherwise pass with fewer checks.
    ASSERT_EQ(cases.size(), 302u);

    int exact = 0, values = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::optional<MemoryState> state;
        // A null state is a card never reviewed; the optional stays empty and next_states takes
        // its first-rating path.
        if (!c["state"].is_null()) {
            state = MemoryState{static_cast<float>(c["state"]["stability"].get<double>()),
                                static_cast<float>(c["state"]["difficulty"].get<double>())};
        }
        const auto t = c["elapsed_days"].get<std::uint32_t>();
        const auto r = static_cast<float>(c["desired_retention"].get<double>());
        const auto got = next_states(default_parameters(), state, r, t);
        ASSERT_TRUE(got.has_value()) << "case " << i << ": " << got.error();

        for (const char* rating : {"again", "hard", "good", "easy"}) {
            const auto& want = c["outcomes"][rating];
            const ItemState& have = outcome(*got, rating);
            const struct {
                const char* name;
                float have;
                float want;
            } fields[] = {
                {"stability", have.memory.stability,
                 static_cast<float>(want["stability"].get<double>())},
                {"difficulty", have.memory.difficulty,
                 static_cast<float>(want["difficulty"].get<double>())},
                {"interval", have.interval, static_cast<float>(want["interval"].get<double>())},
            };
            for (const auto& f : fields) {
                ++values;
                // Counted for the report at the end only; a value that is a few ulps off still
                // passes.
                if (f.have == f.want) ++exact;
                EXPECT_LE(ulps(f.have, f.want), kMaxUlps)
                    << "case " << i << " " << rating << " " << f.name << ": got " << f.have
                    << ", want " << f.want;
                // A second bound, relative to the expected size. It also catches NaN, for which
                // the comparison is false.
                EXPECT_LE(std::fabs(f.have - f.want), 1e-5 * std::fabs(f.want))
                    << "case " << i << " " << rating << " " << f.name;
            }
        }
    }
    // 302 cases by 4 ratings by 3 fields makes 3624 values, so no case was skipped.
    EXPECT_EQ(values, 302 * 4 * 3);
    RecordProperty("bit_exact_values", exact);
    std::cout << exact << " of " << values << " values agree to the bit\n";
}

TEST(Fsrs, FirstRatingStartsFromTheInitialWeights) {
    const auto n = next_states(default_parameters(), std::nullopt, 0.9f, 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->again.memory.stability, 0.212f);
    // For "again" the exponential term is exp(0), so the result is the plain weight and can be
    // compared exactly. The hard and good difficulties go through a real exp and are allowed a few
    // ulps.
    EXPECT_EQ(n->again.memory.difficulty, 6.4133f);
    EXPECT_EQ(n->hard.memory.stability, 1.2931f);
    EXPECT_FLOAT_EQ(n->hard.memory.difficulty, 5.1121707f);
    EXPECT_EQ(n->good.memory.stability, 2.3065f);
    EXPECT_FLOAT_EQ(n->good.memory.difficulty, 2.1181040f);
    EXPECT_EQ(n->easy.memory.stability, 8.2956f);
    EXPECT_EQ(n->easy.memory.difficulty, 1.0f);  // clamped from about -4.77
}

TEST(Fsrs, SameDayHardNeverShrinksStability) {
    // Zero elapsed days selects the same-day path. "Hard" must leave 0.212 exactly as it was,
    // while "again" may still lower it.
    const auto n = next_states(default_parameters(), MemoryState{0.212f, 6.4133f}, 0.9f, 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->hard.memory.stability, 0.212f);
    EXPECT_LT(n->again.memory.stability, 0.212f);
}

TEST(Fsrs, ZeroStabilityIsStillAState) {
    // Clamped up to the floor and treated as a reviewed card, not a new one.
    const auto n = next_states(default_parameters(), MemoryState{0.0f, 0.0f}, 0.9f, 1);
    ASSERT_TRUE(n);
    // 2.3065 is what a first "good" gives, so getting it here would mean the zero state was taken
    // for no state.
    EXPECT_NE(n->good.memory.stability, 2.3065f);
    EXPECT_GE(n->again.memory.stability, 0.001f);
    EXPECT_GE(n->again.memory.difficulty, 1.0f);
}

TEST(Fsrs, NonFiniteStateFailsWithInvalidInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Puts NaN in each field in turn, and tries both a same-day review and one after four days,
    // since the two use different formulas.
    for (const MemoryState bad : {MemoryState{nan, 5.0f}, MemoryState{3.0f, nan}}) {
        for (std::uint32_t t : {0u, 4u}) {
            const auto n = next_states(default_parameters(), bad, 0.9f, t);
            ASSERT_FALSE(n) << "t=" << t;
            EXPECT_EQ(n.error(), "InvalidInput");
        }
    }
    // An infinite stability is clamped to the cap and succeeds.
    const auto capped = next_states(default_parameters(), MemoryState{inf, 5.0f}, 0.9f, 4);
    ASSERT_TRUE(capped);
    EXPECT_LE(capped->easy.memory.stability, 36500.0f);
}

}  // namespace
}  // namespace kestrune::fsrs
