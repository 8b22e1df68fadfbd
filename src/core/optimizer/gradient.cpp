// Forward-mode differentiation: beside the float state (S, D) each step
// carries dS/dw and dD/dw in double. At a clamp the derivative passes when
// the unclamped value lies inside the closed range and is 0 outside; where
// a minimum or a floor picks one branch, only that branch is
// differentiated.
#include "optimizer/gradient.hpp"

#include <cmath>

namespace kestrune::optimizer {

namespace {

using fsrs::clamp;
using fsrs::kDifficultyMax;
using fsrs::kDifficultyMin;
using fsrs::kStabilityMax;
using fsrs::kStabilityMin;

// The limits keep both logarithms in cross_entropy finite. The upper one rounds to about
// 0.99999988, the second float below 1, so 1 - q stays above zero.
constexpr float kProbabilityMin = 1e-7f;
constexpr float kProbabilityMax = 1.0f - 1e-7f;

// Both ends count as inside. NaN compares false and so counts as outside, which gives a zero
// derivative.
bool inside(float x, float lo, float hi) {
    return x >= lo && x <= hi;
}

// Replays the history without the target: of three reviews, the first sets the state, the second
// steps it, and the third supplies only its delay. Needs at least one review. The bound is written
// j + 1 < size so that no unsigned subtraction can wrap.
float forward(const fsrs::Model& model, const TrainingItem& item, fsrs::MemoryState& state) {
    const auto& reviews = item.reviews;
    state = model.step(std::nullopt, 0, reviews[0].rating);
    for (std::size_t j = 1; j + 1 < reviews.size(); ++j) {
        state = model.step(state, reviews[j].delta_t, reviews[j].rating);
    }
    return model.retrievability(static_cast<float>(item.target().delta_t), state.stability);
}

float cross_entropy(float p, bool recalled, float weight) {
    const float y = recalled ? 1.0f : 0.0f;
    const float q = clamp(p, kProbabilityMin, kProbabilityMax);
    return -(y * std::log(q) + (1.0f - y) * std::log(1.0f - q)) * weight;
}

// Partial derivatives of R = (t/S * factor + 1)^decay with decay = -w20.
struct CurvePartials {
    double ds = 0.0;
    double dw20 = 0.0;
};

}  // namespace

// Caches the terms that depend on the parameters alone. The factor solves (factor + 1)^decay =
// 0.9, so R is 0.9 when t equals S. It therefore changes with w20 as well, and its derivative by
// decay is kept for the curve partials. w20 must not be zero, since decay is a divisor.
ItemLoss::ItemLoss(const fsrs::Parameters& w) : model_(w) {
    for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) w_[i] = static_cast<double>(w[i]);
    decay_ = -w_[20];
    const double ln_09 = std::log(0.9);
    const double e = std::exp(ln_09 / decay_);
    factor_ = e - 1.0;
    dfactor_ddecay_ = e * (-ln_09 / (decay_ * decay_));
    exp_w8_ = std::exp(w_[8]);
    exp_3w5_ = std::exp(3.0 * w_[5]);
}

float ItemLoss::predict(const TrainingItem& item) const {
    fsrs::MemoryState state;
    return forward(model_, item, state);
}

float ItemLoss::loss(const TrainingItem& item, float weight) const {
    return cross_entropy(predict(item), item.recalled(), weight);
}

// gs and gd hold dS/dw and dD/dw for the current state and are advanced beside s and d. The steps
// must match those in forward, or the gradient would belong to a different prediction than the
// loss.
float ItemLoss::loss_and_gradient(const TrainingItem& item, float weight,
                                  Gradient& gradient) const {
    const fsrs::Model& model = model_;
    const double* w = w_.data();
    const auto curve = [&](double t, double s, double r) {
        CurvePartials p;
        // With no time passed R is 1 whatever S and w20 are, so both partials stay zero.
        if (t == 0.0) return p;
        const double u = t / s * factor_ + 1.0;
        // Chain rule through u: dR/du is R * decay / u, and du/dS is -t * factor / S^2.
        p.ds = r * (decay_ / u) * (-t * factor_ / (s * s));
        // w20 acts twice, as the exponent and through the factor, hence two terms. The leading
        // minus comes from decay = -w20.
        p.dw20 = -(r * (std::log(u) + (decay_ / u) * (t / s) * dfactor_ddecay_));
        return p;
    };
    const auto& reviews = item.reviews;

    // The first rating sets the state directly from w[g-1], w4 and w5.
    const int g0 = reviews[0].rating;
    Gradient gs{}, gd{};
    float s = clamp(model.init_stability(g0), kStabilityMin, kStabilityMax);
    // Rating 3, for example, starts from w[2], so only gs[2] becomes 1.
    if (inside(model.init_stability(g0), kStabilityMin, kStabilityMax)) gs[g0 - 1] = 1.0;
    const float d0 = model.init_difficulty(g0);
    float d = clamp(d0, kDifficultyMin, kDifficultyMax);
    if (inside(d0, kDifficultyMin, kDifficultyMax)) {
        gd[4] = 1.0;
        gd[5] = -(g0 - 1) * std::exp(w[5] * (g0 - 1));
    }

    for (std::size_t j = 1; j + 1 < reviews.size(); ++j) {
        const int g = reviews[j].rating;
        const std::uint32_t t = reviews[j].delta_t;
        const float r = model.retrievability(static_cast<float>(t), s);
        const double S = s, D = d, R = r;
        const CurvePartials dr = curve(static_cast<double>(t), S, R);

        // S' as a function of S, D, R and the parameters.
        float s_raw;
        // Partials of S' that treat S, D and R as independent inputs; local holds the direct
        // effect of each parameter. That R itself depends on S and w20 is added after the
        // branches.
        double ds_ds = 0.0, ds_dd = 0.0, ds_dr = 0.0;
        Gradient local{};
        if (t == 0) {
            const float inc = model.same_day_increase(s, g);
            s_raw = model.stability_same_day(s, g);
            // For ratings above 1 an increase below 1 is not applied: S' is then S itself, with
            // slope 1 and no parameter effect.
            if (g == 1 || !(inc < 1.0f)) {
                const double I = inc;
                ds_ds = I * (1.0 - w[19]);
                local[17] = S * I * ((g - 3) + w[18]);
                local[18] = S * I * w[17];
                local[19] = -S * I * std::log(S);
            } else {
                ds_ds = 1.0;
            }
        } else if (g == 1) {
            const float raw = model.lapse_stability(s, d, r);
            const float ceiling = model.lapse_ceiling(s);
            s_raw = std::fmin(raw, ceiling);
            // The ceiling is proportional to S and does not involve D or R, so those partials stay
            // zero. On a tie the raw formula is differentiated.
            if (ceiling < raw) {
                const double F = ceiling;
                ds_ds = F / S;
                local[17] = -w[18] * F;
                local[18] = -w[17] * F;
            } else {
                const double a = std::pow(D, -w[12]);
                // The full power is kept beside b because the derivatives by S and w13 need it
                // without the 1 subtracted.
                const double bp = std::pow(S + 1.0, w[13]);
                const double b = bp - 1.0;
                const double c = std::exp((1.0 - R) * w[14]);
                const double value = w[11] * a * b * c;
                local[11] = a * b * c;
                local[12] = -value * std::log(D);
                local[13] = w[11] * a * c * bp * std::log(S + 1.0);
                local[14] = value * (1.0 - R);
                ds_dd = -value * w[12] / D;
                ds_ds = w[11] * a * c * w[13] * bp / (S + 1.0);
                ds_dr = -value * w[14];
            }
        } else {
            s_raw = model.stability_after_success(s, d, r, g);
            // The factors are 1 unless the rating selects them. The derivative by w15 or w16 is
            // the product of the remaining factors, so each leaves out its own.
            const double hard = g == 2 ? w[15] : 1.0;
            const double easy = g == 4 ? w[16] : 1.0;
            const double a = exp_w8_;
            const double b = 11.0 - D;
            const double c = std::pow(S, -w[9]);
            const double ex = std::exp((1.0 - R) * w[10]);
            const double e = ex - 1.0;
            const double p = a * b * c * e * hard * easy;
            local[8] = S * p;
            local[9] = -S * p * std::log(S);
            local[10] = S * a * b * c * hard * easy * ex * (1.0 - R);
            if (g == 2) local[15] = S * a * b * c * e * easy;
            if (g == 4) local[16] = S * a * b * c * e * hard;
            ds_dd = -S * a * c * e * hard * easy;
            // S' is S * (p + 1) and p contains S^-w9, so the product rule adds -w9 * p.
            ds_ds = (p + 1.0) - w[9] * p;
            ds_dr = -S * a * b * c * hard * easy * ex * w[10];
        }
        // Folds the dependence of R on S and w20 into the totals. It must follow the branches,
        // which set ds_dr.
        ds_ds += ds_dr * dr.ds;
        local[20] += ds_dr * dr.dw20;

        const float d_raw = model.reverted_difficulty(d, g);
        Gradient ns{}, nd{};
        // Outside the range the new derivatives stay zero, which also cuts off the influence of
        // all earlier reviews through S.
        if (inside(s_raw, kStabilityMin, kStabilityMax)) {
            for (std::size_t i = 0; i < fsrs::kParameterCount; ++i)
                ns[i] = ds_ds * gs[i] + ds_dd * gd[i] + local[i];
        }
        if (inside(d_raw, kDifficultyMin, kDifficultyMax)) {
            const double delta = -w[6] * (g - 3);
            // The change shrinks as D nears 10: with D = 5 and delta = 2 the result is 5 + 5 * 2 /
            // 9, about 6.11. The new difficulty then mixes this with the target in the ratio 1 -
            // w7 to w7.
            const double damped = D + (10.0 - D) * delta / 9.0;
            const double target = w[4] - exp_3w5_ + 1.0;
            const double dd_dd = (1.0 - w[7]) * (1.0 - delta / 9.0);
            for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) nd[i] = dd_dd * gd[i];
            nd[4] += w[7];
            nd[5] += -3.0 * w[7] * exp_3w5_;
            nd[6] += (1.0 - w[7]) * (-(10.0 - D) * (g - 3) / 9.0);
            nd[7] += target - damped;
        }
        // State and derivatives are replaced only here, because both updates above read the values
        // from before this review.
        s = clamp(s_raw, kStabilityMin, kStabilityMax);
        d = clamp(d_raw, kDifficultyMin, kDifficultyMax);
        gs = ns;
        gd = nd;
    }

    const std::uint32_t t = item.target().delta_t;
    const float p = model.retrievability(static_cast<float>(t), s);
    const bool y = item.recalled();
    const float loss = cross_entropy(p, y, weight);
    // At or beyond the clamp limits, and for NaN, nothing is added to the gradient, though the
    // loss is still returned.
    if (p > kProbabilityMin && p < kProbabilityMax) {
        const float q = p;  // inside the clamp
        const float yf = y ? 1.0f : 0.0f;
        // With p = 0.8 and weight 1 this is -1.25 for a recalled item and 5 for a forgotten one.
        const float dloss_dp = -weight * (yf / q - (1.0f - yf) / (1.0f - q));
        const double g = dloss_dp;
        const CurvePartials dr = curve(static_cast<double>(t), s, p);
        for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) gradient[i] += g * dr.ds * gs[i];
        // Added on top of the loop's share for w20, which covers only its effect through the
        // stability.
        gradient[20] += g * dr.dw20;
    }
    return loss;
}

}  // namespace kestrune::optimizer
