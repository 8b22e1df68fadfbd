/*
 * Maps a duplicate strategy to its name and back through one table; unlisted text, a different
 * letter case included, becomes an InvalidInput error.
 */
#include "import_card.hpp"

#include <string>

namespace kestrune {

std::string_view DuplicateStrategy::text() const {
    return enum_text(kNames, value);
}

Result<DuplicateStrategy> DuplicateStrategy::from_str(std::string_view s) {
    if (auto v = enum_value(kNames, s)) return DuplicateStrategy(*v);
    return std::unexpected(
        Error::invalid_input("unknown duplicate strategy '" + std::string(s) + "'"));
}

}  // namespace kestrune
