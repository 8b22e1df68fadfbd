// Plain records of the domain: a card with its senses, pronunciations and
// provenance, the rating a learner gives, and a card's scheduling state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enum_text.hpp"
#include "error.hpp"

namespace kestrune {

struct Meaning {
    std::string part_of_speech;
    std::string definition;
    std::optional<std::string> example;
    bool operator==(const Meaning&) const = default;
};

struct Pronunciation {
    std::string notation;
    std::optional<std::string> audio_url;
    bool operator==(const Pronunciation&) const = default;
};

struct Source {
    std::string name;
    std::optional<std::string> license;
    bool operator==(const Source&) const = default;
};

struct Card {
    std::int64_t id = 0;
    std::int64_t deck_id = 0;
    std::string word;
    std::string language;
    std::vector<Meaning> meanings;
    std::vector<Pronunciation> pronunciations;
    std::vector<std::string> tags;
    std::optional<Source> source;
    std::string created_at;
};

// The answer a learner gives; the numeric values are what the review log stores.
struct Rating {
    enum Value : int { Again = 1, Hard = 2, Good = 3, Easy = 4 };
    Value value = Good;
    static constexpr std::array<EnumName<Value>, 4> kNames = {
        {{Again, "again"}, {Hard, "hard"}, {Good, "good"}, {Easy, "easy"}}};

    constexpr Rating() = default;
    constexpr Rating(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    std::string_view text() const;
    // Exact, case-sensitive; failure is "unknown rating: {}".
    static Result<Rating> from_str(std::string_view s);
};

struct ReviewState {
    enum Value : int { New, Learning, Review, Relearning };
    Value value = New;
    static constexpr std::array<EnumName<Value>, 4> kNames = {
        {{New, "new"}, {Learning, "learning"}, {Review, "review"}, {Relearning, "relearning"}}};

    constexpr ReviewState() = default;
    constexpr ReviewState(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    std::string_view text() const;
    // Exact, case-sensitive; failure is "unknown state: {}".
    static Result<ReviewState> from_str(std::string_view s);
};

struct CardState {
    std::int64_t card_id = 0;
    double stability = 0.0;
    double difficulty = 0.0;
    std::string due;
    std::int32_t reps = 0;
    std::int32_t lapses = 0;
    ReviewState state;
};

struct CardWithState {
    Card card;
    CardState state;
    std::optional<std::string> last_reviewed_at;
};

}  // namespace kestrune
