// The command tree as data: one row per command, with its options as rows.
// The parser (command_tree.cpp) declares CLI11 commands from it, and the
// programs that describe the tree (help, completions, manual page) read it.
// Adding an option is one row here.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util.hpp"

namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace kestrune::cli {

struct OptionRow;

// The handler of the command given, bound to its parsed arguments.
using Handler = std::function<Outcome()>;

// How an option fills its field, as far as describing it goes.
enum class FieldKind : unsigned char { Flag, Value, Values };

// The field of a command's record that an option fills.
struct Field {
    // Declares the option on `app`, bound to the field of `record`.
    CLI::Option* (*declare)(CLI::App& app, const OptionRow& row, void* record) = nullptr;
    std::string_view record = {};  // the record type, by name; empty when unbound
    FieldKind kind = FieldKind::Value;
};

// Option row flags.
enum : unsigned {
    kRequired = 1,  // must be given
    kOneEach = 2,   // a repeated option takes one value per occurrence
    kGrouped = 4,   // a member of the command's option group
};

struct OptionRow {
    std::string_view names = {};  // "--deck", "-f,--format", or a positional's name ("RATING")
    std::string_view help = {};
    std::string_view value_name = {};  // "<DECK>"; empty for a flag
    Field field = {};
    unsigned flags = 0;
    std::string_view default_text = {};             // shown by help and the manual
    std::span<const std::string_view> values = {};  // the fixed values offered
    CLI::Validator (*check)() = nullptr;            // a further check while parsing
    std::string_view excludes = {};                 // an option of the same command
    std::string_view needs = {};                    // an option it is only given with
};

// The options of a command that belong together, such as "exactly one of".
struct OptionGroupRow {
    std::string_view name = {};
    std::string_view description = {};
    int min = 0;
    int max = 0;
};

// The record a command's options fill and the handler run on it.
struct Action {
    // A fresh record (none for a command without options) and the handler
    // bound to it.
    std::pair<std::shared_ptr<void>, Handler> (*make)() = nullptr;
    std::string_view record = {};  // the record type, by name
};

struct CommandRow {
    std::string_view name = {};
    std::string_view help = {};
    Action action = {};  // none for a command that only holds subcommands
    std::span<const OptionRow> options = {};
    std::span<const CommandRow> subcommands = {};
    const OptionGroupRow* group = nullptr;
    std::string (*footer)() = nullptr;  // text after the options in help
    bool hidden = false;                // left out of help, completions and manual
    // Options of which at least one must be given ("TEXT,--tag"); the first
    // is named as the one required.
    std::string_view needs_one_of = {};
};

// The program itself: its top-level commands are its subcommands.
const CommandRow& command_table();

// The program's own options, before those of any command.
inline constexpr std::string_view kVersionFlag = "-V,--version";
inline constexpr std::string_view kVersionHelp = "Print version information and exit";
inline constexpr std::string_view kHelpFlag = "-h,--help";
inline constexpr std::string_view kHelpHelp = "Print help and exit";

}  // namespace kestrune::cli
