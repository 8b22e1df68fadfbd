// The search runs in double precision: a ternary search of a smoothed
// log loss over the first-interval groups plus a pull toward the default,
// summed in the same eight-lane order as the reference so the minimum lands
// on the same float.
#include "optimizer/pretraining.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "scheduler/fsrs.hpp"

namespace kestrune::optimizer {

namespace {

struct Group {
    double delay;
    double count;
    double recall;  // smoothed share recalled
};

// Eight running lanes, combined pairwise, then the tail in order.
double unrolled_sum(const std::vector<double>& xs) {
    // Floating-point addition depends on order, so regrouping these sums could change the last
    // bits and with them the branch the search takes. Ten terms fill the lanes once, and terms 8
    // and 9 are added at the end.
    double lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= xs.size(); i += 8) {
        for (int j = 0; j < 8; ++j) lane[j] = lane[j] + xs[i + j];
    }
    double acc = 0.0;
    acc = acc + (lane[0] + lane[4]);
    acc = acc + (lane[1] + lane[5]);
    acc = acc + (lane[2] + lane[6]);
    acc = acc + (lane[3] + lane[7]);
    for (; i < xs.size(); ++i) acc = acc + xs[i];
    return acc;
}

double search_stability(const std::vector<Group>& groups, double default_stability) {
    // The forgetting curve with the default decay, not the trainable one.
    const double decay = -static_cast<double>(fsrs::default_parameters()[20]);
    // The factor makes the curve pass through 0.9 when the delay equals the stability: the base is
    // then 0.9^(1/decay), and raising it to decay gives back 0.9.
    const double factor = std::pow(0.9, 1.0 / decay) - 1.0;
    std::vector<double> terms(groups.size());
    auto loss = [&](double s) {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const Group& g = groups[i];
            const double r = std::pow(g.delay / s * factor + 1.0, decay);
            // Cross-entropy between the smoothed recall and the predicted r, multiplied by count
            // so that a group weighs as much as its items together.
            terms[i] = -(g.recall * std::log(r) + (1.0 - g.recall) * std::log(1.0 - r)) * g.count;
        }
        // The pull is linear: 16 days away from the default costs 1 unit of loss. Groups with few
        // items therefore stay near the default, while large ones outweigh it.
        return unrolled_sum(terms) + std::abs(s - default_stability) / 16.0;
    };
    double lo = static_cast<double>(0.001f);
    double hi = 100.0;
    const double epsilon = std::ldexp(1.0, -52);
    // Each step keeps two thirds of the interval, so about 100 steps take it from 100 down to
    // 2^-52. Above 2 neighbouring doubles lie further apart than that, so the width test may never
    // succeed and the iteration cap ends the loop.
    for (int iteration = 0; hi - lo > epsilon && iteration < 1000; ++iteration) {
        const double a = lo + (hi - lo) / 3.0;
        const double b = hi - (hi - lo) / 3.0;
        // With a single valley, a lower loss at a means the minimum cannot lie beyond b. Ties move
        // the lower end up.
        if (loss(a) < loss(b)) {
            hi = b;
        } else {
            lo = a;
        }
    }
    return (lo + hi) / 2.0;
}

}  // namespace

// Tallies the items by first rating and delay, searches one stability per rating on its own, then
// lets smooth_and_fill reconcile the four. The entries of first_reviews are indices into items,
// and ratings must be 1 to 4 because they index the arrays.
Result<Pretrained> pretrain(std::span<const TrainingItem> items,
                            std::span<const std::size_t> first_reviews, float average_recall) {
    // rating -> delay -> (count, recalled)
    std::map<int, std::map<std::uint32_t, std::pair<std::size_t, std::size_t>>> tally;
    Pretrained out;
    for (std::size_t index : first_reviews) {
        const TrainingItem& item = items[index];
        auto& cell = tally[item.first_rating()][first_long_term_delay(item)];
        ++cell.first;
        if (item.recalled()) ++cell.second;
        ++out.counts[static_cast<std::size_t>(item.first_rating() - 1)];
    }

    std::array<std::optional<float>, 4> known;
    const double recall = static_cast<double>(average_recall);
    for (const auto& [rating, by_delay] : tally) {
        std::vector<Group> groups;
        for (const auto& [delay, cell] : by_delay) {
            const double count = static_cast<double>(cell.first);
            const double mean = static_cast<double>(cell.second) / count;
            // Smoothing adds one imagined item recalled at the average rate. Four items all
            // recalled with an average of 0.9 give (4 + 0.9) / 5 = 0.98, so a small group does not
            // claim certain recall.
            groups.push_back(
                {static_cast<double>(delay), count, (mean * count + recall) / (count + 1.0)});
        }
        const double initial = static_cast<double>(fsrs::default_parameters()[rating - 1]);
        known[static_cast<std::size_t>(rating - 1)] =
            static_cast<float>(search_stability(groups, initial));
    }
    KESTRUNE_ASSIGN(out.stability, smooth_and_fill(known, out.counts));
    return out;
}

Result<std::array<float, 4>> smooth_and_fill(const std::array<std::optional<float>, 4>& known,
                                             const std::array<std::size_t, 4>& counts) {
    std::array<std::optional<float>, 4> s;
    for (std::size_t i = 0; i < 4; ++i) {
        // A value whose count is 0 is ignored even when given. Training relies on this when it
        // passes all four trained stabilities, so ratings without data are derived again.
        if (counts[i] > 0) s[i] = known[i];
    }

    constexpr std::pair<int, int> kPairs[] = {{0, 1}, {1, 2}, {2, 3}, {0, 2}, {1, 3}, {0, 3}};
    for (const auto& [a, b] : kPairs) {
        if (s[a] && s[b] && *s[a] > *s[b]) {
            // The value with fewer items gives way, and on equal counts the higher rating's value
            // is used. Stabilities 5 and 3 with counts 10 and 40 both become 3.
            if (counts[a] > counts[b]) {
                s[b] = s[a];
            } else {
                s[a] = s[b];
            }
        }
    }

    // Missing ratings sit on geometric interpolations between their
    // neighbours in log space.
    constexpr float alpha = 0.41f;
    // Two relations define the fill: s2 = s1^alpha * s3^(1-alpha) and s3 = s2^(1-beta) * s4^beta.
    // The branches below are these solved for whatever is missing. For s1 = 1 and s3 = 4, s2 is
    // 4^0.59, about 2.27.
    constexpr float beta = 0.54f;
    const auto& d = fsrs::default_parameters();
    const int present =
        static_cast<int>(s[0].has_value()) + s[1].has_value() + s[2].has_value() + s[3].has_value();
    if (present == 0) return std::unexpected(Error::invalid_input("not enough data to fit"));
    // The zeros are placeholders: each branch below overwrites every missing value before the
    // final clamp reads it.
    float s1 = s[0].value_or(0.0f), s2 = s[1].value_or(0.0f), s3 = s[2].value_or(0.0f),
          s4 = s[3].value_or(0.0f);
    const bool h1 = s[0].has_value(), h2 = s[1].has_value(), h3 = s[2].has_value(),
               h4 = s[3].has_value();
    if (present == 1) {
        std::size_t r = 0;
        while (!s[r]) ++r;
        // A single known rating scales the whole default set, so a value at twice its default
        // doubles all four.
        const float k = *s[r] / d[r];
        s1 = d[0] * k;
        s2 = d[1] * k;
        s3 = d[2] * k;
        s4 = d[3] * k;
    } else if (present == 2) {
        // Order matters in these branches: the second line uses the value the first has just
        // computed.
        if (h3 && h4) {
            s2 = std::pow(s3, 1.0f / (1.0f - beta)) * std::pow(s4, 1.0f - 1.0f / (1.0f - beta));
            s1 = std::pow(s2, 1.0f / alpha) * std::pow(s3, 1.0f - 1.0f / alpha);
        } else if (h2 && h4) {
            s3 = std::pow(s2, 1.0f - beta) * std::pow(s4, beta);
            s1 = std::pow(s2, 1.0f / alpha) * std::pow(s3, 1.0f - 1.0f / alpha);
        } else if (h2 && h3) {
            s4 = std::pow(s2, 1.0f - 1.0f / beta) * std::pow(s3, 1.0f / beta);
            s1 = std::pow(s2, 1.0f / alpha) * std::pow(s3, 1.0f - 1.0f / alpha);
        } else if (h1 && h4) {
            // With only the ends known, both relations are solved together. Eliminating s3 leaves
            // 1 - (1-alpha)(1-beta) = alpha + beta - alpha*beta, about 0.7286, as the common
            // divisor.
            const float kappa = std::fma(alpha, -beta, alpha + beta);
            s2 = std::pow(s1, alpha / kappa) * std::pow(s4, 1.0f - alpha / kappa);
            s3 = std::pow(s1, 1.0f - beta / kappa) * std::pow(s4, beta / kappa);
        } else if (h1 && h3) {
            s2 = std::pow(s1, alpha) * std::pow(s3, 1.0f - alpha);
            s4 = std::pow(s2, 1.0f - 1.0f / beta) * std::pow(s3, 1.0f / beta);
        } else {  // 1 and 2
            s3 = std::pow(s1, 1.0f - 1.0f / (1.0f - alpha)) * std::pow(s2, 1.0f / (1.0f - alpha));
            s4 = std::pow(s2, 1.0f - 1.0f / beta) * std::pow(s3, 1.0f / beta);
        }
    } else if (present == 3) {
        if (!h1) {
            s1 = std::pow(s2, 1.0f / alpha) * std::pow(s3, 1.0f - 1.0f / alpha);
        } else if (!h2) {
            s2 = std::pow(s1, alpha) * std::pow(s3, 1.0f - alpha);
        } else if (!h3) {
            s3 = std::pow(s2, 1.0f - beta) * std::pow(s4, beta);
        } else {
            s4 = std::pow(s2, 1.0f - 1.0f / beta) * std::pow(s3, 1.0f / beta);
        }
    }
    // Extrapolating beyond the known ratings can leave the allowed range, so the clamp comes last.
    return std::array<float, 4>{fsrs::clamp(s1, 0.001f, 100.0f), fsrs::clamp(s2, 0.001f, 100.0f),
                                fsrs::clamp(s3, 0.001f, 100.0f), fsrs::clamp(s4, 0.001f, 100.0f)};
}

}  // namespace kestrune::optimizer
