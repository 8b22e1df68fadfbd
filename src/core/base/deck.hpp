/*
 * A plain record of one deck; equality compares every field, id and creation time included.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

struct Deck {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::string created_at;
    bool operator==(const Deck&) const = default;
};

}  // namespace kestrune
