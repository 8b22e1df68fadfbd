/*
 * Fills the deck configuration and optimizer responses, widening float settings to double on the
 * way. A plain cast would show float rounding error in the JSON, so retention and the parameters
 * pass through shortest_double, which goes by way of decimal text.
 */
#include "protocol/learning.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace kestrune {

namespace {

std::vector<double> shortest_doubles(std::span<const float> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (float v : values) out.push_back(shortest_double(v));
    return out;
}

}  // namespace

double shortest_double(float value) {
    // Infinity and NaN skip the text step and keep their value.
    if (!std::isfinite(value)) return static_cast<double>(value);
    // fmt writes the fewest digits that read back as the same float: 0.9f gives "0.9", which
    // parses to the double 0.9, where a cast gives 0.8999999761581421.
    const std::string text = fmt::format("{}", value);
    // from_chars leaves its target untouched on failure, so the plain cast is the fallback.
    double out = static_cast<double>(value);
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

DeckConfigResponse DeckConfigResponse::make(const Deck& deck, float retention,
                                            std::int64_t new_per_day, bool custom_parameters,
                                            std::span<const float> parameters) {
    DeckConfigResponse r;
    r.deck = deck_fields(deck);
    r.retention = shortest_double(retention);
    r.new_per_day = new_per_day;
    r.custom_parameters = custom_parameters;
    r.parameters = shortest_doubles(parameters);
    return r;
}

OptimizeResponse OptimizeResponse::make(const Deck& deck, std::int64_t reviews, std::int64_t items,
                                        std::span<const float> parameters,
                                        std::optional<MetricsFields> current,
                                        std::optional<MetricsFields> fitted, bool applied) {
    OptimizeResponse r;
    r.deck = deck_fields(deck);
    r.reviews = reviews;
    r.items = items;
    r.parameters = shortest_doubles(parameters);
    // Filled by position: both values have the same type, so a swap would compile.
    r.metrics = {current, fitted};
    r.applied = applied;
    return r;
}

}  // namespace kestrune
