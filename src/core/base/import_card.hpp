// The record a card's content travels in, from a reader or a front end to
// storage, and what an import does with a word the deck already has.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "enum_text.hpp"
#include "error.hpp"

namespace kestrune {

struct ImportCard {
    std::string word;
    std::string language;
    std::vector<Meaning> meanings;
    std::vector<Pronunciation> pronunciations;
    std::vector<std::string> tags;
    std::optional<Source> source;
    bool operator==(const ImportCard&) const = default;
};

// What an import does with a record whose word is already in the deck.
struct DuplicateStrategy {
    enum Value { Merge, Skip, Overwrite, Keep };
    Value value = Merge;
    static constexpr std::array<EnumName<Value>, 4> kNames = {
        {{Merge, "merge"}, {Skip, "skip"}, {Overwrite, "overwrite"}, {Keep, "keep"}}};

    constexpr DuplicateStrategy() = default;
    constexpr DuplicateStrategy(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    std::string_view text() const;
    // Exact text; otherwise InvalidInput "unknown duplicate strategy '{}'".
    static Result<DuplicateStrategy> from_str(std::string_view s);
};

}  // namespace kestrune
