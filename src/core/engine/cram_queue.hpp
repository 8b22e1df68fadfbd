// The order of a cram session: every card once, shuffled, and a card rated
// again comes back a few cards later. It stores nothing: cramming never
// touches the schedule.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "card.hpp"

namespace kestrune {

class CramQueue {
public:
    // How many other cards pass before a card rated again comes back.
    static constexpr std::size_t kAgainGap = 4;

    // Shuffles `card_ids`; the same seed gives the same order.
    CramQueue(std::vector<std::int64_t> card_ids, std::uint64_t seed);

    // The card to show, or nothing when the session is through.
    std::optional<std::int64_t> current() const;
    // Moves past the current card; again puts it back into the queue.
    void rate(Rating rating);
    // Takes the current card out without a rating (it was deleted, say).
    void drop();
    std::size_t remaining() const { return queue_.size(); }

private:
    std::deque<std::int64_t> queue_;
};

}  // namespace kestrune
