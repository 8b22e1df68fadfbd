#include "argument_values.hpp"

#include <gtest/gtest.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "command_model.hpp"
#include "command_table.hpp"
#include "completion_scripts.hpp"
#include "importer/importer.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/presentation.hpp"

namespace kestrune::cli {
namespace {

// Every value a table offers parses, and every value of the type is offered.
template <class T, std::size_t N, class Parse>
void expect_same(const std::array<std::string_view, N>& table, std::initializer_list<T> all,
                 Parse parse) {
    for (auto v : table) EXPECT_TRUE(parse(v).has_value()) << v;
    for (T t : all) {
        std::string_view text = t.text();
        EXPECT_NE(std::find(table.begin(), table.end(), text), table.end()) << text;
    }
    // Equal sizes catch what the two loops let through: a second spelling that parses to a value
    // already listed, or a table entry missing from `all`. That list is written by hand, so a new
    // value of the type has to be added in the test too.
    EXPECT_EQ(table.size(), all.size());
}

TEST(ArgumentValues, TablesMatchTheCoreParsers) {
    expect_same(
        kRatings,
        {Rating(Rating::Again), Rating(Rating::Hard), Rating(Rating::Good), Rating(Rating::Easy)},
        Rating::from_str);
    expect_same(
        kDuplicateStrategies,
        {DuplicateStrategy(DuplicateStrategy::Merge), DuplicateStrategy(DuplicateStrategy::Skip),
         DuplicateStrategy(DuplicateStrategy::Overwrite),
         DuplicateStrategy(DuplicateStrategy::Keep)},
        DuplicateStrategy::from_str);
    expect_same(kCardFormats,
                {TextFormat(TextFormat::Plain), TextFormat(TextFormat::Compact),
                 TextFormat(TextFormat::Status)},
                TextFormat::from_str);
}

// The argument `argument` of the command at `path`, as the command table
// describes it.
ArgumentModel described(std::string_view path, std::string_view argument) {
    for (const CommandModel& c : describe_commands())
        if (c.joined_path() == path)
            for (const ArgumentModel& a : c.arguments)
                if (a.name == argument) return a;
    ADD_FAILURE() << "no " << argument << " in " << path;
    return {};
}

TEST(ArgumentValues, KindsByCommandAndArgument) {
    struct Case {
        const char* command;
        const char* argument;
        const char* value_name;
        ValueKind kind;
    };
    for (const Case& c : {
             Case{"rate", "RATING", "<RATING>", ValueKind::Fixed},
             Case{"import csv", "--duplicates", "<DUPLICATES>", ValueKind::Fixed},
             Case{"status", "--format", "<FORMAT>", ValueKind::Fixed},
             Case{"stats", "--range", "<RANGE>", ValueKind::Fixed},
             Case{"rate", "--deck", "<DECK>", ValueKind::Deck},
             Case{"deck rename", "ID", "<ID>", ValueKind::Deck},
             Case{"card show", "ID", "<ID>", ValueKind::Text},  // a card id, not a deck's
             Case{"import jsonl", "PATH", "<PATH>", ValueKind::File},
             Case{"deck create", "NAME", "<NAME>", ValueKind::Text},
         })
        EXPECT_EQ(described(c.command, c.argument).values.kind, c.kind)
            << c.command << " " << c.argument;
    EXPECT_EQ(described("status", "--format").values.values.back(), "statusline");
    EXPECT_EQ(argument_values("stats", "--format", "<FORMAT>").kind, ValueKind::Text);
}

// Every option of the table that takes fixed values, with the command path.
struct Enumerated {
    std::string path;
    const OptionRow* row;
};

void collect(const CommandRow& command, const std::string& path, std::vector<Enumerated>& out) {
    for (const OptionRow& o : command.options) {
        // A check with a description lists the values it takes ("{jsonl,csv}").
        const bool lists = o.check != nullptr && !o.check().get_description().empty();
        if (!o.values.empty() || lists) out.push_back({path, &o});
    }
    for (const CommandRow& sub : command.subcommands)
        collect(sub, path.empty() ? std::string(sub.name) : path + " " + std::string(sub.name),
                out);
}

// The keys of a record's JSON document.
template <class Record>
std::vector<std::string> keys_of(const Record& record) {
    nlohmann::ordered_json j;
    to_json(j, record);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    return keys;
}

// Each option with fixed values, the table it takes them from, and what
// accepts a value where the program uses it.
struct Checked {
    std::string_view command;  // a command path; it also covers the commands below it
    std::string_view option;
    std::span<const std::string_view> table;
    std::function<bool(std::string_view)> accepts;
};

TEST(ArgumentValues, EveryValueTableIsTheOneItsParserAccepts) {
    const auto status_formats = keys_of(StatusDisplayFields{});
    const std::vector<Checked> checked = {
        {"rate", "RATING", kRatings, [](auto v) { return Rating::from_str(v).has_value(); }},
        {"import", "--duplicates", kDuplicateStrategies,
         [](auto v) { return DuplicateStrategy::from_str(v).has_value(); }},
        {"current", "--format", kCardFormats,
         [](auto v) { return TextFormat::from_str(v).has_value(); }},
        // Each names a text of the status document's display.
        {"status", "--format", kStatusFormats,
         [&](auto v) { return std::ranges::count(status_formats, v) == 1; }},
        // The statistics cover a fixed span of days, not a parsed range.
        {"stats", "--range", kRanges, [](auto v) { return v == "7d"; }},
        {"completions", "SHELL", kShells,
         [](auto v) { return completion_script(v, describe_commands()).has_value(); }},
        // What export writes, import reads back.
        {"export", "--format", kExportFormats,
         [](auto v) {
             for (const CommandModel& c : describe_commands())
                 if (c.joined_path() == "import")
                     return std::ranges::count(c.subcommands, std::string(v)) == 1;
             return false;
         }},
    };
    std::vector<Enumerated> enumerated;
    collect(command_table(), "", enumerated);
    EXPECT_EQ(status_formats.size(), kStatusFormats.size());
    for (const Enumerated& e : enumerated) {
        const auto match = std::ranges::find_if(checked, [&](const Checked& c) {
            return c.option == e.row->names &&
                   (e.path == c.command || e.path.starts_with(std::string(c.command) + " "));
        });
        ASSERT_NE(match, checked.end())
            << e.path << " " << e.row->names << ": name its parser here";
        if (!e.row->values.empty()) {
            EXPECT_TRUE(std::ranges::equal(e.row->values, match->table)) << e.path;
        }
        for (auto v : match->table) EXPECT_TRUE(match->accepts(v)) << e.path << " " << v;
        // A check made while parsing takes the same table, and nothing else.
        if (e.row->check != nullptr) {
            const CLI::Validator check = e.row->check();
            for (auto v : match->table) {
                std::string value(v);
                EXPECT_EQ(check(value), "") << e.path << " " << v;
            }
            std::string other = "bogus";
            EXPECT_NE(check(other), "") << e.path;
        }
    }
    EXPECT_GE(enumerated.size(), checked.size());
}

}  // namespace
}  // namespace kestrune::cli
