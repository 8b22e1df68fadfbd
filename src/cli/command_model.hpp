// The command tree as plain records, read from the command table, for the
// programs that describe it: the shell completions and the manual page.
#pragma once

#include <string>
#include <vector>

#include "argument_values.hpp"
#include "command_table.hpp"

namespace kestrune::cli {

struct ArgumentModel {
    std::string name;                // "--deck", or a positional's name ("RATING")
    std::vector<std::string> flags;  // every spelling of an option: "-h", "--help"
    bool positional = false;
    bool takes_value = false;
    bool required = false;
    std::string value_name;  // "<DECK>"
    std::string help;
    std::string default_value;
    ArgumentValues values;
};

struct CommandModel {
    std::vector<std::string> path;  // empty for the program itself
    std::string help;
    std::vector<std::string> subcommands;  // names, in declaration order
    std::vector<std::string> subcommand_helps;
    std::vector<ArgumentModel> arguments;  // in declaration order
    std::vector<std::string> notes;        // rules of option groups ("Exactly one of ...")

    std::string joined_path() const;  // "deck use"
};

// Every command that help shows (hidden ones are left out), the program first,
// each command before its subcommands.
std::vector<CommandModel> describe_commands(const CommandRow& program = command_table());

}  // namespace kestrune::cli
