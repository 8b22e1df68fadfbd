// Shell completion scripts for bash, zsh and fish, written from the command
// tree. They complete commands, options, fixed values, file names and, read at
// completion time through `deck list --json`, deck ids with the deck names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_model.hpp"

namespace kestrune::cli {

// The script for `shell` ("bash", "zsh" or "fish"); nothing for another shell.
std::optional<std::string> completion_script(std::string_view shell,
                                             const std::vector<CommandModel>& commands);

}  // namespace kestrune::cli
