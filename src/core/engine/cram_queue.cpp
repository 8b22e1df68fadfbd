/*
 * Shuffles the card ids once from a seed, then works on the front of a deque: `current` peeks at
 * it, while `rate` and `drop` remove it.
 */
#include "cram_queue.hpp"

#include <random>
#include <utility>

namespace kestrune {

CramQueue::CramQueue(std::vector<std::int64_t> card_ids, std::uint64_t seed) {
    // Fisher-Yates over the standard's fully specified engine, so an order
    // does not depend on the library's distributions.
    std::mt19937_64 engine(seed);
    for (std::size_t i = card_ids.size(); i > 1; --i) {
        // j falls in 0..i-1, so a card may stay where it is.
        const std::size_t j = static_cast<std::size_t>(engine() % i);
        std::swap(card_ids[i - 1], card_ids[j]);
    }
    queue_.assign(card_ids.begin(), card_ids.end());
}

std::optional<std::int64_t> CramQueue::current() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front();
}

void CramQueue::rate(Rating rating) {
    if (queue_.empty()) return;
    const std::int64_t id = queue_.front();
    queue_.pop_front();
    if (rating != Rating::Again) return;
    // With 9 cards left the id goes to index 4, behind four others; with 2 left it goes last.
    const std::size_t at = std::min(kAgainGap, queue_.size());
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(at), id);
}

void CramQueue::drop() {
    if (!queue_.empty()) queue_.pop_front();
}

}  // namespace kestrune
