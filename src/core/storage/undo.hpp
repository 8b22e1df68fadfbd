// What a rating replaced: the card's state row before it, kept per log row in
// the table review_undo, so the rating can be taken back exactly. Ratings
// recorded by versions without this table have no such row and cannot be
// taken back.
#pragma once

#include <cstdint>

#include "error.hpp"
#include "storage/sqlite.hpp"

namespace kestrune {

// Keeps the current state row of `card_id` as the one log row `log_id`
// replaced. Call inside the rating's transaction, before the state changes.
Result<void> save_undo_on(sql::Connection& conn, std::int64_t log_id, std::int64_t card_id);

}  // namespace kestrune
