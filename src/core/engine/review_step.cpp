#include "review_step.hpp"

#include <fmt/format.h>

#include "learning_policy.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/known_settings.hpp"

namespace kestrune {

namespace {

// `STAGE(stage, target, expr)`: target = value of expr, or return its error
// marked with the stage.
#define KESTRUNE_STAGE(stage, target, expr)                                               \
    do {                                                                                  \
        auto stage_result_ = (expr);                                                      \
        if (!stage_result_)                                                               \
            return std::unexpected(RateFailure{stage, std::move(stage_result_).error()}); \
        target = std::move(*stage_result_);                                               \
    } while (0)

// What a rating step reads once, at its top, and every stage then shares:
// the one moment the step happens at, the rated card's deck and that deck's
// policy, and the card the next choice leaves out (the rated one).
struct RateContext {
    Instant now;
    std::optional<std::int64_t> scope;  // the deck worked in; none for every deck
    std::int64_t deck_id = 0;           // the rated card's deck
    LearningPolicy policy;
    std::int64_t excluded = 0;
};

// With no deck, the current card may be of any deck and the next one is
// chosen across all decks. The scheduler computes the rating's outcome from
// the state read here; storage writes it; the selector then remembers the
// next card, so the current card is written once.
std::expected<RateStep, RateFailure> rate_in_scope(Storage& storage,
                                                   std::optional<std::int64_t> deck_id,
                                                   Rating rating,
                                                   std::optional<std::int64_t> expected_card,
                                                   bool with_progress, Instant now) {
    using Stage = RateFailure::Stage;
    auto tx = storage.begin_write();
    if (!tx) return std::unexpected(RateFailure{Stage::Rate, std::move(tx).error()});
    RateStep step;
    std::optional<std::int64_t> current_id;
    KESTRUNE_STAGE(Stage::ReadCurrent, current_id, storage.get_current_card_id());
    if (!current_id) {
        step.refusal = RateStep::Refusal::NoCurrentCard;
        return step;
    }
    KESTRUNE_STAGE(Stage::ReadCurrent, step.card, storage.get_card_by_id(*current_id));
    if (!step.card) {
        step.refusal = RateStep::Refusal::CardDisappeared;
        return step;
    }
    if (deck_id && step.card->deck_id != *deck_id) {
        step.refusal = RateStep::Refusal::NotInDeck;
        return step;
    }
    if (expected_card && *expected_card != step.card->id) {
        step.refusal = RateStep::Refusal::CardMismatch;
        return step;
    }

    RateContext context{now, deck_id, step.card->deck_id, {}, step.card->id};
    KESTRUNE_STAGE(Stage::Rate, context.policy, learning_policy(storage, context.deck_id));

    std::optional<CardState> state;
    KESTRUNE_STAGE(Stage::Rate, state, storage.get_card_state(step.card->id));
    if (!state)
        return std::unexpected(RateFailure{
            Stage::Rate, Error::not_found(fmt::format("card_state for card {}", step.card->id))});
    std::optional<std::string> last_reviewed_at;
    KESTRUNE_STAGE(Stage::Rate, last_reviewed_at, storage.last_reviewed_at(step.card->id));
    std::optional<RatingPreview> outcomes;
    KESTRUNE_STAGE(Stage::Rate, outcomes,
                   context.policy.scheduler().preview(*state, last_reviewed_at, context.now));
    step.review = Scheduler::outcome(*outcomes, rating);
    if (auto stored = storage.record_review(*step.review); !stored)
        return std::unexpected(RateFailure{Stage::Rate, std::move(stored).error()});

    // The stored lapses are the ones read plus this lapse.
    if (rating == Rating::Again && leech_at(state->lapses + 1)) {
        step.became_leech = true;
        bool tagged = false;
        KESTRUNE_STAGE(Stage::Rate, tagged, storage.add_card_tag(step.card->id, "leech"));
        (void)tagged;
        std::optional<std::string> action;
        KESTRUNE_STAGE(Stage::Rate, action,
                       effective_setting(storage, leech_setting(), context.deck_id));
        if (action && *action == "suspend") {
            const std::int64_t ids[] = {step.card->id};
            auto suspended = storage.suspend_cards(ids, true, context.now);
            if (!suspended)
                return std::unexpected(RateFailure{Stage::Rate, std::move(suspended).error()});
            step.leech_suspended = true;
        }
    }

    // Read after the writes above, which may have held the card; the choice
    // and the counts then share it.
    DayFrame frame;
    KESTRUNE_STAGE(Stage::SelectNext, frame, storage.day_frame(context.now));
    Selector selector(storage, SelectionContext{context.now, frame,
                                                SelectionContext::Allowance{
                                                    context.deck_id, context.policy.new_per_day}});
    KESTRUNE_STAGE(Stage::SelectNext, step.next,
                   context.scope ? selector.choose(*context.scope, context.excluded)
                                 : selector.choose_in_all_decks(context.excluded));
    if (step.next)
        KESTRUNE_STAGE(Stage::ReadNextDeck, step.next_deck,
                       storage.get_deck_by_id(step.next->card.deck_id));
    if (with_progress && context.scope)
        KESTRUNE_STAGE(
            Stage::ReadProgress, step.progress,
            storage.progress_counts_in(*context.scope, context.policy.new_per_day, frame));
    if (auto committed = tx->commit(); !committed)
        return std::unexpected(RateFailure{Stage::Rate, std::move(committed).error()});
    return step;
}

#undef KESTRUNE_STAGE

}  // namespace

std::expected<RateStep, RateFailure> rate_current_card(Storage& storage, std::int64_t deck_id,
                                                       Rating rating,
                                                       std::optional<std::int64_t> expected_card,
                                                       bool with_progress, Instant now) {
    return rate_in_scope(storage, deck_id, rating, expected_card, with_progress, now);
}

std::expected<RateStep, RateFailure> rate_current_card_in_all_decks(
    Storage& storage, Rating rating, std::optional<std::int64_t> expected_card, Instant now) {
    return rate_in_scope(storage, std::nullopt, rating, expected_card, false, now);
}

Result<UndoStep> undo_last_rating(Storage& storage, std::int64_t deck_id, Instant now) {
    KESTRUNE_ASSIGN(auto tx, storage.begin_write());
    KESTRUNE_ASSIGN(auto undone, storage.undo_last_review(deck_id));
    UndoStep step;
    step.outcome = undone.outcome;
    if (undone.outcome != UndoneReview::Outcome::Undone) return step;
    step.rating = undone.rating;
    step.reviewed_at = undone.reviewed_at;
    KESTRUNE_ASSIGN(step.card, storage.get_card_by_id(undone.card_id));
    KESTRUNE_ASSIGN(step.state, storage.get_card_state(undone.card_id));
    if (!step.card || !step.state)
        return std::unexpected(Error::not_found(fmt::format("card id {}", undone.card_id)));
    KESTRUNE_ASSIGN(step.progress, deck_progress(storage, deck_id, now));
    KESTRUNE_TRY(tx.commit());
    return step;
}

}  // namespace kestrune
