#include "argument_values.hpp"
#include "command_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "card.hpp"
#include "importer/importer.hpp"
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

}  // namespace
}  // namespace kestrune::cli
