// The command handlers, one per command of the tree.
#pragma once

#include "args.hpp"
#include "util.hpp"

namespace kestrune::cli {

Outcome cmd_init();
Outcome cmd_deck(const DeckCmd& cmd);
Outcome cmd_card_list(const CardListArgs& args);
Outcome cmd_import(const ImportCmd& cmd);
Outcome cmd_current(const CardOutputArgs& args);
Outcome cmd_status(const StatusArgs& args);
Outcome cmd_stats(const StatsArgs& args);
Outcome cmd_rate(const RateArgs& args);

}  // namespace kestrune::cli
