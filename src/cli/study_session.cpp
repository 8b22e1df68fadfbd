#include "study_session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/commands.hpp"
#include "learning_policy.hpp"
#include "protocol/presentation.hpp"
#include "protocol/records.hpp"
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

StudySession::StudySession(Storage& storage, Deck deck, std::optional<std::uint64_t> limit)
    : storage_(storage), deck_(std::move(deck)), limit_(limit) {}

Outcome StudySession::start() {
    tick();
    if (all_decks_) return start_all_decks();
    auto selected = TRY(Selector(storage_, now_).select_current_in_deck(deck_.id),
                        "failed to select current card");
    std::optional<Card> card;
    if (selected) card = std::move(selected->card);
    return show(std::move(card));
}

Outcome StudySession::show(std::optional<Card> card) {
    card_ = std::move(card);
    revealed_ = false;
    if (card_) faces_ = faces_of(*card_);
    TRY(follow_card());
    return refresh_status();
}

Outcome StudySession::refresh_status() {
    if (all_decks_) return refresh_status_all_decks();
    auto counts = TRY(deck_progress(storage_, deck_.id, now_), "failed to read progress");
    // `status` may count below zero new cards (more first reviews today than
    // a lowered allowance); the session shows that as none left.
    counts.new_today_remaining = std::max<std::int64_t>(counts.new_today_remaining, 0);
    auto total = TRY(storage_.card_count_by_deck(deck_.id), "failed to count cards");
    auto status = StatusResponse::make(deck_, counts, total);
    status_plain_ = status.display.plain;
    status_line_ = status.display.statusline;
    return {};
}

Checked<std::string> StudySession::rate(Rating rating) {
    // Only the card on screen may be rated: if another run moved the current
    // card meanwhile, nothing is rated and the session shows the current one.
    tick();
    auto step = TRY(rate_shown(rating));
    if (step.refusal != RateStep::Refusal::None) {
        TRY(start());
        return std::string("The current card changed in another run; nothing was rated.");
    }
    ++rated_;
    ++per_rating_[static_cast<int>(rating.value) - 1];
    ratings_.push_back(rating);
    rated_decks_.push_back(card_->deck_id);
    std::string text =
        fmt::format("Rated {} as {}; next review {} UTC ({}).", step.card->word, rating.text(),
                    step.review->due, time_from_now(step.review->due, now_));
    if (step.became_leech)
        text += fmt::format(" {} keeps slipping away: tagged leech{}.", step.card->word,
                            step.leech_suspended ? " and suspended" : "");
    std::optional<Card> next;
    if (step.next) next = std::move(step.next->card);
    TRY(show(std::move(next)));
    return text;
}

Checked<std::string> StudySession::undo() {
    if (ratings_.empty()) return std::string("Nothing to undo in this session.");
    tick();
    auto step = TRY(undo_last_rating(storage_, rated_decks_.back(), now_),
                    "failed to undo the last rating");
    if (step.outcome != UndoneReview::Outcome::Undone)
        return std::string("Nothing to undo: the last rating cannot be taken back.");
    // The rating taken back is the deck's latest; count it off the session's
    // tally by what it was.
    --rated_;
    --per_rating_[static_cast<int>(step.rating.value) - 1];
    ratings_.pop_back();
    rated_decks_.pop_back();
    std::string text = fmt::format("Took back {} for {}.", step.rating.text(), step.card->word);
    TRY(show(std::move(step.card)));
    return text;
}

Checked<SessionSummary> StudySession::summary() {
    tick();
    if (all_decks_) return summary_all_decks();
    SessionSummary s;
    s.rated = rated_;
    s.per_rating = per_rating_;
    s.next_due = TRY(storage_.next_due_by_deck(deck_.id), "failed to read the next due time");
    if (s.next_due) s.next_due_in = time_from_now(*s.next_due, now_);
    auto policy = TRY(learning_policy(storage_, deck_.id), "failed to read the deck's settings");
    s.new_tomorrow = TRY(storage_.new_card_count_by_deck(deck_.id, policy.new_per_day),
                         "failed to count new cards");
    return s;
}

}  // namespace kestrune::cli
