// The FSRS-6 memory model ("next states"), in single precision, evaluated in
// the reference implementation's order so results agree bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kestrune::fsrs {

struct MemoryState {
    float stability = 0.0f;
    float difficulty = 0.0f;
};

struct ItemState {
    MemoryState memory;
    float interval = 0.0f;
};

struct NextStates {
    ItemState again, hard, good, easy;
};

// w0..w20: the number of the model's parameters, here and wherever they are
// stored, fitted or differentiated.
inline constexpr std::size_t kParameterCount = 21;
using Parameters = std::array<float, kParameterCount>;

const Parameters& default_parameters();

inline constexpr float kStabilityMin = 0.001f;
inline constexpr float kStabilityMax = 36500.0f;
inline constexpr float kDifficultyMin = 1.0f;
inline constexpr float kDifficultyMax = 10.0f;

// A NaN stays NaN (both comparisons are false); infinities go to the bound.
float clamp(float x, float lo, float hi);

// The formulas for one parameter vector, each one operation at a time in the
// reference's float order. Scheduling and parameter fitting both evaluate
// the model through this class, so they cannot drift apart. Ratings g are
// 1..4; s, d are a clamped state, r a retrievability, t elapsed days.
class Model {
public:
    explicit Model(const Parameters& w);

    float decay() const { return decay_; }
    float factor() const { return factor_; }

    float retrievability(float t, float s) const;
    float interval(float s, float r) const;
    float init_stability(int g) const;
    // Unclamped; mean reversion needs D0(easy) below 1.
    float init_difficulty(int g) const;
    // The damped, mean-reverted difficulty before its clamp.
    float reverted_difficulty(float d, int g) const;
    float next_difficulty(float d, int g) const;
    float stability_after_success(float s, float d, float r, int g) const;
    // The two candidates of a lapse; the smaller one is the outcome.
    float lapse_stability(float s, float d, float r) const;
    float lapse_ceiling(float s) const;
    float stability_after_failure(float s, float d, float r) const;
    // The same-day growth factor before its floor.
    float same_day_increase(float s, int g) const;
    float stability_same_day(float s, int g) const;

    // One rating from a state (none: a first review, t ignored) after t
    // whole days; a given state is clamped first.
    MemoryState step(std::optional<MemoryState> state, std::uint32_t t, int g) const;

private:
    Parameters w_;
    float decay_;
    float factor_;
};

// FSRS-6's forgetting curve: the probability of recall `t` days (fractional)
// after a review that left stability `s`, under parameters `w`:
// (1 + factor * t / s)^(-w20) with factor = 0.9^(-1/w20) - 1. In double
// precision, for what is shown; scheduling evaluates Model in float.
double forgetting_curve(const Parameters& w, double t, double s);

// Fails with the model's error name ("InvalidInput") when any resulting
// stability or difficulty is not finite.
std::expected<NextStates, std::string> next_states(const Parameters& w,
                                                   std::optional<MemoryState> state,
                                                   float desired_retention,
                                                   std::uint32_t elapsed_days);

}  // namespace kestrune::fsrs
