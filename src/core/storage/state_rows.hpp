// Reading a card's review state from a row, with the checks every state
// read shares.
#pragma once

#include <cstdint>

#include "card.hpp"
#include "error.hpp"

namespace kestrune {

namespace sql {
class Statement;
}

// The integer at `column`; a database error when it does not fit 32 bits.
Result<std::int32_t> int32_column(const sql::Statement& row, int column);

// card_id, stability, difficulty, due, reps, lapses, state from `first`.
Result<CardState> state_from_row(const sql::Statement& row, int first);

}  // namespace kestrune
