/*
 * Steps a learner through cards one at a time and keeps the shown card, its faces, the status
 * lines and a tally of ratings. In a plain deck session, starting, rating and undoing each obtain
 * a card and hand it to show(), which resets the per-card state and then refreshes the status.
 * Those steps first store the clock in `now_`, so selection, due times and counts agree on one
 * moment. The tally and the two rating histories move together, because undo() pops what rate()
 * pushed. Cram, tagged and all-deck sessions branch off to helpers of their own.
 */
#include "study_session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/commands.hpp"
#include "learning_policy.hpp"
#include "protocol/presentation.hpp"
#include "protocol/records.hpp"
#include "study_pool.hpp"
#include "time_text.hpp"

namespace kestrune::cli {

namespace {

CardFaces faces_of(const Card& card) {
    CardFaces f;
    f.word = card.word;
    f.pronunciation = chosen_pronunciation(phonetic_fields(card.pronunciations));
    for (const auto& m : card.meanings)
        f.back.push_back({m.part_of_speech, m.definition, m.example});
    f.tags = card.tags;
    return f;
}

}  // namespace

Checked<std::int64_t> tomorrows_new_cards(Storage& storage, std::int64_t deck_id,
                                          std::int64_t allowance) {
    // A suspended card stays out tomorrow too; a buried one is back.
    const auto suspended = TRY_AS_FAILURE(storage.suspended_new_card_count(deck_id),
                                          "failed to count suspended cards");
    // The suspended cards are added to the amount asked for because they are subtracted again
    // below. With an allowance of 20 and 5 suspended, a count of 25 gives 20 and a count of 12
    // gives 7.
    const auto count =
        TRY_AS_FAILURE(storage.new_card_count_by_deck(deck_id, allowance + suspended),
                       "failed to count new cards");
    // The floor of 0 covers a count smaller than the suspended one, and a negative allowance.
    return std::max<std::int64_t>(std::min(count - suspended, allowance), 0);
}

StudySession::StudySession(Storage& storage, Deck deck, std::optional<std::uint64_t> limit,
                           StudyOptions options)
    : storage_(storage), deck_(std::move(deck)), limit_(limit), options_(std::move(options)) {}

Outcome StudySession::start() {
    tick();
    // The order decides which mode wins: cram goes before tags, and tags go before the all-decks
    // choice, so a tagged session never reaches start_all_decks() from here.
    if (options_.cram) return start_cram();
    if (!options_.tags.empty()) {
        auto chosen = TRY_AS_FAILURE(select_current_tagged(storage_, scope(), options_.tags, now_),
                                     "failed to select current card");
        std::optional<Card> card;
        if (chosen) card = std::move(chosen->card);
        return show(std::move(card));
    }
    if (all_decks_) return start_all_decks();
    auto selected = TRY_AS_FAILURE(Selector(storage_, now_).select_current_in_deck(deck_.id),
                                   "failed to select current card");
    std::optional<Card> card;
    if (selected) card = std::move(selected->card);
    return show(std::move(card));
}

// An empty `card` is valid and means there is nothing left to show; finished() then returns true.
Outcome StudySession::show(std::optional<Card> card) {
    card_ = std::move(card);
    revealed_ = false;
    checked_.reset();
    // Rises on each call, also when undo brings back the same card or there is no card at all.
    ++fronts_shown_;
    // Without a card the faces of the previous one stay in place, so a caller checks finished()
    // before drawing them.
    if (card_) faces_ = faces_of(*card_);
    TRY_AS_FAILURE(follow_card());
    return refresh_status();
}

Outcome StudySession::refresh_status() {
    if (options_.cram) return refresh_status_cram();
    if (all_decks_) return refresh_status_all_decks();
    auto counts =
        TRY_AS_FAILURE(deck_progress(storage_, deck_.id, now_), "failed to read progress");
    // `status` may count below zero new cards (more first reviews today than
    // a lowered allowance); the session shows that as none left.
    counts.new_today_remaining = std::max<std::int64_t>(counts.new_today_remaining, 0);
    auto total = TRY_AS_FAILURE(storage_.card_count_by_deck(deck_.id), "failed to count cards");
    auto status = StatusResponse::make(deck_, counts, total);
    status_plain_ = status.display.plain;
    status_line_ = status.display.statusline;
    return {};
}

Checked<std::string> StudySession::rate(Rating rating) {
    // Only the card on screen may be rated: if another run moved the current
    // card meanwhile, nothing is rated and the session shows the current one.
    if (options_.cram) return rate_cram(rating);
    tick();
    auto step = TRY_AS_FAILURE(rate_shown(rating));
    // A refusal leaves the tally and histories untouched, and start() reads the clock again before
    // it picks the card to show.
    if (step.refusal != RateStep::Refusal::None) {
        TRY_AS_FAILURE(start());
        return std::string("The current card changed in another run; nothing was rated.");
    }
    ++rated_;
    // The ratings run from 1 to 4 and the array from 0, so a rating of 3 is counted in slot 2.
    ++per_rating_[static_cast<int>(rating.value) - 1];
    ratings_.push_back(rating);
    // Must come before show(), which replaces `card_` with the next card.
    rated_decks_.push_back(card_->deck_id);
    std::string text =
        fmt::format("Rated {} as {}; next review {} UTC ({}).", step.card->word, rating.text(),
                    step.review->due, time_from_now(step.review->due, now_));
    if (step.became_leech)
        text += fmt::format(" {} keeps slipping away: tagged leech{}.", step.card->word,
                            step.leech_suspended ? " and suspended" : "");
    if (!options_.tags.empty()) {
        // Passes the id of the card just rated as the one to exclude from the choice.
        TRY_AS_FAILURE(show_tagged(step.card->id));
        return text;
    }
    std::optional<Card> next;
    if (step.next) next = std::move(step.next->card);
    TRY_AS_FAILURE(show(std::move(next)));
    return text;
}

Checked<std::string> StudySession::undo() {
    if (options_.cram) return undo_cram();
    if (ratings_.empty()) return std::string("Nothing to undo in this session.");
    tick();
    // The deck is taken from the history, since in an all-decks session the shown card may belong
    // to another deck than the last one rated.
    auto step = TRY_AS_FAILURE(undo_last_rating(storage_, rated_decks_.back(), now_),
                               "failed to undo the last rating");
    if (step.outcome != UndoneReview::Outcome::Undone)
        return std::string("Nothing to undo: the last rating cannot be taken back.");
    // The rating taken back is the deck's latest; count it off the session's
    // tally by what it was.
    --rated_;
    // Uses the rating the undo step reports, not the one on the session's own list.
    --per_rating_[static_cast<int>(step.rating.value) - 1];
    ratings_.pop_back();
    rated_decks_.pop_back();
    // The text has to be built before show() is given the card, because the move empties
    // `step.card` of its word.
    std::string text = fmt::format("Took back {} for {}.", step.rating.text(), step.card->word);
    TRY_AS_FAILURE(show(std::move(step.card)));
    return text;
}

Checked<SessionSummary> StudySession::summary() {
    tick();
    SessionSummary s;
    s.rated = rated_;
    s.per_rating = per_rating_;
    // A cram summary stops here, with no next due time and zero new cards for tomorrow.
    if (options_.cram) {
        s.cram = true;
        return s;
    }
    if (all_decks_) return summary_all_decks();
    s.next_due =
        TRY_AS_FAILURE(storage_.next_due_by_deck(deck_.id), "failed to read the next due time");
    if (s.next_due) s.next_due_in = time_from_now(*s.next_due, now_);
    auto policy =
        TRY_AS_FAILURE(learning_policy(storage_, deck_.id), "failed to read the deck's settings");
    s.new_tomorrow = TRY_AS_FAILURE(tomorrows_new_cards(storage_, deck_.id, policy.new_per_day));
    return s;
}

}  // namespace kestrune::cli
