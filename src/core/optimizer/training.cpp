// Training runs in the reference's precisions so a fit reproduces: losses
// in float per item, batch sums, penalty, gradient and Adam's moments in
// double, parameters in float. Batches are cut once from the items sorted
// by length; each epoch visits them in an order drawn from a fixed-seed
// ChaCha12 stream. The result is the epoch with the lowest full objective.
#include "optimizer/training.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "optimizer/gradient.hpp"
#include "optimizer/outliers.hpp"
#include "optimizer/pretraining.hpp"
#include "optimizer/shuffle.hpp"

namespace kestrune::optimizer {

namespace {

constexpr std::size_t kBatchSize = 512;
// Items with more reviews than this are not trained on, though they still take part in the recency
// weights.
constexpr std::size_t kMaxReviews = 256;
constexpr std::uint64_t kSeed = 2023;
constexpr double kLearningRate = 0.04;
constexpr double kPenalty = 1.0;  // strength of the pull toward the start
constexpr double kBeta1 = 0.9;
constexpr double kBeta2 = 0.999;
// Keeps the division finite for a parameter whose gradient has been zero so far.
constexpr double kEpsilon = 1e-8;

// How far each parameter may stray from the start before the penalty
// matches one item's loss.
constexpr std::array<float, fsrs::kParameterCount> kSpread = {
    6.43f, 9.66f, 17.58f, 27.85f, 0.57f, 0.28f, 0.6f,  0.12f, 0.39f, 0.18f, 0.33f,
    0.3f,  0.09f, 0.16f,  0.57f,  0.25f, 1.03f, 0.31f, 0.32f, 0.14f, 0.27f};

// Square-and-multiply, as an integer power is evaluated in the reference.
double power(double base, std::uint64_t n) {
    // For n = 5 the set bits 1 and 4 multiply in base and base^4. Repeated multiplication could
    // round differently.
    double r = 1.0;
    for (;;) {
        if (n & 1) r *= base;
        n /= 2;
        if (n == 0) break;
        base *= base;
    }
    return r;
}

struct Batch {
    std::vector<std::size_t> items;  // indices into the training list
};

// Holds the training list and its fixed batches, and runs Adam over them. weights_[i] belongs to
// items_[i], and batches store indices into both, so neither list may be reordered after
// construction. The items are only pointed to and must outlive the trainer.
class Trainer {
public:
    Trainer(std::vector<const TrainingItem*> items, std::vector<float> weights,
            const fsrs::Parameters& start, bool short_term)
        : items_(std::move(items)),
          weights_(std::move(weights)),
          start_(start),
          short_term_(short_term) {
        for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) {
            spread_squared_[i] = static_cast<double>(kSpread[i] * kSpread[i]);
        }
        std::vector<std::size_t> order(items_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Sorting an index list leaves items and weights in place. The stable sort keeps input
        // order among equal lengths, so the batches are the same on each run.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return items_[a]->reviews.size() < items_[b]->reviews.size();
        });
        // The last batch takes the rest: 1100 items give batches of 512, 512 and 76.
        for (std::size_t i = 0; i < order.size(); i += kBatchSize) {
            const std::size_t end = std::min(order.size(), i + kBatchSize);
            batches_.push_back({{order.begin() + i, order.begin() + end}});
        }
    }

    // Runs the epochs from start_ and returns the parameters of the best epoch end, not of the
    // last step. With no epochs it returns the start itself.
    fsrs::Parameters run(int epochs, const Progress& progress) {
        const std::size_t n = items_.size();
        // The division plus one counts a step too many when n is a multiple of 512: 1024 items
        // make 2 batches but count as 3. The steps taken stay below this total, so the cosine
        // below does not reach -1 and the rate's divisor stays above 0.
        const double max_steps = static_cast<double>((n / kBatchSize + 1) * epochs);
        // Each epoch reports one unit per batch and one for the full objective.
        const double total_work = static_cast<double>((batches_.size() + 1) * epochs);
        double work = 0.0;

        ChaCha12 rng(kSeed);
        fsrs::Parameters w = start_;
        fsrs::Parameters best = start_;
        double best_objective = std::numeric_limits<double>::infinity();
        Gradient m{}, v{};
        double rate = kLearningRate;
        std::uint64_t step = 0;
        const double one_minus_beta1 = 1.0 - kBeta1;
        const double one_minus_beta2 = 1.0 - kBeta2;

        for (int epoch = 0; epoch < epochs; ++epoch) {
            std::vector<std::size_t> visit(batches_.size());
            std::iota(visit.begin(), visit.end(), std::size_t{0});
            shuffle(visit, rng);
            for (std::size_t b : visit) {
                if (step > 0) {
                    // Cosine annealing, advanced recursively.
                    const double now =
                        std::cos(std::numbers::pi * static_cast<double>(step) / max_steps);
                    const double before =
                        std::cos(std::numbers::pi * static_cast<double>(step - 1) / max_steps);
                    // The ratios telescope to 0.04 * (1 + cos(pi * step / max_steps)) / 2, so the
                    // rate is 0.02 halfway through. Computing that form directly could differ in
                    // the last bits.
                    rate = rate * ((1.0 + now) / (1.0 + before));
                }
                // The count must rise before the corrections below, since at step 0 both would be
                // 1 - 1 = 0 and used as divisors.
                ++step;

                Gradient g = batch_gradient(w, batches_[b]);
                if (!short_term_) {
                    // With the gradient zeroed, penalty part included, both moments stay 0 and
                    // these parameters do not move: 0 to 3 keep their pretrained values and 17 to
                    // 19 stay at the start's 0.
                    for (std::size_t i : {0, 1, 2, 3, 17, 18, 19}) g[i] = 0.0;
                }
                const double correction1 = 1.0 - power(kBeta1, step);
                const double correction2 = 1.0 - power(kBeta2, step);
                for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) {
                    m[i] = kBeta1 * m[i] + one_minus_beta1 * g[i];
                    v[i] = kBeta2 * v[i] + (one_minus_beta2 * g[i]) * g[i];
                    // The corrections undo the bias of moments that start at 0. At step 1 m_hat is
                    // g and v_hat is g squared, so the first move is about the learning rate,
                    // whatever the gradient's size.
                    const double m_hat = m[i] / correction1;
                    const double v_hat = v[i] / correction2;
                    const auto delta =
                        static_cast<float>((rate * m_hat) / (std::sqrt(v_hat) + kEpsilon));
                    w[i] = w[i] - delta;
                }
                // Clipping after each step means that the next gradient and the epoch's objective
                // see parameters within range.
                w = clip_parameters(w, short_term_);
                if (progress) progress((work += 1.0) / total_work);
            }
            const double objective = full_objective(w);
            // The strict comparison keeps the earlier epoch on a tie and rejects a NaN objective,
            // because comparing with NaN is false.
            if (objective < best_objective) {
                best_objective = objective;
                best = w;
            }
            if (progress) progress((work += 1.0) / total_work);
        }
        return best;
    }

private:
    // Each batch carries the penalty in proportion to its size, so over one epoch the shares add
    // up to kPenalty. A batch of 512 among 1024 items carries half.
    double penalty_scale(const Batch& batch) const {
        return kPenalty *
               (static_cast<double>(batch.items.size()) / static_cast<double>(items_.size()));
    }

    Gradient batch_gradient(const fsrs::Parameters& w, const Batch& batch) const {
        const ItemLoss loss(w);
        Gradient g{};
        for (std::size_t i : batch.items) loss.loss_and_gradient(*items_[i], weights_[i], g);
        const double scale = penalty_scale(batch);
        for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) {
            const auto diff = static_cast<double>(w[i] - start_[i]);
            // This is the derivative of the term in penalty, times the batch's share, so the two
            // must change together.
            g[i] += 2.0 * scale * diff / spread_squared_[i];
        }
        return g;
    }

    double penalty(const fsrs::Parameters& w) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) {
            const auto diff = static_cast<double>(w[i] - start_[i]);
            // A parameter that has moved by exactly its spread adds 1: w[4] at 0.57 from the start
            // gives 0.57^2 / 0.57^2.
            sum += diff * diff / spread_squared_[i];
        }
        return sum;
    }

    // Mean over all items of the batch objectives, batches in built order.
    double full_objective(const fsrs::Parameters& w) const {
        // One model and one penalty value serve all batches, as w is fixed here. Walking the
        // batches as built, not as visited, keeps the summation order equal across epochs, so
        // their objectives compare fairly.
        const ItemLoss loss(w);
        const double pull = penalty(w);
        double total = 0.0;
        for (const Batch& batch : batches_) {
            double sum = 0.0;
            for (std::size_t i : batch.items) {
                sum += static_cast<double>(loss.loss(*items_[i], weights_[i]));
            }
            total += sum + penalty_scale(batch) * pull;
        }
        return total / static_cast<double>(items_.size());
    }

    std::vector<const TrainingItem*> items_;
    std::vector<float> weights_;
    fsrs::Parameters start_;
    bool short_term_;
    std::array<double, fsrs::kParameterCount> spread_squared_{};
    std::vector<Batch> batches_;
};

}  // namespace

fsrs::Parameters clip_parameters(const fsrs::Parameters& w, bool short_term) {
    struct Range {
        float lo, hi;
    };
    static constexpr std::array<Range, fsrs::kParameterCount> kRanges = {
        {{0.001f, 100.0f}, {0.001f, 100.0f}, {0.001f, 100.0f}, {0.001f, 100.0f}, {1.0f, 10.0f},
         {0.001f, 4.0f},   {0.001f, 4.0f},   {0.001f, 0.75f},  {0.0f, 4.5f},     {0.0f, 0.8f},
         {0.001f, 3.5f},   {0.001f, 5.0f},   {0.001f, 0.25f},  {0.001f, 0.9f},   {0.0f, 4.0f},
         {0.0f, 1.0f},     {1.0f, 6.0f},     {0.0f, 2.0f},     {0.0f, 2.0f},     {0.01f, 0.8f},
         {0.1f, 0.8f}}};
    fsrs::Parameters out;
    for (std::size_t i = 0; i < fsrs::kParameterCount; ++i) {
        // Without short-term training w[19] starts at 0, and the usual floor of 0.01 would push it
        // up.
        const float lo = (i == 19 && !short_term) ? 0.0f : kRanges[i].lo;
        out[i] = fsrs::clamp(w[i], lo, kRanges[i].hi);
    }
    return out;
}

// Works in stages, each able to end the fit early: validate, filter outliers, pretrain w0 to w3,
// then train all parameters. An early end returns the defaults or the pretrained set with its
// status and reports progress 1.0 first.
Result<ParameterFit> compute_parameters(std::span<const TrainingItem> items,
                                        const TrainingOptions& options, const Progress& progress) {
    for (const TrainingItem& item : items) {
        // This must come first: the filter below reads the front and back of reviews, which is
        // undefined for an empty vector. The rating check protects later indexing by rating - 1.
        if (item.reviews.empty()) return std::unexpected(Error::invalid_input("empty item"));
        for (const Review& r : item.reviews) {
            if (r.rating < 1 || r.rating > 4) {
                return std::unexpected(Error::invalid_input("rating outside 1..4"));
            }
        }
        if (long_term_count(item) == 0) {
            return std::unexpected(Error::invalid_input("item without a later-day review"));
        }
    }

    const OutlierSplit split = filter_outliers(items);
    std::vector<const TrainingItem*> kept;
    std::size_t recalled = 0;
    for (const TrainingItem& item : items) {
        // The test uses the first rating and first long-term delay, so a removed pair also takes
        // out longer items that began the same way.
        if (split.is_removed(item)) continue;
        kept.push_back(&item);
        if (item.recalled()) ++recalled;
    }

    ParameterFit fit;
    fit.parameters = fsrs::default_parameters();
    if (kept.size() < kMinTrainingItems) {
        if (progress) progress(1.0);
        return fit;
    }
    const float average_recall = static_cast<float>(recalled) / static_cast<float>(kept.size());
    const auto pretrained = pretrain(items, split.kept_first_reviews, average_recall);
    if (!pretrained) {
        if (progress) progress(1.0);
        return fit;  // no rating has data: too little to learn from
    }
    std::copy(pretrained->stability.begin(), pretrained->stability.end(), fit.parameters.begin());
    fit.status = FitStatus::Pretrained;
    // Equal sizes mean that every kept item has a single long-term review, so only the initial
    // stabilities have been given data and the other parameters stay at their defaults.
    if (kept.size() == split.kept_first_reviews.size() || kept.size() < kMinMainTrainingItems) {
        if (progress) progress(1.0);
        return fit;
    }

    fsrs::Parameters start = fit.parameters;
    if (!options.short_term) start[17] = start[18] = start[19] = 0.0f;
    // Weights follow the order of all kept items; over-long ones leave
    // afterwards without renumbering.
    const std::vector<float> all_weights = recency_weights(kept.size());
    std::vector<const TrainingItem*> training;
    std::vector<float> weights;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i]->reviews.size() > kMaxReviews) continue;
        training.push_back(kept[i]);
        weights.push_back(all_weights[i]);
    }
    if (training.empty()) {
        if (progress) progress(1.0);
        return fit;
    }

    // The weights were collected alongside the items, so index i matches in both lists when they
    // are moved in.
    Trainer trainer(std::move(training), std::move(weights), start, options.short_term);
    fsrs::Parameters trained = trainer.run(options.epochs, progress);
    for (float x : trained) {
        if (!std::isfinite(x)) {
            return std::unexpected(Error::invalid_input("the fit diverged"));
        }
    }
    std::array<std::optional<float>, 4> known;
    for (std::size_t i = 0; i < 4; ++i) known[i] = trained[i];
    // Training moves the four stabilities independently, so they are reconciled again with the
    // pretraining counts. A rating without pretraining items loses its trained value and gets one
    // derived from the others.
    KESTRUNE_ASSIGN(const auto initial, smooth_and_fill(known, pretrained->counts));
    std::copy(initial.begin(), initial.end(), trained.begin());
    fit.parameters = trained;
    fit.status = FitStatus::Trained;
    if (progress) progress(1.0);
    return fit;
}

}  // namespace kestrune::optimizer
