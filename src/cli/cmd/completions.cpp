/*
 * Builds a shell completion script or the manual page from the same description of the commands
 * and writes it to standard output. A shell that completion_script does not know ends in a
 * failure, with nothing printed.
 */
#include "cmd/completions.hpp"

#include <cstdio>

#include "command_model.hpp"
#include "completion_scripts.hpp"
#include "man_page.hpp"

namespace kestrune::cli {

namespace {

void print_text(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

Outcome cmd_completions(const CompletionsArgs& args) {
    auto commands = describe_commands();
    auto script = completion_script(args.shell, commands);
    if (!script) return std::unexpected(Failure::message("unknown shell: " + args.shell));
    print_text(*script);
    return {};
}

Outcome cmd_manual() {
    print_text(manual_page(describe_commands()));
    return {};
}

}  // namespace kestrune::cli
