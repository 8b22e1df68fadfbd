// A deck's own learning settings, kept in the settings table under keys
// that name the deck ("deck.<id>.retention").
#pragma once

#include <cstdint>

#include "error.hpp"

namespace kestrune {

namespace sql {
class Connection;
}

// Removes every settings entry of the deck; absent entries are no error.
Result<void> delete_deck_settings_on(sql::Connection& conn, std::int64_t deck_id);

}  // namespace kestrune
