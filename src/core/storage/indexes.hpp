// Indexes beyond the base schema that let a command cost what is due today
// rather than what the file holds. Each is an ordinary SQLite index (partial
// or on an expression of its own row only), so every writer of the file, a
// hand edit in the sqlite3 shell included, keeps it up to date; none adds a
// column or changes what a stored value means.
#pragma once

#include <string>

#include "error.hpp"

namespace kestrune {

namespace sql {
class Connection;
}

// True when `tags` is not provably a compact JSON list of non-empty strings
// made of printable ASCII without escapes (the form nearly every stored list
// has). Only such rows can fail to decode or hold an empty tag, so the open
// reads only them.
extern const std::string kTagsNeedCheck;

// True for a card_state row whose values the selector might read differently
// from a plain text comparison, or fail to read: a reps or lapses that is not
// an integer, or a due that is not text of the plain "YYYY-MM-DD hh:mm:ss"
// digit shape (a hand-written "T" form, an offset, one-digit fields).
extern const std::string kStateUnusual;

// Creates any of the indexes that the file lacks. Reads sqlite_master first,
// so that an up-to-date file is not written (and no write lock is waited for).
Result<void> ensure_speed_indexes(sql::Connection& conn);

}  // namespace kestrune
