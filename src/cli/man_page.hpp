// The manual page kestrune(1) in roff: the commands and options from the
// command tree, between hand-written sections.
#pragma once

#include <string>
#include <vector>

#include "command_model.hpp"

namespace kestrune::cli {

std::string manual_page(const std::vector<CommandModel>& commands);

}  // namespace kestrune::cli
