/*
 * Copies the values it is given into the undo answer without reading storage, so the caller must
 * pass the state and counts as they stand after the undo.
 */
#include "protocol/undo_response.hpp"

#include "protocol/presentation.hpp"
#include "storage/storage.hpp"

namespace kestrune {

UndoResponse UndoResponse::make(const Card& card, const Deck& deck, Rating rating,
                                const std::string& reviewed_at, const CardState& state,
                                const ProgressCounts& counts) {
    UndoResponse out;
    out.card = protocol_card(card, deck);
    out.display = display_fields(card, deck);
    out.undone = {std::string(rating.text()), reviewed_at};
    // Filled by position in UndoStateFields order; swapping stability with difficulty, or reps
    // with lapses, would still compile.
    out.state = {std::string(state.state.text()),
                 state.due,
                 state.stability,
                 state.difficulty,
                 state.reps,
                 state.lapses};
    out.progress = {counts.due_count, counts.new_today_remaining, counts.reviewed_today};
    return out;
}

}  // namespace kestrune
