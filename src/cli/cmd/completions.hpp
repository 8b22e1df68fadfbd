// The commands that describe the command tree: `completions` and the hidden
// `manual`, from which the build writes the installed completion scripts and
// the manual page.
#pragma once

#include <string>

#include "util.hpp"

namespace kestrune::cli {

struct CompletionsArgs {
    std::string shell;
};

Outcome cmd_completions(const CompletionsArgs& args);
Outcome cmd_manual();

}  // namespace kestrune::cli
