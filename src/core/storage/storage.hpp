// The handle on the open database. It owns the one SQLite connection of a run;
// every persistent operation is one of its methods.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card.hpp"
#include "deck.hpp"
#include "error.hpp"
#include "import_card.hpp"
#include "learner_day.hpp"
#include "review_log.hpp"
#include "scheduled_review.hpp"
#include "scheduler/fsrs.hpp"
#include "timestamp.hpp"

namespace kestrune {

namespace sql {
class Connection;
class Transaction;
}  // namespace sql

struct ImportSummary {
    std::int64_t deck_id = 0;
    std::string deck_name;
    std::uint64_t input = 0;
    std::uint64_t inserted = 0;
    std::uint64_t updated = 0;
    std::uint64_t skipped = 0;
    std::uint64_t merged = 0;
};

// What a selection reads of one card, straight from the row: the texts point
// into the row and are valid only while the row is being visited.
struct CandidateRow {
    std::int64_t id = 0;
    std::int64_t deck_id = 0;
    double stability = 0.0;
    double difficulty = 0.0;
    std::string_view due;
    std::int32_t reps = 0;
    std::int32_t lapses = 0;
    ReviewState state;
    std::optional<std::string_view> last_reviewed_at;
};

// Called once for each candidate row, in no particular order; a card may be
// visited more than once, with the same values.
using CandidateVisitor = std::function<void(const CandidateRow&)>;

struct ProgressCounts {
    std::int64_t due_count = 0;
    std::int64_t new_today_remaining = 0;
    std::int64_t new_today = 0;
    std::int64_t reviewed_today = 0;
};

struct DailyReviewBucket {
    std::string day;
    std::int64_t reviews = 0;
    std::int64_t again = 0;
    std::int64_t hard = 0;
    std::int64_t good = 0;
    std::int64_t easy = 0;
};

// What `undo_last_review` did.
struct UndoneReview {
    enum class Outcome {
        Undone,
        NothingToUndo,  // the deck has no rating
        NotUndoable,    // the last rating was recorded without its earlier state
    };
    Outcome outcome = Outcome::Undone;
    std::int64_t card_id = 0;
    Rating rating;
    std::string reviewed_at;
};

// The outcome of writing a card's content: the card as stored, or, when
// another card of the deck already has the word, that card (nothing written).
struct CardWrite {
    std::optional<Card> written;
    std::optional<Card> existing;
};

struct DeletedCard {
    Card card;
    std::int64_t reviews = 0;  // review-log rows removed with it
};

// What a deck may be configured to: desired retention and daily allowance.
inline constexpr double kRetentionMin = 0.70;
inline constexpr double kRetentionMax = 0.97;
inline constexpr std::int64_t kNewPerDayMax = 9999;

// A deck's own learning settings; an absent one means the program's default.
struct DeckSettings {
    std::optional<fsrs::Parameters> parameters;
    std::optional<float> retention;
    std::optional<std::int64_t> new_per_day;
};

// One row of a deck's review log, as the parameter fit reads it.
struct LoggedReview {
    std::int64_t card_id = 0;
    Instant reviewed_at;
    Rating rating;
};

struct DeckReviewLog {
    std::vector<LoggedReview> rows;  // in the order they were written
    std::size_t unreadable = 0;      // rows left out: their time does not read
};

// What holds a card out of study now: suspension, and a burial until the
// time given.
struct CardHold {
    bool suspended = false;
    std::optional<std::string> buried_until;
    bool held() const { return suspended || buried_until.has_value(); }
};

// What can change which cards count at `now`: the learner's day when a
// day-start is set, and whether any card has a hold. With neither, every
// query runs exactly as it always has.
struct DayFrame {
    Instant now;
    std::optional<LearnerDay> day;
    bool holds = false;
    bool plain() const { return !day && !holds; }
};

// Holds the database's write lock until committed; rolls back when dropped
// uncommitted. What the storage does meanwhile is one step to other runs;
// storage operations that make their own transaction nest inside it.
class WriteTransaction {
public:
    WriteTransaction(WriteTransaction&&) noexcept;
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    ~WriteTransaction();
    Result<void> commit();

private:
    friend class Storage;
    explicit WriteTransaction(std::unique_ptr<sql::Transaction> tx);
    std::unique_ptr<sql::Transaction> tx_;
};

class Storage {
public:
    Storage(Storage&&) noexcept;
    Storage& operator=(Storage&&) noexcept;
    ~Storage();

    // <data dir>/kestrune/kestrune.db; NoDataDir when no data directory is known.
    static Result<std::filesystem::path> default_path();
    // Creates the parent directories, the file and the schema as needed, and
    // brings an older file up to date.
    static Result<Storage> open(const std::filesystem::path& path);

    sql::Connection& connection() { return *conn_; }

    // The zone the learner's day is read in; UTC until set.
    void set_zone(ZoneRules zone) { zone_ = std::move(zone); }
    const ZoneRules& zone() const { return zone_; }
    // One probe of the day-start setting and of the hold table.
    Result<DayFrame> day_frame(Instant now);
    // The learner's day holding `now`: from day-start to day-start when one
    // is set, else the UTC calendar day.
    Result<LearnerDay> learner_day(Instant now);

    // --- suspending and burying (card_holds.cpp); each call one transaction ---
    // NotFound "card id {}" for the first unknown id, nothing stored.
    Result<void> suspend_cards(std::span<const std::int64_t> ids, bool suspended, Instant now);
    // Buries until the end of the learner's day holding `now`, or unburies.
    Result<void> bury_cards(std::span<const std::int64_t> ids, bool buried, Instant now);
    // Adds `tag` to the card's tags; false when it has it already.
    Result<bool> add_card_tag(std::int64_t card_id, std::string_view tag);
    // The card's hold in force at `now` (held by nothing for an unknown card).
    Result<CardHold> card_hold(std::int64_t card_id, Instant now);
    // The deck's never-reviewed cards that are suspended.
    Result<std::int64_t> suspended_new_card_count(std::int64_t deck_id);

    // Takes the write lock at once (waiting for other writers), so that reads
    // and writes until the commit see and leave one consistent state.
    Result<WriteTransaction> begin_write();

    // --- decks and settings ---
    Result<Deck> insert_deck(std::string_view name, const std::optional<std::string>& description);
    Result<std::vector<Deck>> list_decks();
    Result<std::optional<Deck>> get_deck_by_id(std::int64_t id);
    Result<Deck> update_deck_name(std::int64_t id, std::string_view new_name);
    Result<Deck> delete_deck(std::int64_t id);
    Result<std::optional<std::string>> get_setting(std::string_view key);
    Result<std::optional<std::int64_t>> get_active_deck_id();
    Result<void> set_active_deck_id(std::optional<std::int64_t> id);
    Result<std::optional<Deck>> get_active_deck();
    Result<std::optional<std::int64_t>> get_current_card_id();
    Result<void> set_current_card_id(std::optional<std::int64_t> id);
    // The settings entries "deck.<id>.parameters", ".retention", ".new_per_day".
    // A stored value out of form or range is InvalidInput naming its key.
    Result<DeckSettings> get_deck_settings(std::int64_t deck_id);
    // Stores the model's parameters so they read back as the same floats; none
    // removes them. Non-finite values are InvalidInput, nothing stored.
    Result<void> set_deck_parameters(std::int64_t deck_id,
                                     const std::optional<fsrs::Parameters>& parameters);
    // Out of range (kRetentionMin..kRetentionMax, 0..kNewPerDayMax) is
    // InvalidInput, nothing stored.
    Result<void> set_deck_retention(std::int64_t deck_id, double retention);
    Result<void> set_deck_new_per_day(std::int64_t deck_id, std::int64_t new_per_day);

    // --- cards and imports ---
    Result<std::optional<Card>> get_card_by_id(std::int64_t id);
    Result<ImportSummary> import_cards(std::int64_t deck_id, const std::vector<ImportCard>& cards,
                                       DuplicateStrategy strategy);
    Result<std::pair<Deck, ImportSummary>> import_cards_into_new_deck(
        std::string_view name, const std::optional<std::string>& description,
        const std::vector<ImportCard>& cards, DuplicateStrategy strategy);
    // One page of the deck's cards in stored order: at most `limit` (>= 1)
    // cards after the first `offset`.
    Result<std::vector<Card>> list_cards_by_deck_paginated(std::int64_t deck_id, std::int64_t limit,
                                                           std::int64_t offset);
    // Every card of the deck, in the same order.
    Result<std::vector<Card>> list_cards_by_deck(std::int64_t deck_id);
    Result<std::int64_t> card_count_by_deck(std::int64_t deck_id);

    // --- editing single cards (card_edit.cpp); each write one transaction ---
    // A new never-reviewed card, stored as an import would store it. Content
    // that breaks the card rules (card_fault) is InvalidInput with the
    // reason, nothing stored; so for update_card_content.
    Result<CardWrite> add_card(std::int64_t deck_id, const ImportCard& content);
    // Replaces the card's content; id, deck, creation time, state and history
    // stay. NotFound "card id {}" for an unknown card. A changed word that
    // another card of the deck has is refused through `existing`.
    Result<CardWrite> update_card_content(std::int64_t card_id, const ImportCard& content);
    // Removes the card with its state, review log and undo rows, and forgets
    // it as the current card. NotFound "card id {}" for an unknown card.
    Result<DeletedCard> delete_card(std::int64_t card_id);
    // Cards whose word or any meaning's definition contains `text`, ASCII
    // letters compared case-insensitively; by deck, then in stored order.
    Result<std::vector<Card>> find_cards(std::string_view text,
                                         std::optional<std::int64_t> deck_id);
    // The same with an optional text, and only cards carrying `tag` (exactly)
    // when one is given.
    Result<std::vector<Card>> find_cards(std::optional<std::string_view> text,
                                         std::optional<std::string_view> tag,
                                         std::optional<std::int64_t> deck_id);

    // A consistent copy of the whole database at `dest` (backup.cpp), taken
    // while other runs may write. Written beside `dest` and moved there when
    // complete; an existing file is replaced only when `replace` is set
    // (AlreadyExists otherwise).
    Result<void> backup_to(const std::filesystem::path& dest, bool replace);

    // --- review state (reviews.cpp, undo.cpp) ---
    Result<std::optional<CardState>> get_card_state(std::int64_t card_id);
    // Writes the new state, its log row and the state it replaced, in one
    // transaction.
    Result<void> record_review(const ScheduledReview& review);
    // Takes back the most recent rating of a card of the deck: restores the
    // card's state row exactly as it was, removes the log row and makes the
    // card current again, in one transaction.
    Result<UndoneReview> undo_last_review(std::int64_t deck_id);
    Result<std::optional<std::string>> last_reviewed_at(std::int64_t card_id);
    Result<std::optional<Card>> get_current_card_in_deck(std::int64_t deck_id);
    Result<std::vector<CardWithState>> list_cards_with_state_filtered(
        std::optional<std::int64_t> deck_id);

    // --- the candidate scan (selection_scan.cpp) ---
    // The cards of a deck among which a selection can differ, visited as
    // they are read, so a large deck's due cards cost no memory: of the
    // reviewed cards those that can be due at `now` (every card whose due
    // time reads as at or before it, and every card whose state the selector
    // must read itself), the two lowest-id never-reviewed cards, and one more
    // card other than `excluded` when the deck has one. Choosing from these
    // gives the same card as choosing from the whole deck: a never-reviewed
    // card beyond the second is never first in line, and the extra card keeps
    // "is there any other card" true exactly when it is. A row carries the
    // state columns, not the card's lists. The selector must choose with
    // this same `now`.
    Result<void> scan_selection_candidates(std::int64_t deck_id,
                                           std::optional<std::int64_t> excluded, Instant now,
                                           const CandidateVisitor& visit);
    // The same under a frame: held cards are left out, and with a learner's
    // day every card due before its end is read (the selector must then
    // count a card due when its due time is before the day's end).
    Result<void> scan_selection_candidates(std::int64_t deck_id,
                                           std::optional<std::int64_t> excluded,
                                           const DayFrame& frame, const CandidateVisitor& visit);

    // --- progress counts (progress_counts.cpp, outlook.cpp) ---
    // Today's counts at `now`: due means due at or before it, today its UTC day.
    Result<ProgressCounts> progress_counts_filtered(std::optional<std::int64_t> deck_id,
                                                    std::int64_t new_limit, Instant now);
    // The same for a deck under the frame at `now` (progress_counts_in).
    Result<ProgressCounts> progress_counts_by_deck(std::int64_t deck_id, std::int64_t new_limit,
                                                   Instant now);
    // The `new_today_remaining` field of progress_counts_filtered alone.
    Result<std::int64_t> new_today_remaining(std::int64_t deck_id, std::int64_t new_limit,
                                             Instant now);
    // The counts under a frame: "today" is the learner's day, and held cards
    // are neither due nor new; a plain frame counts as the plain queries do.
    Result<ProgressCounts> progress_counts_in(std::int64_t deck_id, std::int64_t new_limit,
                                              const DayFrame& frame);
    Result<std::int64_t> new_today_remaining_in(std::int64_t deck_id, std::int64_t new_limit,
                                                const DayFrame& frame);
    // The earliest due time among the deck's reviewed cards; none when no
    // card has been reviewed.
    Result<std::optional<std::string>> next_due_by_deck(std::int64_t deck_id);
    // The number of never-reviewed cards of the deck, counted up to `cap`.
    Result<std::int64_t> new_card_count_by_deck(std::int64_t deck_id, std::int64_t cap);

    // --- the review log: statistics and readers (review_stats.cpp) ---
    Result<std::vector<DailyReviewBucket>> review_stats_by_deck_and_day_range(
        std::int64_t deck_id, std::string_view first_day, std::string_view last_day);
    // With a day-start set, the deck's reviews in each of the `days` learner
    // days up to the one holding `now`, a bucket per day with reviews, oldest
    // first, each named by the local date its day begins on; `today` is that
    // date for the current day. None when no day-start is set.
    struct LearnerDayStats {
        std::chrono::year_month_day today;
        std::vector<DailyReviewBucket> buckets;
    };
    Result<std::optional<LearnerDayStats>> review_stats_by_learner_day(std::int64_t deck_id,
                                                                       Instant now,
                                                                       std::int64_t days);
    // Review-log rows, oldest first.
    Result<std::vector<ReviewLogEntry>> review_log_for_card(std::int64_t card_id);
    Result<std::vector<ReviewLogEntry>> review_log_by_deck(std::int64_t deck_id);
    // Every review-log row of the deck's cards. A row whose time does not
    // read is left out and counted, rather than failing the whole log.
    Result<DeckReviewLog> fit_reviews_by_deck(std::int64_t deck_id);

private:
    explicit Storage(std::unique_ptr<sql::Connection> conn);
    std::unique_ptr<sql::Connection> conn_;
    ZoneRules zone_ = utc_zone();
};

}  // namespace kestrune
