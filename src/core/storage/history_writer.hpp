// Writing a card's review history that was made elsewhere: the log rows and
// the state they lead to, computed by the caller. Statements are prepared
// once, so an import of many cards reuses them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "deck.hpp"
#include "error.hpp"
#include "scheduled_review.hpp"

namespace kestrune {

namespace sql {
class Connection;
class Statement;
}  // namespace sql

// A review-log row as stored.
struct StoredReview {
    std::int64_t id = 0;
    std::string reviewed_at;
    Rating rating;
    std::int64_t elapsed_days = 0;
    std::int64_t scheduled_days = 0;
};

class HistoryWriter {
public:
    static Result<HistoryWriter> prepare(sql::Connection& conn);
    HistoryWriter(HistoryWriter&&) noexcept;
    ~HistoryWriter();

    // The deck of exactly this name, if there is one.
    Result<std::optional<Deck>> deck_named(std::string_view name);
    // The card's log rows in the order a replay takes them.
    Result<std::vector<StoredReview>> reviews_of(std::int64_t card_id);
    // A new log row, written as a rating writes it (no undo row: an imported
    // rating cannot be taken back).
    Result<void> add_review(const ScheduledReview& review);
    Result<void> set_review_days(std::int64_t log_id, std::int64_t elapsed_days,
                                 std::int64_t scheduled_days);
    // Replaces the card's state row's values by `state`.
    Result<void> set_state(const CardState& state);

private:
    struct Impl;
    explicit HistoryWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
