// kestrune: parse the command line, run exactly one handler, turn its result
// into the exit status.
#include <cstdio>
#include <string>
#include <variant>

#include "args.hpp"
#include "cmd/commands.hpp"
#include "util.hpp"

namespace kestrune::cli {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

Outcome dispatch(const Cmd& cmd) {
    return std::visit(Overloaded{
                          [](const InitCmd&) { return cmd_init(); },
                          [](const DeckCmd& c) { return cmd_deck(c); },
                          [](const CardCmd& c) { return cmd_card_list(c.list); },
                          [](const ImportCmd& c) { return cmd_import(c); },
                          [](const CurrentCmd& c) { return cmd_current(c.args); },
                          [](const StatusCmd& c) { return cmd_status(c.args); },
                          [](const StatsCmd& c) { return cmd_stats(c.args); },
                          [](const RateCmd& c) { return cmd_rate(c.args); },
                      },
                      cmd);
}

}  // namespace
}  // namespace kestrune::cli

int main(int argc, char** argv) {
    using namespace kestrune::cli;
    auto parsed = parse_args(argc, argv);
    if (auto* status = std::get_if<int>(&parsed)) return *status;

    auto outcome = dispatch(std::get<Cli>(parsed).cmd);
    if (outcome) return 0;
    if (outcome.error().is_json()) {
        print_line(outcome.error().json_line());
        return 2;
    }
    std::fflush(stdout);
    std::string report = outcome.error().report();
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
}
