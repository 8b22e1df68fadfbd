// The candidate scan that reads every reviewed card of a deck, whatever is
// due: what a small deck's choice walks, and the reference the narrower
// scans are checked against.
#pragma once

#include <cstdint>
#include <optional>

#include "error.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace sql {
class Connection;
}

// Visits every reviewed card of the deck (reps > 0), its two lowest-id
// never-reviewed cards, and one more card other than `excluded` when the deck
// has one: choosing from these gives the same card as choosing from the
// whole deck.
Result<void> scan_all_reviewed_on(sql::Connection& conn, std::int64_t deck_id,
                                  std::optional<std::int64_t> excluded,
                                  const CandidateVisitor& visit);

}  // namespace kestrune
