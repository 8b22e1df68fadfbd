// kestrune: parse the command line, run exactly one handler, turn its result
// into the exit status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <variant>

#include "command_tree.hpp"
#include "util.hpp"

namespace kestrune::cli {
namespace {

int report(const Failure& failure) {
    std::fflush(stdout);
    std::string text = failure.report();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
}

int run(int argc, char** argv) {
    auto parsed = parse_command_line(argc, argv);
    if (auto* status = std::get_if<int>(&parsed)) return *status;
    auto& handler = std::get<Handler>(parsed);
    if (!handler) return 2;

    auto outcome = handler();
    if (!outcome && !outcome.error().is_json()) return report(outcome.error());
    if (!outcome) print_line(outcome.error().json_line());
    return outcome ? 0 : 2;
}

// Output that could not be written is a failure, not a success: a full disk
// or a closed pipe must not end with status 0.
int check_output(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    int err = errno;
    return report(Failure::message(err != 0 ? std::strerror(err) : "write error")
                      .with_context("failed to write output"));
}

}  // namespace
}  // namespace kestrune::cli

int main(int argc, char** argv) {
    using namespace kestrune::cli;
    try {
        return check_output(run(argc, argv));
    } catch (const std::exception& e) {
        return report(Failure::message(e.what()));
    } catch (...) {
        return report(Failure::message("unexpected failure"));
    }
}
