// An import record that brings its review history along: the card's content
// and the ratings it was given elsewhere, with their moments.
#pragma once

#include <string>
#include <vector>

#include "card.hpp"
#include "importer/importer.hpp"
#include "timestamp.hpp"

namespace kestrune {

struct ImportedReview {
    Instant reviewed_at;
    Rating rating;
};

struct HistoryCard {
    ImportCard card;
    std::vector<ImportedReview> reviews;  // oldest first
    bool suspended = false;
};

// The cards of one deck, named by its full path.
struct HistoryDeck {
    std::string name;
    std::vector<HistoryCard> cards;
};

}  // namespace kestrune
