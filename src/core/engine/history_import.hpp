// Storing cards that bring their review history: each record is placed by
// the duplicate strategy, its ratings join the card's log (a rating already
// there, same moment and rating, is not added twice), and the card's state
// becomes the replay of its whole log through its deck's scheduler. The
// whole import is one write transaction: all of it is stored or none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "importer/history.hpp"
#include "storage/storage.hpp"

namespace kestrune {

// Where the cards go: one existing deck, one new deck, or (neither) a deck
// per imported deck name, reusing a deck of exactly that name.
struct HistoryImportTarget {
    std::optional<std::int64_t> deck_id;
    std::optional<std::string> new_name;
};

struct HistoryDeckSummary {
    ImportSummary summary;
    std::uint64_t reviews = 0;  // log rows added
    bool created = false;
};

// NotFound "deck id {}" for an unknown deck id; AlreadyExists "deck already
// exists: {}" for a taken new name. Summaries in the order of `decks` (one
// only when a target deck is given). With `now`, a record marked suspended
// that becomes a new card is stored suspended, in the same transaction; a
// card already here keeps whatever hold the learner gave it.
Result<std::vector<HistoryDeckSummary>> import_history(
    Storage& storage, std::span<const HistoryDeck> decks, const HistoryImportTarget& target,
    DuplicateStrategy strategy, bool with_history, std::optional<Instant> now = std::nullopt);

}  // namespace kestrune
