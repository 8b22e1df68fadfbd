// The chart numbers: each view runs one grouped query (graph_queries.hpp)
// and lays its rows out over the learner's days. Nothing here reads the
// clock: `now` comes from the command.
#include "protocol/graphs.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "learning_policy.hpp"
#include "protocol/learning.hpp"
#include "storage/graph_queries.hpp"
#include "storage/sqlite.hpp"

namespace kestrune {

namespace {

std::optional<DeckFields> scope_fields(const std::optional<Deck>& deck) {
    if (!deck) return std::nullopt;
    return deck_fields(*deck);
}

std::optional<std::int64_t> scope_id(const std::optional<Deck>& deck) {
    if (!deck) return std::nullopt;
    return deck->id;
}

// Both ends are included, so the last day lies days - 1 after the first: 7 days from the 1st end
// on the 7th.
GraphRangeFields range_of(Day first, std::int64_t days) {
    return {day_text(first), day_text(first + std::chrono::days(days - 1)), days};
}

// The k-th quartile (1..3) of sorted counts, by nearest rank.
std::int64_t quartile(const std::vector<std::int64_t>& sorted, int k) {
    const auto n = sorted.size();
    // The list must hold at least one count. With 5 counts, k = 1 gives (5 + 3) / 4 = 2, the
    // second smallest, and k = 3 gives (15 + 3) / 4 = 4, the fourth.
    const auto rank = (n * static_cast<std::size_t>(k) + 3) / 4;  // ceil(k n / 4)
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// Counts `v` in the last bucket that starts at or below it (the first when
// none does), so a value on an edge falls where the written edges say.
void count_in(HistogramFields& h, double v, double& sum) {
    // Finds the first bucket that starts above v, then steps back one. This needs a non-empty list
    // with ascending `from` edges. A value past the last start runs to the end and lands in the
    // last bucket, which is how a difficulty of 10 is counted.
    auto at = std::upper_bound(h.buckets.begin(), h.buckets.end(), v,
                               [](double x, const HistogramBucketFields& b) { return x < b.from; });
    if (at != h.buckets.begin()) --at;
    ++at->cards;
    ++h.cards;
    sum += v;
}

// Divides by the histogram's own count, since each histogram skips different cards. With none
// counted the mean stays unset instead of becoming 0 / 0.
void finish(HistogramFields& h, double sum) {
    if (h.cards > 0) h.mean = sum / static_cast<double>(h.cards);
}

}  // namespace

Result<GraphCalendarResponse> graph_calendar(Storage& storage, const std::optional<Deck>& deck,
                                             const LearnerDays& days, Instant now,
                                             std::int64_t range_days) {
    // The rows are not limited to the range, because the streaks run over days before it.
    KESTRUNE_ASSIGN(const auto rows,
                    review_counts_by_day_on(storage.connection(), scope_id(deck), days));
    const Day today = days.day_of(now);
    const Day first = today - std::chrono::days(range_days - 1);
    GraphCalendarResponse r;
    r.deck = scope_fields(deck);
    r.range = range_of(first, range_days);
    r.series.resize(static_cast<std::size_t>(range_days));
    for (std::int64_t i = 0; i < range_days; ++i)
        r.series[static_cast<std::size_t>(i)].date = day_text(first + std::chrono::days(i));

    std::vector<Day> studied;  // ascending, up to today
    for (const auto& row : rows) {
        const Day day = row.day;
        if (row.count <= 0) continue;
        // The streak loop below compares neighbours, so it depends on the rows coming in day
        // order. Days after today are left out here, and the range check drops them too, as the
        // range ends today.
        if (day <= today) studied.push_back(day);
        const auto at = (day - first).count();
        if (at < 0 || at >= range_days) continue;
        r.series[static_cast<std::size_t>(at)].reviews = row.count;
        ++r.summary.days_studied;
        r.summary.reviews += row.count;
    }

    std::vector<std::int64_t> counts;
    for (const auto& d : r.series)
        if (d.reviews > 0) counts.push_back(d.reviews);
    std::sort(counts.begin(), counts.end());
    if (!counts.empty()) {
        // Only studied days enter the quartiles, so idle days don't pull them down. Counts 2, 4,
        // 6, 8 give thresholds 2, 4, 6: a day with 6 reviews gets level 3 and one with 8 keeps
        // level 4. When all counts are equal, every studied day gets level 1.
        r.thresholds = {quartile(counts, 1), quartile(counts, 2), quartile(counts, 3)};
        for (auto& d : r.series) {
            if (d.reviews == 0) continue;
            d.level = 4;
            for (int k = 0; k < 3; ++k)
                if (d.reviews <= r.thresholds[static_cast<std::size_t>(k)]) {
                    d.level = k + 1;
                    break;
                }
        }
    }

    std::int64_t run = 0;
    for (std::size_t i = 0; i < studied.size(); ++i) {
        // A gap starts a new run at 1: studied days 1, 2, 3, 5 give runs 1, 2, 3, 1. After the
        // loop `run` belongs to the last studied day, which the current streak below relies on.
        run = i > 0 && studied[i] - studied[i - 1] == std::chrono::days(1) ? run + 1 : 1;
        r.summary.longest_streak = std::max(r.summary.longest_streak, run);
    }
    // The run that ends today, or yesterday while today has no review yet.
    if (!studied.empty() && today - studied.back() <= std::chrono::days(1))
        r.summary.current_streak = run;
    return r;
}

Result<GraphForecastResponse> graph_forecast(Storage& storage, const std::optional<Deck>& deck,
                                             const LearnerDays& days, Instant now,
                                             std::int64_t range_days) {
    KESTRUNE_ASSIGN(const auto rows,
                    due_counts_by_day_on(storage.connection(), scope_id(deck), days));
    const Day today = days.day_of(now);
    GraphForecastResponse r;
    r.deck = scope_fields(deck);
    r.range = range_of(today, range_days);
    r.series.resize(static_cast<std::size_t>(range_days));
    for (std::int64_t i = 0; i < range_days; ++i) {
        auto& d = r.series[static_cast<std::size_t>(i)];
        d.date = day_text(today + std::chrono::days(i));
        d.offset = i;
    }
    for (const auto& row : rows) {
        // Days already past give a negative offset and are clamped to 0. Several rows can
        // therefore meet on day 0, which is why the counts are added and not assigned.
        const auto offset = std::max<std::int64_t>((row.day - today).count(), 0);
        if (offset >= range_days) continue;
        r.series[static_cast<std::size_t>(offset)].due += row.count;
        r.summary.total += row.count;
    }
    // Days with nothing due count in the average too; range_days must not be 0.
    r.summary.daily_average =
        static_cast<double>(r.summary.total) / static_cast<double>(range_days);
    return r;
}

Result<GraphRetentionResponse> graph_retention(Storage& storage, const std::optional<Deck>& deck,
                                               const LearnerDays& days, Instant now) {
    KESTRUNE_ASSIGN(const auto rows, recall_by_day_on(storage.connection(), scope_id(deck), days));
    const Day today = days.day_of(now);
    GraphRetentionResponse r;
    r.deck = scope_fields(deck);
    r.today = day_text(today);

    std::vector<std::int64_t> deck_ids;
    if (deck) {
        deck_ids.push_back(deck->id);
    } else {
        KESTRUNE_ASSIGN(const auto decks, storage.list_decks());
        for (const auto& d : decks) deck_ids.push_back(d.id);
    }
    // Stays empty when there is no deck at all. With a deck in scope the list has one id, so its
    // own value is taken.
    std::optional<float> shared;
    for (std::size_t i = 0; i < deck_ids.size(); ++i) {
        KESTRUNE_ASSIGN(const auto policy, learning_policy(storage, deck_ids[i]));
        if (i == 0) {
            shared = policy.desired_retention;
        } else if (shared && *shared != policy.desired_retention) {
            // One differing deck settles the answer, so the remaining policies need not be read.
            shared.reset();
            break;
        }
    }
    if (shared) r.desired_retention = shortest_double(*shared);

    struct Period {
        const char* name;
        std::optional<Day> first;
        Day last;
    };
    const auto back = [&](int n) { return today - std::chrono::days(n); };
    // Both ends count, so seven days reach back 6 from today. The periods overlap: a review of
    // today enters each one but "yesterday".
    const Period periods[] = {
        {"today", today, today},  {"yesterday", back(1), back(1)}, {"7d", back(6), today},
        {"30d", back(29), today}, {"365d", back(364), today},      {"all", std::nullopt, today},
    };
    for (const auto& p : periods) {
        RetentionPeriodFields f;
        f.period = p.name;
        if (p.first) f.first = day_text(*p.first);
        for (const auto& row : rows) {
            // Without a first day neither bound is tested, so "all" takes every row.
            if (p.first && (row.day < *p.first || row.day > p.last)) continue;
            auto& part = row.mature ? f.mature : f.young;
            part.reviews += row.reviews;
            part.passed += row.reviews - row.again;
        }
        // The totals are summed before the loop below, which then works out all three rates the
        // same way. With 40 reviews, 4 of them rated again, 36 / 40 gives 0.9; a part without
        // reviews keeps no rate.
        f.total = {f.young.reviews + f.mature.reviews, f.young.passed + f.mature.passed, {}};
        for (auto* part : {&f.young, &f.mature, &f.total})
            if (part->reviews > 0)
                part->retention =
                    static_cast<double>(part->passed) / static_cast<double>(part->reviews);
        r.periods.push_back(std::move(f));
    }
    return r;
}

Result<GraphMemoryResponse> graph_memory(Storage& storage, const std::optional<Deck>& deck,
                                         Instant now) {
    GraphMemoryResponse r;
    r.deck = scope_fields(deck);
    r.at = format_utc(now);

    constexpr int kStabilityBuckets = 12;  // below 1 day, then doubling up to 1024 days and more
    for (int i = 0; i < kStabilityBuckets; ++i) {
        HistogramBucketFields b;
        // Bucket 0 runs from 0 to 1, bucket 1 from 1 to 2, bucket 2 from 2 to 4; bucket 11 starts
        // at 2^10 = 1024 and has no upper edge.
        b.from = i == 0 ? 0.0 : std::ldexp(1.0, i - 1);
        if (i + 1 < kStabilityBuckets) b.to = std::ldexp(1.0, i);
        r.stability.buckets.push_back(b);
    }
    // Edges as their decimal texts give them: 1.9, not 1.9000000000000001.
    const auto edge = [](int i, int tenths_per_step, int first_tenths) {
        // Whole tenths are added first and divided once: step 1 is (10 + 9) / 10.0 = 1.9. A
        // bucket's end and the next one's start come from the same integer, so they match exactly.
        return (first_tenths + i * tenths_per_step) / 10.0;
    };
    for (int i = 0; i < 10; ++i)  // steps of 0.9 from 1 to 10
        r.difficulty.buckets.push_back({edge(i, 9, 10), edge(i + 1, 9, 10), 0});
    for (int i = 0; i < 20; ++i)  // steps of 0.05 from 0 to 1
        r.retrievability.buckets.push_back({i / 20.0, (i + 1) / 20.0, 0});

    std::map<std::int64_t, fsrs::Parameters> parameters;  // each deck's, read once
    // The scan callback returns no value, so a failed policy read is kept here. Later rows are
    // then skipped, and the error is returned after the scan.
    std::optional<Error> failure;
    double stability_sum = 0, difficulty_sum = 0, recall_sum = 0;
    KESTRUNE_TRY(scan_memory_on(storage.connection(), scope_id(deck), [&](const MemoryRow& m) {
        if (failure) return;
        // Counted before the checks below, so this total can exceed the count of each histogram.
        ++r.cards;
        // NaN compares false with every edge, so it would land in the last bucket and spoil the
        // mean.
        if (std::isfinite(m.difficulty)) {
            count_in(r.difficulty, m.difficulty, difficulty_sum);
        }
        // A card without a usable stability leaves here and is missing from retrievability as
        // well, though its difficulty is already counted.
        if (!std::isfinite(m.stability) || m.stability <= 0) return;
        count_in(r.stability, m.stability, stability_sum);

        if (!m.last_reviewed_at) return;
        const auto last = parse_utc(*m.last_reviewed_at);
        if (!last) return;
        auto found = parameters.find(m.deck_id);
        // The policy is read at a deck's first card that gets this far; its later cards reuse the
        // parameters.
        if (found == parameters.end()) {
            auto policy = learning_policy(storage, m.deck_id);
            if (!policy) {
                failure = policy.error();
                return;
            }
            found = parameters.emplace(m.deck_id, policy->parameters).first;
        }
        // Elapsed time in fractional days, not learner days: 43200 seconds give 0.5. A review
        // later than `now` counts as 0 days ago.
        const double t = std::max(0.0, static_cast<double>((now - *last).count()) / 86400.0);
        const double recall = fsrs::forgetting_curve(found->second, t, m.stability);
        if (!std::isfinite(recall)) return;
        count_in(r.retrievability, recall, recall_sum);
    }));
    // Checked before the means, so a partly filled response is never returned.
    if (failure) return std::unexpected(*failure);
    finish(r.stability, stability_sum);
    finish(r.difficulty, difficulty_sum);
    finish(r.retrievability, recall_sum);
    return r;
}

}  // namespace kestrune
