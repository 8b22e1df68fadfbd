// FSRS-6 "next states" in single precision.
//
// Every formula is written out one operation at a time, in the order the
// reference implementation evaluates it, and only with float arithmetic and
// the float overloads of exp/pow/log. Reordering a product, widening to
// double or letting the compiler fuse a multiply-add (the build passes
// -ffp-contract=off) moves the last bits and breaks agreement with the
// reference vectors.
#include "scheduler/fsrs.hpp"

#include <cmath>

namespace kestrune::fsrs {

// NaN fails both comparisons and comes back unchanged, which lets next_states detect it after
// clamping. An infinity, in contrast, becomes one of the bounds.
float clamp(float x, float lo, float hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// Fixes the curve so that recall is 0.9 when the elapsed time equals the stability. w[20] must be
// positive, making decay_ negative. With the default 0.1542, factor_ is about 0.98.
Model::Model(const Parameters& w) : w_(w) {
    decay_ = -w_[20];
    const float ln_09 = std::log(0.9f);
    factor_ = std::exp(ln_09 / decay_) - 1.0f;
}

// t and s are in the same unit, and s must not be zero; step() clamps it first. At t = 0 the
// result is 1.
float Model::retrievability(float t, float s) const {
    const float x = t / s;
    const float y = x * factor_;
    return std::pow(y + 1.0f, decay_);
}

// The same curve in double precision. next_states does not use it, so its last bits need not agree
// with Model::retrievability.
double forgetting_curve(const Parameters& w, double t, double s) {
    const double decay = -static_cast<double>(w[20]);
    const double factor = std::pow(0.9, 1.0 / decay) - 1.0;
    return std::pow(1.0 + factor * t / s, decay);
}

// The inverse of retrievability, solved for time. For r = 0.9 the power term equals factor_, so
// the interval is s itself, apart from rounding. The result is neither rounded to whole days nor
// limited.
float Model::interval(float s, float r) const {
    const float inv_decay = 1.0f / decay_;
    const float scale = s / factor_;
    return scale * (std::pow(r, inv_decay) - 1.0f);
}

// Grades run from 1 (again) to 4 (easy) and map to w[0] to w[3]; any other grade would read the
// wrong weight.
float Model::init_stability(int g) const {
    return w_[g - 1];
}

// Deliberately left unclamped, because reverted_difficulty needs the raw value: with the default
// weights, grade 4 gives about -4.77. step() clamps it for a new card.
float Model::init_difficulty(int g) const {
    const float e = std::exp(w_[5] * static_cast<float>(g - 1));
    return w_[4] - e + 1.0f;
}

// Grade 3 leaves the damped value at d, lower grades raise it and grade 4 lowers it. The step
// shrinks as d nears 10, and the result is then drawn slightly towards the initial difficulty of
// grade 4. With the defaults, d = 5 and grade 1 give about 8.35 damped and 8.34 after the pull.
float Model::reverted_difficulty(float d, int g) const {
    const float delta = -w_[6] * static_cast<float>(g - 3);
    const float damped = d + (10.0f - d) * delta / 9.0f;
    return w_[7] * (init_difficulty(4) - damped) + damped;
}

float Model::next_difficulty(float d, int g) const {
    return clamp(reverted_difficulty(d, g), kDifficultyMin, kDifficultyMax);
}

float Model::stability_after_success(float s, float d, float r, int g) const {
    const float hard_penalty = g == 2 ? w_[15] : 1.0f;
    const float easy_bonus = g == 4 ? w_[16] : 1.0f;
    float p = std::exp(w_[8]);
    p = p * (11.0f - d);
    p = p * std::pow(s, -w_[9]);
    // This factor is 0 when r is 1, so a review with full recall leaves stability unchanged; the
    // lower the recall, the larger the gain.
    p = p * (std::exp((1.0f - r) * w_[10]) - 1.0f);
    p = p * hard_penalty;
    p = p * easy_bonus;
    return s * (p + 1.0f);
}

float Model::lapse_stability(float s, float d, float r) const {
    float f = w_[11];
    f = f * std::pow(d, -w_[12]);
    f = f * (std::pow(s + 1.0f, w_[13]) - 1.0f);
    f = f * std::exp((1.0f - r) * w_[14]);
    return f;
}

// Upper limit for stability after a lapse on a later day. With the default weights, s = 10 gives
// about 9.52.
float Model::lapse_ceiling(float s) const {
    return s / std::exp(w_[17] * w_[18]);
}

float Model::stability_after_failure(float s, float d, float r) const {
    return std::fmin(lapse_stability(s, d, r), lapse_ceiling(s));
}

float Model::same_day_increase(float s, int g) const {
    return std::exp(w_[17] * (static_cast<float>(g - 3) + w_[18])) * std::pow(s, -w_[19]);
}

float Model::stability_same_day(float s, int g) const {
    const float inc = same_day_increase(s, g);
    // A same-day lapse may shrink stability; any other rating never does.
    return g == 1 ? s * inc : s * std::fmax(inc, 1.0f);
}

const Parameters& default_parameters() {
    static const Parameters w = {0.212f,  1.2931f, 2.3065f, 8.2956f, 6.4133f, 0.8334f, 3.0194f,
                                 0.001f,  1.8722f, 0.1666f, 0.796f,  1.4835f, 0.0614f, 0.2629f,
                                 1.6483f, 0.6014f, 1.8729f, 0.5425f, 0.0912f, 0.0658f, 0.1542f};
    return w;
}

std::expected<NextStates, std::string> next_states(const Parameters& w,
                                                   std::optional<MemoryState> state,
                                                   float desired_retention,
                                                   std::uint32_t elapsed_days) {
    const Model model(w);

    NextStates out;
    // Listed in grade order, so that slot g - 1 belongs to grade g.
    ItemState* slots[] = {&out.again, &out.hard, &out.good, &out.easy};
    for (int g = 1; g <= 4; ++g) {
        const MemoryState next = model.step(state, elapsed_days, g);
        // Any grade that is not finite rejects the whole result, so callers never receive a partly
        // filled set.
        if (!std::isfinite(next.stability) || !std::isfinite(next.difficulty)) {
            return std::unexpected(std::string("InvalidInput"));
        }
        slots[g - 1]->memory = next;
        slots[g - 1]->interval = model.interval(next.stability, desired_retention);
    }
    return out;
}

// The new stability is computed from the difficulty before this rating, not the updated one. The t
// == 0 test must come before the grade test, so that a lapse on the same day uses the same-day
// formula and not the lapse formula. Without a state, t is ignored.
MemoryState Model::step(std::optional<MemoryState> state, std::uint32_t t, int g) const {
    if (!state) {
        return {clamp(init_stability(g), kStabilityMin, kStabilityMax),
                clamp(init_difficulty(g), kDifficultyMin, kDifficultyMax)};
    }
    // A stored stability of 0 is still a state here, not a new card.
    const float s = clamp(state->stability, kStabilityMin, kStabilityMax);
    const float d = clamp(state->difficulty, kDifficultyMin, kDifficultyMax);
    const float r = retrievability(static_cast<float>(t), s);
    float s_next;
    if (t == 0) {
        s_next = stability_same_day(s, g);
    } else if (g == 1) {
        s_next = stability_after_failure(s, d, r);
    } else {
        s_next = stability_after_success(s, d, r, g);
    }
    return {clamp(s_next, kStabilityMin, kStabilityMax), next_difficulty(d, g)};
}

}  // namespace kestrune::fsrs
