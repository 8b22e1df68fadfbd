// The steps of the review loop that change what a learner has learned: rating
// the remembered current card and choosing the next one, as one step that
// concurrent runs see whole.
#pragma once

#include <cstdint>
#include <optional>

#include "card.hpp"
#include "deck.hpp"
#include "error.hpp"
#include "scheduled_review.hpp"
#include "selector.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune {

struct RateStep {
    // Why nothing was rated, when nothing was.
    enum class Refusal {
        None,
        NoCurrentCard,    // nothing is remembered as current
        NotInDeck,        // the current card belongs to another deck
        CardDisappeared,  // the remembered card no longer exists
        CardMismatch,     // the current card is not the one the caller showed
    };
    Refusal refusal = Refusal::None;
    // The card rated, or on a mismatch the current card.
    std::optional<Card> card;
    std::optional<ScheduledReview> review;
    std::optional<SelectedCard> next;
    std::optional<Deck> next_deck;
    // Progress after the rating, when asked for.
    std::optional<ProgressCounts> progress;
    // The rating made the card a leech: its lapses reached kLeechLapses, or
    // another kLeechEvery after it. It now has the tag "leech", and is
    // suspended too when its deck's leech setting says so.
    bool became_leech = false;
    bool leech_suspended = false;
};

inline constexpr std::int32_t kLeechLapses = 8;
inline constexpr std::int32_t kLeechEvery = 4;

// Whether a card whose lapses just became `lapses` has just become a leech.
constexpr bool leech_at(std::int32_t lapses) {
    return lapses >= kLeechLapses && (lapses - kLeechLapses) % kLeechEvery == 0;
}

// A failure of a rating step, with the stage it failed in.
struct RateFailure {
    enum class Stage { ReadCurrent, Rate, SelectNext, ReadNextDeck, ReadProgress };
    Stage stage;
    Error error;
};

// Rates the remembered current card of `deck_id` at `now` and remembers the
// next card, in one write transaction: two runs rating at once behave as if
// one ran after the other. With `expected_card`, rates only if that card is
// the current one.
std::expected<RateStep, RateFailure> rate_current_card(Storage& storage, std::int64_t deck_id,
                                                       Rating rating,
                                                       std::optional<std::int64_t> expected_card,
                                                       bool with_progress, Instant now);

// The same over every deck: the current card may be of any deck, and the
// next card is chosen across all decks. No progress is read.
std::expected<RateStep, RateFailure> rate_current_card_in_all_decks(
    Storage& storage, Rating rating, std::optional<std::int64_t> expected_card, Instant now);

struct UndoStep {
    UndoneReview::Outcome outcome = UndoneReview::Outcome::Undone;
    // The card whose rating was taken back, its rating and when it was given.
    std::optional<Card> card;
    Rating rating;
    std::string reviewed_at;
    // The card's state as restored.
    std::optional<CardState> state;
    std::optional<ProgressCounts> progress;
};

// Takes back the most recent rating in the deck, restoring the card's earlier
// state exactly, and makes that card current again; one write transaction.
// The progress returned is that of the day holding `now`.
Result<UndoStep> undo_last_rating(Storage& storage, std::int64_t deck_id, Instant now);

}  // namespace kestrune
