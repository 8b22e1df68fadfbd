// The command line: the whole command tree, declared once.
#pragma once

#include <functional>
#include <variant>

#include "util.hpp"

namespace kestrune::cli {

// The handler of the command given, bound to its parsed arguments.
using Handler = std::function<Outcome()>;

// Parses the process arguments. Help, version and usage errors are handled
// here, printing as they must; the result is then the exit status to end with.
std::variant<Handler, int> parse_command_line(int argc, char** argv);

}  // namespace kestrune::cli
