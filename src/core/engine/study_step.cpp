/*
 * Previews a card's ratings under its deck's policy, and runs a command on the shown card before
 * choosing the next one, inside one write transaction.
 */
#include "study_step.hpp"

#include "learning_policy.hpp"

namespace kestrune {

Result<RatingPreview> preview_ratings(Storage& storage, const Card& card, Instant now) {
    KESTRUNE_ASSIGN(const auto policy, learning_policy(storage, card.deck_id));
    return policy.scheduler().preview_card(storage, card.id, now);
}

Result<ShownCardStep> act_on_shown_card(Storage& storage, std::optional<std::int64_t> deck_id,
                                        std::int64_t shown_card, CardCommand command, Instant now) {
    KESTRUNE_ASSIGN(auto tx, storage.begin_write());
    Selector selector(storage, now);
    ShownCardStep step;
    KESTRUNE_ASSIGN(const auto current, storage.get_current_card_id());
    // An empty current id also differs from shown_card, so the command is skipped then too.
    if (current != shown_card) {
        KESTRUNE_ASSIGN(step.next, deck_id ? selector.select_current_in_deck(*deck_id)
                                           : selector.select_current_in_all_decks());
    } else {
        // Runs before the next card is selected, so that the choice reads the deck as the command
        // left it.
        KESTRUNE_TRY(command(storage, shown_card, now));
        step.acted = true;
        KESTRUNE_ASSIGN(step.next, deck_id ? selector.select_next_in_deck(*deck_id)
                                           : selector.select_next_in_all_decks());
    }
    KESTRUNE_TRY(tx.commit());
    return step;
}

}  // namespace kestrune
