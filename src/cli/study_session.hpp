// A study session: show a card's front, reveal its back, rate it, take a
// rating back. It knows nothing of terminals; the line and the terminal
// front ends drive it with the same steps, so both leave exactly what the
// same ratings through `current` and `rate` would.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "answer/answer_check.hpp"
#include "cram_queue.hpp"
#include "deck.hpp"
#include "review_step.hpp"
#include "selector.hpp"
#include "storage/storage.hpp"
#include "study_keys.hpp"
#include "util.hpp"

namespace kestrune::cli {

// What the learner sees of a card.
struct CardFaces {
    std::string word;
    std::optional<std::string> pronunciation;
    struct Sense {
        std::string part_of_speech;
        std::string definition;
        std::optional<std::string> example;
    };
    std::vector<Sense> back;
    std::vector<std::string> tags;
};

// The end of a session: what was done, and what comes next.
struct SessionSummary {
    std::int64_t rated = 0;
    std::array<std::int64_t, 4> per_rating{};  // again, hard, good, easy
    std::optional<std::string> next_due;       // UTC, as stored
    std::optional<std::string> next_due_in;    // "now", "in 3 hours", ...
    std::int64_t new_tomorrow = 0;
    bool cram = false;  // nothing was stored
};

// What a session goes through, beyond a deck and a limit.
struct StudyOptions {
    // Every card regardless of due dates, shuffled by `seed`; nothing stored.
    bool cram = false;
    std::uint64_t seed = 0;
    // Only cards with any of these tags (every card when empty).
    std::vector<std::string> tags;
    // The learner types the word from its meanings before the reveal.
    bool type = false;
    AnswerOptions answer;
};

// How many new cards the deck's allowance offers tomorrow: suspended cards
// left out.
Checked<std::int64_t> tomorrows_new_cards(Storage& storage, std::int64_t deck_id,
                                          std::int64_t allowance);

class StudySession {
public:
    StudySession(Storage& storage, Deck deck, std::optional<std::uint64_t> limit,
                 StudyOptions options = {});
    // A session over every deck at once; the deck is the shown card's.
    static StudySession all_decks(Storage& storage, std::optional<std::uint64_t> limit,
                                  StudyOptions options = {});

    const StudyOptions& options() const { return options_; }
    bool cramming() const { return options_.cram; }
    bool typing() const { return options_.type; }
    // Counts the cards shown: it changes whenever another card (or the same
    // card again) comes to the front.
    std::uint64_t fronts_shown() const { return fronts_shown_; }

    // Checks a typed answer against the shown card's word and reveals the
    // back; the check stays until the next card.
    const AnswerCheck& answer(std::string_view typed);
    const std::optional<AnswerCheck>& checked() const { return checked_; }

    // Picks the card to show: the remembered current card, else the next one.
    Outcome start();

    bool finished() const {
        return !card_ || (limit_ && static_cast<std::uint64_t>(rated_) >= *limit_);
    }
    bool revealed() const { return revealed_; }
    const CardFaces& faces() const { return faces_; }
    // Today's numbers as `status` counts them, e.g. "starter: 3 due, 17 new, 2 reviewed today".
    const std::string& status_plain() const { return status_plain_; }
    // The same, short: "📚 starter · 3 due · 17 new · 2 done".
    const std::string& status_line() const { return status_line_; }

    void reveal() { revealed_ = true; }

    // Rates the card shown (only after the reveal) and moves to the next one.
    // The text says what happened, for the front end to show.
    Checked<std::string> rate(Rating rating);
    // Takes back the session's last rating and shows that card again.
    Checked<std::string> undo();

    std::int64_t rated() const { return rated_; }
    Checked<SessionSummary> summary();

    // The shown card (only while not finished) and the deck it belongs to.
    const Card& card() const { return *card_; }
    const Deck& deck() const { return deck_; }
    bool every_deck() const { return all_decks_; }
    // What each rating would give the shown card: "1 again now · 2 hard 1d
    // · ...", computed as the rating computes it.
    Checked<std::string> intervals();
    // Runs a card key's command on the shown card, if it is still the
    // current card, and moves to the next card.
    Checked<std::string> act(const StudyKey& key);
    // Opens the shown card in the editor and stores what comes back; the
    // session stays on the card. `pause` and `resume` are called around the
    // editor, for the terminal to be handed over.
    Checked<std::string> edit(const std::function<void()>& pause,
                              const std::function<void()>& resume);

private:
    Outcome show(std::optional<Card> card);
    Outcome refresh_status();
    // The parts of the steps above that differ over every deck.
    Outcome follow_card();
    Outcome start_all_decks();
    Outcome refresh_status_all_decks();
    Checked<RateStep> rate_shown(Rating rating);
    Checked<SessionSummary> summary_all_decks();
    // The shown card is still the current one.
    Checked<bool> still_current();
    // The session's own choice, when it is limited to tags or cramming.
    std::optional<std::int64_t> scope() const;
    Outcome start_cram();
    Outcome show_cram_front();
    Checked<std::string> rate_cram(Rating rating);
    Checked<std::string> undo_cram();
    Outcome show_tagged(std::optional<std::int64_t> excluded);
    Outcome refresh_status_cram();
    // Each action of the learner is one step at one moment: it reads the
    // clock once, here, and everything it does uses `now_`.
    void tick() { now_ = now_utc(); }

    Storage& storage_;
    Deck deck_;
    std::optional<std::uint64_t> limit_;
    std::optional<Card> card_;
    CardFaces faces_;
    bool revealed_ = false;
    std::int64_t rated_ = 0;
    std::array<std::int64_t, 4> per_rating_{};
    std::vector<Rating> ratings_;            // this session's ratings, oldest first
    std::vector<std::int64_t> rated_decks_;  // the deck of each of them
    bool all_decks_ = false;
    std::optional<std::string> intervals_;  // of the shown card, once asked for
    StudyOptions options_;
    std::optional<CramQueue> cram_;
    std::vector<CramQueue> cram_before_;  // the queue before each cram rating
    std::optional<AnswerCheck> checked_;
    std::uint64_t fronts_shown_ = 0;
    std::string status_plain_;
    std::string status_line_;
    Instant now_{};
};

}  // namespace kestrune::cli
