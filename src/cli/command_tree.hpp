// The command line: the whole command tree, declared once.
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "util.hpp"

namespace CLI {
class App;
}

namespace kestrune::cli {

// The handler of the command given, bound to its parsed arguments.
using Handler = std::function<Outcome()>;

// Parses the process arguments. Help, version and usage errors are handled
// here, printing as they must; the result is then the exit status to end with.
std::variant<Handler, int> parse_command_line(int argc, char** argv);

// The declared tree alone, never parsed, for the programs that describe it
// (completions, manual page).
std::shared_ptr<const CLI::App> command_tree();

}  // namespace kestrune::cli
