// Cards held out of study: suspended until taken back, or buried until the
// learner's next day. Kept in a table of their own; a card with no row is
// held by nothing, and an empty table leaves every query as it would be
// without holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kestrune {

namespace sql {
class Connection;
}

// The condition, on a card id column, that leaves out every held card at
// the time text bound to parameter `?<param>`.
std::string not_held(std::string_view column, int param);

// The ids of the cards held at the time text `now` among the ids lo to hi,
// in order: for a deck that has the file to itself, to leave its held cards
// out of its due ones by id rather than by looking each due card up among
// them in a query.
Result<std::vector<std::int64_t>> held_ids_between(sql::Connection& conn, std::int64_t lo,
                                                   std::int64_t hi, std::string_view now);

// Whether any card has a hold row (an expired burial included).
Result<bool> any_hold_on(sql::Connection& conn);

}  // namespace kestrune
