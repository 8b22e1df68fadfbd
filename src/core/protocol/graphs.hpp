// The numbers of the progress charts (`graph`): the review calendar, the
// forecast of due cards, true retention and the spread of the cards' memory.
// Each is read from storage by one function and carried by one protocol
// document; the drawing is the command line's. A scope without a deck is
// every deck of the file ("deck" null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deck.hpp"
#include "error.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/records.hpp"
#include "storage/learner_days.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace schema {
inline constexpr std::string_view kGraphCalendar = "kestrune.protocol.graph_calendar.v1";
inline constexpr std::string_view kGraphForecast = "kestrune.protocol.graph_forecast.v1";
inline constexpr std::string_view kGraphRetention = "kestrune.protocol.graph_retention.v1";
inline constexpr std::string_view kGraphMemory = "kestrune.protocol.graph_memory.v1";
}  // namespace schema

// The days a chart covers, both included.
struct GraphRangeFields {
    std::string first;
    std::string last;
    std::int64_t days = 0;
};

struct CalendarDayFields {
    std::string date;
    std::int64_t reviews = 0;
    int level = 0;  // 0 without reviews, else 1..4 by the quartiles of the studied days
};

struct CalendarSummaryFields {
    std::int64_t days_studied = 0;  // in the range
    std::int64_t reviews = 0;       // in the range
    // Over the whole history: consecutive days with a review, the current
    // one up to today (or yesterday, while today has none yet).
    std::int64_t current_streak = 0;
    std::int64_t longest_streak = 0;
};

struct GraphCalendarResponse {
    std::string schema{schema::kGraphCalendar};
    std::optional<DeckFields> deck;
    GraphRangeFields range;
    // The upper review counts of levels 1, 2 and 3; empty with no studied day.
    std::vector<std::int64_t> thresholds;
    CalendarSummaryFields summary;
    std::vector<CalendarDayFields> series;  // every day of the range, oldest first
};

struct ForecastDayFields {
    std::string date;
    std::int64_t offset = 0;  // days from today
    std::int64_t due = 0;     // day 0 holds the overdue cards too
};

struct ForecastSummaryFields {
    std::int64_t total = 0;
    double daily_average = 0.0;
};

struct GraphForecastResponse {
    std::string schema{schema::kGraphForecast};
    std::optional<DeckFields> deck;
    GraphRangeFields range;
    ForecastSummaryFields summary;
    std::vector<ForecastDayFields> series;
};

struct RecallFields {
    std::int64_t reviews = 0;
    std::int64_t passed = 0;          // not rated again
    std::optional<double> retention;  // passed / reviews; none without reviews
};

struct RetentionPeriodFields {
    std::string period;                // "today", "yesterday", "7d", "30d", "365d", "all"
    std::optional<std::string> first;  // the first day counted; none for "all"
    RecallFields young;                // interval before the review below 21 days
    RecallFields mature;               // 21 days or more
    RecallFields total;
};

struct GraphRetentionResponse {
    std::string schema{schema::kGraphRetention};
    std::optional<DeckFields> deck;
    std::string today;
    // The deck's; over every deck, theirs when they all share one, else none.
    std::optional<double> desired_retention;
    std::vector<RetentionPeriodFields> periods;
};

struct HistogramBucketFields {
    double from = 0.0;
    std::optional<double> to;  // excluded, but for the last difficulty and retrievability
                               // buckets, which hold 10 and 1; none when open-ended
    std::int64_t cards = 0;
};

struct HistogramFields {
    std::int64_t cards = 0;  // cards counted in the buckets
    std::optional<double> mean;
    std::vector<HistogramBucketFields> buckets;
};

struct GraphMemoryResponse {
    std::string schema{schema::kGraphMemory};
    std::optional<DeckFields> deck;
    std::string at;                  // the moment retrievability is computed for
    std::int64_t cards = 0;          // reviewed cards
    HistogramFields stability;       // days; bucket edges double from 1 day
    HistogramFields difficulty;      // 1..10 in ten steps of 0.9
    HistogramFields retrievability;  // 0..1 in steps of 0.05, the last holding 1
};

// The last `days` days up to today's (at `now`), with the streaks.
Result<GraphCalendarResponse> graph_calendar(Storage& storage, const std::optional<Deck>& deck,
                                             const LearnerDays& days, Instant now,
                                             std::int64_t range_days);
// Today and the `range_days` - 1 days after it.
Result<GraphForecastResponse> graph_forecast(Storage& storage, const std::optional<Deck>& deck,
                                             const LearnerDays& days, Instant now,
                                             std::int64_t range_days);
Result<GraphRetentionResponse> graph_retention(Storage& storage, const std::optional<Deck>& deck,
                                               const LearnerDays& days, Instant now);
// Retrievability at `now` with each card's deck parameters.
Result<GraphMemoryResponse> graph_memory(Storage& storage, const std::optional<Deck>& deck,
                                         Instant now);

KESTRUNE_JSON_RECORD(GraphRangeFields, first, last, days)
KESTRUNE_JSON_RECORD(CalendarDayFields, date, reviews, level)
KESTRUNE_JSON_RECORD(CalendarSummaryFields, days_studied, reviews, current_streak, longest_streak)
KESTRUNE_JSON_RECORD(GraphCalendarResponse, schema, deck, range, thresholds, summary, series)
KESTRUNE_JSON_RECORD(ForecastDayFields, date, offset, due)
KESTRUNE_JSON_RECORD(ForecastSummaryFields, total, daily_average)
KESTRUNE_JSON_RECORD(GraphForecastResponse, schema, deck, range, summary, series)
KESTRUNE_JSON_RECORD(RecallFields, reviews, passed, retention)
KESTRUNE_JSON_RECORD(RetentionPeriodFields, period, first, young, mature, total)
KESTRUNE_JSON_RECORD(GraphRetentionResponse, schema, deck, today, desired_retention, periods)
KESTRUNE_JSON_RECORD(HistogramBucketFields, from, to, cards)
KESTRUNE_JSON_RECORD(HistogramFields, cards, mean, buckets)
KESTRUNE_JSON_RECORD(GraphMemoryResponse, schema, deck, at, cards, stability, difficulty,
                     retrievability)

}  // namespace kestrune
