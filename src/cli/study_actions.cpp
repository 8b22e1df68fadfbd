// The study session's steps beyond show, reveal, rate and undo: the interval
// each rating would give, acting on the shown card (edit, delete and the
// like), and a session over every deck at once.
#include <fmt/format.h>

#include <algorithm>

#include "card_rules.hpp"
#include "cmd/commands.hpp"
#include "learning_policy.hpp"
#include "protocol/records.hpp"
#include "protocol/responses.hpp"
#include "study_session.hpp"
#include "study_step.hpp"
#include "time_text.hpp"

namespace kestrune::cli {

namespace {

// act() and edit() return this as an ordinary value, not as a Failure, before they touch the
// storage or the shown card.
constexpr const char* kNotWhileCramming =
    "Not while cramming: a cram session changes no card. Study without --cram for that.";

}  // namespace

// The session starts with an empty Deck as a placeholder; follow_card() replaces it with the deck
// of the card on show. The flag is set only after construction, so the constructor runs as for a
// single deck.
StudySession StudySession::all_decks(Storage& storage, std::optional<std::uint64_t> limit,
                                     StudyOptions options) {
    StudySession session(storage, Deck{}, limit, std::move(options));
    session.all_decks_ = true;
    return session;
}

// Brings deck_ in line with the shown card. The interval text belongs to one card, so it is
// dropped first, even when the deck stays the same or the session has only one.
Outcome StudySession::follow_card() {
    intervals_.reset();
    if (!all_decks_ || !card_ || card_->deck_id == deck_.id) return {};
    auto deck =
        TRY_AS_FAILURE(storage_.get_deck_by_id(card_->deck_id), "failed to read the card's deck");
    // The lookup can succeed and still find no deck; that is reported as a failure of its own.
    if (!deck)
        return std::unexpected(Failure::message(
            fmt::format("deck {} of card {} is missing", card_->deck_id, card_->id)));
    deck_ = std::move(*deck);
    return {};
}

// When nothing is selected, show() gets an empty card rather than an error.
Outcome StudySession::start_all_decks() {
    auto selected = TRY_AS_FAILURE(Selector(storage_, now_).select_current_in_all_decks(),
                                   "failed to select current card");
    std::optional<Card> card;
    if (selected) card = std::move(selected->card);
    return show(std::move(card));
}

Outcome StudySession::refresh_status_all_decks() {
    // Today's numbers of every deck together; the label is the shown card's
    // deck. A deck past its allowance adds no new cards (and takes none away).
    ProgressCounts total;
    std::int64_t cards = 0;
    auto decks = TRY_AS_FAILURE(storage_.list_decks(), "failed to list decks");
    for (const auto& deck : decks) {
        auto counts =
            TRY_AS_FAILURE(deck_progress(storage_, deck.id, now_), "failed to read progress");
        // Only the remaining new cards are held at zero per deck: 5 left in one deck and -3 in
        // another make 5, not 2. The other counts are added as they are.
        total.due_count += counts.due_count;
        total.new_today_remaining += std::max<std::int64_t>(counts.new_today_remaining, 0);
        total.new_today += counts.new_today;
        total.reviewed_today += counts.reviewed_today;
        cards += TRY_AS_FAILURE(storage_.card_count_by_deck(deck.id), "failed to count cards");
    }
    // Without a card, deck_ may still be the placeholder or the last card's deck, so a made-up
    // deck supplies the label.
    const Deck labelled = card_ ? deck_ : Deck{0, "all decks", std::nullopt, ""};
    auto status = StatusResponse::make(labelled, total, cards);
    const std::string label = deck_label(labelled);
    // The plain text begins with the label. Its first label.size() bytes are cut off and the
    // longer scope put in their place, so a label of 7 bytes keeps the text from byte 7 on.
    const std::string scope = card_ ? label + " (all decks)" : label;
    status_plain_ = scope + status.display.plain.substr(label.size());
    status_line_ = fmt::format("📚 {} · {}", scope, status.display.compact);
    return {};
}

// Needs a shown card. Both paths pass its id along with the rating, but only the single-deck path
// is tied to deck_.
Checked<RateStep> StudySession::rate_shown(Rating rating) {
    if (!all_decks_) return rate_step(storage_, deck_.id, rating, card_->id, false, now_);
    auto step = rate_current_card_in_all_decks(storage_, rating, card_->id, now_);
    if (step) return std::move(*step);
    return std::unexpected(Failure::context("failed to rate card", step.error().error));
}

// The rating counts come from this session; the due time and tomorrow's new cards are read from
// the storage, deck by deck.
Checked<SessionSummary> StudySession::summary_all_decks() {
    SessionSummary s;
    s.rated = rated_;
    s.per_rating = per_rating_;
    auto decks = TRY_AS_FAILURE(storage_.list_decks(), "failed to list decks");
    for (const auto& deck : decks) {
        auto next =
            TRY_AS_FAILURE(storage_.next_due_by_deck(deck.id), "failed to read the next due time");
        // Keeps the earliest time over the decks. A deck with no next due time is skipped and does
        // not reset one already found.
        if (next && (!s.next_due || *next < *s.next_due)) s.next_due = next;
        auto allowance =
            TRY_AS_FAILURE(new_card_allowance(storage_, deck.id), "failed to read the allowance");
        // Each deck has its own allowance, so tomorrow's number is worked out per deck and then
        // added up.
        s.new_tomorrow += TRY_AS_FAILURE(tomorrows_new_cards(storage_, deck.id, allowance));
    }
    if (s.next_due) s.next_due_in = time_from_now(*s.next_due, now_);
    return s;
}

// Another run may have moved the stored current card on while this one is displayed. Needs a shown
// card.
Checked<bool> StudySession::still_current() {
    auto current = TRY_AS_FAILURE(storage_.get_current_card_id(), "failed to read current card");
    return current == card_->id;
}

Checked<std::string> StudySession::intervals() {
    if (options_.cram)
        return std::string("1 again · 2 hard · 3 good · 4 easy (cramming: nothing is stored)");
    // Computed once per card and kept until follow_card() drops it, so asking again gives the same
    // text without another preview.
    if (!intervals_) {
        tick();
        auto preview = TRY_AS_FAILURE(preview_ratings(storage_, *card_, now_),
                                      "failed to compute the intervals");
        intervals_ = interval_line(preview);
    }
    return *intervals_;
}

// Runs a card key and moves on to the next card. The word is copied at the start because show()
// replaces card_ before the closing message is built. An empty scope stands for all decks.
Checked<std::string> StudySession::act(const StudyKey& key) {
    if (options_.cram) return std::string(kNotWhileCramming);
    const std::string word = card_->word;
    std::optional<std::int64_t> scope;
    if (!all_decks_) scope = deck_.id;
    tick();
    // The failure text uses the key's first word, up to the '|': "bury|b" would give "failed to
    // bury card 7". Without a '|' the whole text is used.
    auto step = TRY_AS_FAILURE(
        act_on_shown_card(storage_, scope, card_->id, key.command, now_),
        fmt::format("failed to {} card {}", key.words.substr(0, key.words.find('|')), card_->id));
    if (step.acted) {
        // A deleted card takes its ratings with it, so `u` could reach a
        // rating from before this session: the session's ratings are no
        // longer taken back after a card key acted.
        ratings_.clear();
        // Cleared together with ratings_, so that neither list outlives the other.
        rated_decks_.clear();
    }
    // The tags are not passed to the action, so the next card it offers may lie outside them; a
    // tagged session picks its own instead.
    if (!options_.tags.empty()) {
        TRY_AS_FAILURE(show_tagged(std::nullopt));
    } else {
        std::optional<Card> next;
        if (step.next) next = std::move(step.next->card);
        TRY_AS_FAILURE(show(std::move(next)));
    }
    // Tested only after the next card is shown, so the session catches up with the other run even
    // though nothing was done.
    if (!step.acted)
        return fmt::format("The current card changed in another run; nothing was done.");
    // The format text comes from the key at run time, hence fmt::runtime; the word is its only
    // argument.
    return fmt::format(fmt::runtime(key.done), word);
}

Checked<std::string> StudySession::edit(const std::function<void()>& pause,
                                        const std::function<void()>& resume) {
    // Refused before the editor opens, so no typing is lost.
    if (options_.cram) return std::string(kNotWhileCramming);
    tick();
    if (!TRY_AS_FAILURE(still_current())) {
        TRY_AS_FAILURE(start());
        return std::string("The current card changed in another run; nothing was edited.");
    }
    // A copy, so the messages below name the card that was edited whatever happens to card_.
    const Card card = *card_;
    pause();
    auto edited = edit_in_editor(card);
    // Called before the result is looked at, so the session's screen is also resumed when the
    // editor failed.
    resume();
    if (!edited) {
        // The editor's failure is the learner's to read; the session goes on.
        std::string text;
        // Joins the error chain into one line: "a" caused by "b" reads "a: b."
        for (const auto& line : edited.error().chain()) text += (text.empty() ? "" : ": ") + line;
        return text + ".";
    }
    // Success with an empty value means that the text came back unchanged.
    if (!*edited) return fmt::format("No changes to card {}.", card.id);
    if (auto fault = card_fault(**edited))
        return fmt::format("Card {} was not changed: {}.", card.id, *fault);
    auto written = storage_.update_card_content(card.id, **edited);
    // The card can be deleted elsewhere while the editor is open. That restarts the selection; any
    // other error becomes a Failure below.
    if (!written && written.error().kind() == ErrorKind::NotFound) {
        TRY_AS_FAILURE(start());
        return fmt::format("Card not found: {}", card.id);
    }
    auto result =
        TRY_AS_FAILURE(std::move(written), fmt::format("failed to update card {}", card.id));
    // Another card already has this content, so the shown card stays as it was.
    if (result.existing)
        return fmt::format("Card already exists: {} (id={}); card {} was not changed.",
                           result.existing->word, result.existing->id, card.id);
    // The same card again, as edited; revealed or not as it was.
    const bool was_revealed = revealed_;
    // The state is saved before show() and put back after it, so an edit neither hides nor gives
    // away the answer.
    TRY_AS_FAILURE(show(std::move(*result.written)));
    revealed_ = was_revealed;
    return fmt::format("Updated card: {} (id={})", card_->word, card_->id);
}

}  // namespace kestrune::cli
