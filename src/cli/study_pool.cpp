// The study session's own choice of cards: a session limited to tags, and a
// cram session, which goes through a shuffled queue and stores nothing (no
// rating, no state, no current card).
#include <fmt/format.h>

#include "protocol/records.hpp"
#include "study_pool.hpp"
#include "study_session.hpp"

namespace kestrune::cli {

// An empty result stands for all decks; tagged and cram selection both take their limit from here.
std::optional<std::int64_t> StudySession::scope() const {
    if (all_decks_) return std::nullopt;
    return deck_.id;
}

// Needs a shown card. The returned reference points into checked_, so it holds only until checked_
// is set again or cleared.
const AnswerCheck& StudySession::answer(std::string_view typed) {
    checked_ = check_answer(typed, card_->word, options_.answer);
    revealed_ = true;
    return *checked_;
}

Outcome StudySession::show_tagged(std::optional<std::int64_t> excluded) {
    auto chosen = TRY_AS_FAILURE(select_tagged(storage_, scope(), options_.tags, excluded, now_),
                                 "failed to select current card");
    std::optional<Card> card;
    if (chosen) card = std::move(chosen->card);
    return show(std::move(card));
}

Outcome StudySession::start_cram() {
    // The queue is built once; a later call goes on from where it stands.
    if (!cram_) {
        auto ids = TRY_AS_FAILURE(cram_card_ids(storage_, scope(), options_.tags, now_),
                                  "failed to list the cards");
        cram_.emplace(std::move(ids), options_.seed);
    }
    return show_cram_front();
}

Outcome StudySession::show_cram_front() {
    // A card deleted by another run meanwhile is passed over.
    while (auto id = cram_->current()) {
        auto card = TRY_AS_FAILURE(storage_.get_card_by_id(*id), "failed to read the card");
        if (card) return show(std::move(card));
        // Without the drop the loop would read the same id again.
        cram_->drop();
    }
    return show(std::nullopt);
}

Checked<std::string> StudySession::rate_cram(Rating rating) {
    // Copied first, since showing the next front can replace card_ before the report is written.
    const std::string word = card_->word;
    // The whole queue is saved before the rating changes it. cram_before_ and ratings_ gain one
    // entry each per rating, and undo_cram pops them as a pair.
    cram_before_.push_back(*cram_);
    cram_->rate(rating);
    ++rated_;
    ++per_rating_[static_cast<int>(rating.value) - 1];
    ratings_.push_back(rating);
    TRY_AS_FAILURE(show_cram_front());
    if (rating == Rating::Again)
        return fmt::format("Crammed {} as again: it comes back in a few cards.", word);
    return fmt::format("Crammed {} as {}.", word, rating.text());
}

// Puts back the queue saved before the last rating instead of working the rating backwards, then
// lowers the same counts rate_cram raised. A rating's value starts at 1 and its count's index at
// 0.
Checked<std::string> StudySession::undo_cram() {
    if (cram_before_.empty()) return std::string("Nothing to undo in this session.");
    const Rating rating = ratings_.back();
    cram_ = std::move(cram_before_.back());
    cram_before_.pop_back();
    ratings_.pop_back();
    --rated_;
    --per_rating_[static_cast<int>(rating.value) - 1];
    TRY_AS_FAILURE(show_cram_front());
    return fmt::format("Took back {} for {} (cramming: nothing was stored).", rating.text(),
                       card_ ? card_->word : std::string("the card"));
}

Outcome StudySession::refresh_status_cram() {
    const std::size_t left = cram_ ? cram_->remaining() : 0;
    // Across all decks the label is "all decks" while no card is shown, and otherwise the deck's
    // own label with " (all decks)" added.
    std::string label = all_decks_ && !card_ ? std::string("all decks") : deck_label(deck_);
    if (all_decks_ && card_) label += " (all decks)";
    status_plain_ = fmt::format("{}: cramming, {} card{} to go, nothing is stored", label, left,
                                left == 1 ? "" : "s");
    status_line_ = fmt::format("📚 {} · cramming · {} to go", label, left);
    return {};
}

}  // namespace kestrune::cli
