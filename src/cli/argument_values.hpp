// The fixed values some arguments take, named by the rows of the command
// table, which the completions and the manual offer. Each is checked one way:
// a value with a type in core (rating, duplicate strategy, card format) by
// that type's parser in the handler; any other against this same table,
// by the handler or by a CLI11 validator made from it. A test holds every
// table to the parser that checks it.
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
inline constexpr std::array<std::string_view, 2> kExportFormats{"jsonl", "csv"};

// What an argument's value is, as far as completing it goes.
enum class ValueKind { Text, Fixed, Deck, File };

struct ArgumentValues {
    ValueKind kind = ValueKind::Text;
    std::span<const std::string_view> values;  // for Fixed
};

// What the argument `argument` (value name `value_name`, such as "<DECK>") of
// the command at `command_path` ("deck use") takes when its row names no fixed
// values: deck ids for deck arguments, file names for paths, else free text.
ArgumentValues argument_values(std::string_view command_path, std::string_view argument,
                               std::string_view value_name);

}  // namespace kestrune::cli
