// The parsed command line: a tree of plain records, one alternative per command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrune::cli {

struct InitCmd {};

struct DeckList {
    bool json = false;
};
struct DeckCreate {
    std::string name;
    std::optional<std::string> description;
    bool json = false;
};
struct DeckUse {
    std::uint64_t deck = 0;
    bool json = false;
};
struct DeckDelete {
    std::uint64_t id = 0;
    bool json = false;
};
struct DeckRename {
    std::uint64_t id = 0;
    std::string new_name;
    bool json = false;
};
struct DeckCurrent {};
using DeckCmd = std::variant<DeckList, DeckCreate, DeckUse, DeckDelete, DeckRename, DeckCurrent>;

struct CardListArgs {
    std::uint64_t deck = 0;
    std::uint64_t page = 1;
    std::uint64_t page_size = 50;
    bool json = false;
};
struct CardCmd {
    CardListArgs list;
};

enum class ImportFormat { Qwerty, Csv, Jsonl, AnkiTsv };
struct ImportArgs {
    std::string path;
    std::optional<std::uint64_t> deck;
    std::optional<std::string> name;
    std::string duplicates = "merge";
};
struct ImportCmd {
    ImportFormat format = ImportFormat::Csv;
    ImportArgs args;
};

struct CardOutputArgs {
    bool json = false;
    std::optional<std::uint64_t> deck;
    std::string format = "plain";
};
struct StatusArgs {
    bool json = false;
    std::optional<std::uint64_t> deck;
    std::string format = "plain";
};
struct StatsArgs {
    bool json = false;
    std::optional<std::uint64_t> deck;
    std::string range = "7d";
};
struct RateArgs {
    std::string rating;
    std::optional<std::uint64_t> deck;
    bool json = false;
};

struct CurrentCmd {
    CardOutputArgs args;
};
struct StatusCmd {
    StatusArgs args;
};
struct StatsCmd {
    StatsArgs args;
};
struct RateCmd {
    RateArgs args;
};

using Cmd =
    std::variant<InitCmd, DeckCmd, CardCmd, ImportCmd, CurrentCmd, StatusCmd, StatsCmd, RateCmd>;

struct Cli {
    Cmd cmd;
};

// Parses the process arguments. Help, version and usage errors are handled
// here, printing as they must; the result is then the exit status to end with.
std::variant<Cli, int> parse_args(int argc, char** argv);

}  // namespace kestrune::cli
