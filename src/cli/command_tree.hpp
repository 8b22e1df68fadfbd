// The command line: the commands of the table, parsed.
#pragma once

#include <variant>

#include "command_table.hpp"

namespace kestrune::cli {

// Parses the process arguments. Help, version and usage errors are handled
// here, printing as they must; the result is then the exit status to end with.
std::variant<Handler, int> parse_command_line(int argc, char** argv);

}  // namespace kestrune::cli
