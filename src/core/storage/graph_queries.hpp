// The numbers behind the progress charts, as grouped queries over the review
// log and the card states. Each takes a scope (one deck, or every deck when
// none is given) and the learner's days; a stored time that does not read
// as a time has no day and is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "storage/learner_days.hpp"

namespace kestrune {

namespace sql {
class Connection;
}

struct DayCount {
    Day day;
    std::int64_t count = 0;
};

// The reviews of each day that has any, oldest day first.
Result<std::vector<DayCount>> review_counts_by_day_on(sql::Connection& conn,
                                                      std::optional<std::int64_t> deck_id,
                                                      const LearnerDays& days);

// The reviewed cards (reps > 0) falling due on each day, by the day of their
// due time, oldest day first. Suspended cards are left out; a buried card
// falls due no earlier than its burial ends.
Result<std::vector<DayCount>> due_counts_by_day_on(sql::Connection& conn,
                                                   std::optional<std::int64_t> deck_id,
                                                   const LearnerDays& days);

// Reviews of cards that were in the review state when rated, on one day,
// young or mature by the interval the card had before the review.
struct RecallDay {
    Day day;
    bool mature = false;       // the interval before the review was 21 days or more
    std::int64_t reviews = 0;  // such reviews
    std::int64_t again = 0;    // of which rated again
};

// A rating leaves a card in review unless it is again, or, on a card's first
// review, hard (learning); so a review finds its card in review exactly when
// the card's previous rating was not again and, if that was the first
// rating, was good or easy. Reviews are ordered per card by time, then by
// the order they were written.
Result<std::vector<RecallDay>> recall_by_day_on(sql::Connection& conn,
                                                std::optional<std::int64_t> deck_id,
                                                const LearnerDays& days);

// A reviewed card's memory, straight from its row: the text points into the
// row and is valid only during the visit.
struct MemoryRow {
    std::int64_t deck_id = 0;
    double stability = 0.0;
    double difficulty = 0.0;
    std::optional<std::string_view> last_reviewed_at;
};

// Visits every reviewed card (reps > 0) once, in no particular order.
Result<void> scan_memory_on(sql::Connection& conn, std::optional<std::int64_t> deck_id,
                            const std::function<void(const MemoryRow&)>& visit);

}  // namespace kestrune
