// The protocol records of a deck's learning policy: its configuration
// (`deck config`) and a fit of its parameters (`optimize`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deck.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/records.hpp"

namespace kestrune {

namespace schema {
inline constexpr std::string_view kDeckConfig = "kestrune.protocol.deck_config.v1";
inline constexpr std::string_view kOptimize = "kestrune.protocol.optimize.v1";
}  // namespace schema

struct MetricsFields {
    double log_loss = 0.0;
    double rmse_bins = 0.0;
};

struct OptimizeMetricsFields {
    std::optional<MetricsFields> current;
    std::optional<MetricsFields> fitted;
};

struct DeckConfigResponse {
    std::string schema{schema::kDeckConfig};
    DeckFields deck;
    double retention = 0.0;
    std::int64_t new_per_day = 0;
    bool custom_parameters = false;
    std::vector<double> parameters;  // the vector in use

    static DeckConfigResponse make(const Deck& deck, float retention, std::int64_t new_per_day,
                                   bool custom_parameters, std::span<const float> parameters);
};

struct OptimizeResponse {
    std::string schema{schema::kOptimize};
    DeckFields deck;
    std::int64_t reviews = 0;
    std::int64_t items = 0;
    std::vector<double> parameters;
    OptimizeMetricsFields metrics;
    bool applied = false;

    static OptimizeResponse make(const Deck& deck, std::int64_t reviews, std::int64_t items,
                                 std::span<const float> parameters,
                                 std::optional<MetricsFields> current,
                                 std::optional<MetricsFields> fitted, bool applied);
};

// A float as the double of its shortest decimal form, so that 0.9f is
// written 0.9 and reads back as the same float.
double shortest_double(float value);

KESTRUNE_JSON_RECORD(MetricsFields, log_loss, rmse_bins)
KESTRUNE_JSON_RECORD(OptimizeMetricsFields, current, fitted)
KESTRUNE_JSON_RECORD(DeckConfigResponse, schema, deck, retention, new_per_day, custom_parameters,
                     parameters)
KESTRUNE_JSON_RECORD(OptimizeResponse, schema, deck, reviews, items, parameters, metrics, applied)

}  // namespace kestrune
