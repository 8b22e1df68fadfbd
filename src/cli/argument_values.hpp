// The fixed values some arguments take, in one table beside the command tree.
// The handlers still check their values themselves; this table tells the
// completions and the manual what to offer, so they cannot drift apart.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace kestrune::cli {

inline constexpr std::array<std::string_view, 4> kRatings{"again", "hard", "good", "easy"};
inline constexpr std::array<std::string_view, 4> kDuplicateStrategies{"merge", "skip", "overwrite",
                                                                      "keep"};
inline constexpr std::array<std::string_view, 3> kCardFormats{"plain", "compact", "status"};
inline constexpr std::array<std::string_view, 3> kStatusFormats{"plain", "compact", "statusline"};
inline constexpr std::array<std::string_view, 1> kRanges{"7d"};
inline constexpr std::array<std::string_view, 3> kShells{"bash", "zsh", "fish"};

// What an argument's value is, as far as completing it goes.
enum class ValueKind { Text, Fixed, Deck, File };

struct ArgumentValues {
    ValueKind kind = ValueKind::Text;
    std::span<const std::string_view> values;  // for Fixed
};

struct FixedValues {
    std::string_view command;   // a command path; it also covers the commands below it
    std::string_view argument;  // an option ("--format") or a positional ("RATING")
    std::span<const std::string_view> values;
};

inline constexpr std::array<FixedValues, 6> kFixedValues{{
    {"rate", "RATING", kRatings},
    {"import", "--duplicates", kDuplicateStrategies},
    {"current", "--format", kCardFormats},
    {"status", "--format", kStatusFormats},
    {"stats", "--range", kRanges},
    {"completions", "SHELL", kShells},
}};

// The values of argument `argument` (value name `value_name`, such as
// "<DECK>") of the command at `command_path` ("deck use"): the fixed values of
// the table, deck ids for deck arguments, file names for paths, else free text.
ArgumentValues argument_values(std::string_view command_path, std::string_view argument,
                               std::string_view value_name);

}  // namespace kestrune::cli
