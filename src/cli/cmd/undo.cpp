// undo: take back the last rating in the deck scope.
#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "protocol/undo_response.hpp"
#include "review_step.hpp"

namespace kestrune::cli {

// Works on the last rating of the resolved deck, not of the whole collection. Having no deck is
// refused in both modes, because there is nothing the command could take back.
Outcome cmd_undo(const UndoArgs& args) {
    const Instant now = now_utc();
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
    if (!deck) return refuse(args.json, "no_cards", std::string(kNoCards));

    auto step =
        TRY_AS_FAILURE(undo_last_rating(storage, deck->id, now), "failed to undo the last rating");
    // Only Undone gets past this switch, and the code after it reads step.card, step.state and
    // step.progress without checking them. The other two outcomes have separate codes, so a JSON
    // caller can tell an empty history from a rating that cannot be reversed.
    switch (step.outcome) {
        case UndoneReview::Outcome::Undone:
            break;
        case UndoneReview::Outcome::NothingToUndo:
            return refuse(args.json, "nothing_to_undo",
                          fmt::format("Nothing to undo: no ratings in deck {}.", deck->name));
        case UndoneReview::Outcome::NotUndoable:
            return refuse(args.json, "not_undoable",
                          "The last rating in this deck was recorded by an older version of "
                          "kestrune, without the state before it, and cannot be undone.");
    }
    if (args.json)
        return print_json(serialize(UndoResponse::make(
            *step.card, *deck, step.rating, step.reviewed_at, *step.state, *step.progress)));
    print_line(fmt::format("Took back {} for {} (rated {}). It is the current card again.",
                           step.rating.text(), step.card->word, step.reviewed_at));
    return {};
}

}  // namespace kestrune::cli
