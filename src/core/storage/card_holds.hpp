// Cards held out of study: suspended until taken back, or buried until the
// learner's next day. Kept in a table of their own; a card with no row is
// held by nothing, and an empty table leaves every query as it would be
// without holds.
#pragma once

#include <cstdint>
#include <string>

#include "error.hpp"

namespace kestrune {

namespace sql {
class Connection;
}

// The condition, on a card id column, that leaves out every held card at
// the time text bound to parameter `?<param>`.
std::string not_held(std::string_view column, int param);

// The condition on a row of card_hold named `hold` that makes its card held
// at the time text bound to parameter `?<param>`: the one not_held uses.
std::string hold_in_force(std::string_view hold, int param);

// Whether any card has a hold row (an expired burial included).
Result<bool> any_hold_on(sql::Connection& conn);

}  // namespace kestrune
