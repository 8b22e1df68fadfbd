/*
 * Fills the deck, error, status, statistics and rating responses from domain records and counts
 * that the caller has already loaded. Each make function starts from a default record, which
 * already carries its schema id, and sets the remaining members. The deck label and the nested
 * deck record come from shared helpers, so responses name a deck alike. The rating response
 * delegates its card parts to the card presentation functions.
 */
#include "protocol/responses.hpp"

#include <fmt/format.h>

namespace kestrune {

// Only an absent description falls back to the name; one that is present but empty gives an empty
// label.
std::string deck_label(const Deck& deck) {
    return deck.description.value_or(deck.name);
}

DeckFields deck_fields(const Deck& deck) {
    return {deck.name, deck_label(deck), deck.id};
}

ErrorResponse ErrorResponse::make(std::string code, std::string message) {
    ErrorResponse out;
    out.error = {std::move(code), std::move(message)};
    return out;
}

DeckListResponse DeckListResponse::make(std::span<const Deck> decks,
                                        std::optional<std::int64_t> active_deck_id) {
    DeckListResponse out;
    out.decks.reserve(decks.size());
    for (const auto& d : decks) {
        // Comparing an empty optional with a value is false, so without an active deck no item is
        // marked.
        out.decks.push_back({d.id, d.name, d.description, active_deck_id == d.id});
    }
    return out;
}

namespace {

DeckMutationFields mutation_fields(const Deck& deck) {
    return {deck.id, deck.name, deck.description, deck.created_at};
}

}  // namespace

DeckCreateResponse DeckCreateResponse::make(const Deck& deck) {
    DeckCreateResponse out;
    out.deck = mutation_fields(deck);
    return out;
}

DeckRenameResponse DeckRenameResponse::make(const Deck& deck) {
    DeckRenameResponse out;
    out.deck = mutation_fields(deck);
    return out;
}

DeckDeleteResponse DeckDeleteResponse::make(const Deck& deck) {
    DeckDeleteResponse out;
    out.deleted = {deck.id, deck.name};
    return out;
}

DeckUseResponse DeckUseResponse::make(const Deck& deck) {
    DeckUseResponse out;
    out.name = deck.name;
    out.description = deck.description;
    out.message = fmt::format("Active deck: {}", deck_label(deck));
    return out;
}

// The order of the tests matters: a deck without cards has nothing due and nothing new, and would
// otherwise be reported as "complete". With 3 due, 5 new left and 2 done, the mode is "review" and
// the compact text reads "3 due · 5 new · 2 done".
StatusResponse StatusResponse::make(const Deck& deck, const ProgressCounts& counts,
                                    std::int64_t card_count) {
    const std::string label = deck_label(deck);
    const auto due = counts.due_count;
    const auto left = counts.new_today_remaining;
    const auto done = counts.reviewed_today;

    StatusResponse out;
    out.deck = deck_fields(deck);
    out.today = {due, left, counts.new_today, done};
    bool review = false;
    if (card_count == 0) {
        out.mode = "empty";
        out.display.compact = "no cards";
        out.display.plain = fmt::format("{}: no cards", label);
    } else if (due > 0 || left > 0) {
        review = true;
        out.mode = "review";
        out.display.compact = fmt::format("{} due · {} new · {} done", due, left, done);
        out.display.plain =
            fmt::format("{}: {} due, {} new, {} reviewed today", label, due, left, done);
    } else {
        out.mode = "complete";
        out.display.compact = fmt::format("all caught up · {} done", done);
        out.display.plain = fmt::format("{}: all caught up, {} reviewed today", label, done);
    }
    // Must follow the branches above, because it embeds the compact text they set.
    out.display.statusline = fmt::format("📚 {} · {}", label, out.display.compact);
    // The command names the deck by its numeric id, and is the same in every mode.
    out.next_action = {review ? "review" : "none", review ? "Continue" : "Rest",
                       fmt::format("kestrune current --deck {} --json", deck.id)};
    return out;
}

namespace {

// Pads with zeros to year-month-day. The result is compared as text with the day of each bucket,
// so changing this format would leave every day without a match.
std::string day_text(std::chrono::year_month_day day) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

std::optional<double> good_or_easy_rate(std::int64_t good, std::int64_t easy,
                                        std::int64_t reviews) {
    // Without reviews there is no rate: null keeps "nothing reviewed" apart from a true 0.0 and
    // avoids dividing by zero. With 7 good and 1 easy out of 10 the rate is 0.8.
    if (reviews <= 0) return std::nullopt;
    return static_cast<double>(good + easy) / static_cast<double>(reviews);
}

}  // namespace

// Walks the calendar rather than the buckets, so days without reviews still get an entry, and
// buckets outside the range add nothing to the totals. When days is zero or negative the series is
// empty, the totals are 0 and the rate is null.
StatsResponse StatsResponse::make(const Deck& deck, std::int64_t days,
                                  std::span<const DailyReviewBucket> buckets,
                                  std::chrono::year_month_day today) {
    using std::chrono::sys_days;

    StatsResponse out;
    out.deck = deck_fields(deck);
    out.range = {"days", days};

    std::int64_t good = 0;
    std::int64_t easy = 0;
    if (days > 0) {
        out.series.reserve(static_cast<std::size_t>(days));
        // Today is itself one of the days, hence the minus one: a range of 7 starts six days back.
        // Counting in sys_days carries the steps across month and year ends.
        const sys_days start = sys_days(today) - std::chrono::days(days - 1);
        for (std::int64_t i = 0; i < days; ++i) {
            DailyStatsFields entry;
            entry.date = day_text(std::chrono::year_month_day(start + std::chrono::days(i)));
            // The buckets may come in any order. If two have the same day, the first one is used
            // and the other ignored.
            for (const auto& b : buckets) {
                if (b.day != entry.date) continue;
                entry.reviews = b.reviews;
                entry.again = b.again;
                entry.hard = b.hard;
                entry.good = b.good;
                entry.easy = b.easy;
                entry.good_or_easy_rate = good_or_easy_rate(b.good, b.easy, b.reviews);
                break;
            }
            out.summary.reviews += entry.reviews;
            good += entry.good;
            easy += entry.easy;
            out.series.push_back(std::move(entry));
        }
        // The last entry is today, and back() is valid because days > 0 guarantees at least one
        // entry.
        out.summary.reviewed_today = out.series.back().reviews;
    }
    // Weighted by reviews: a day with 1 good of 1 and a day with 0 of 3 give 1/4 = 0.25, not the
    // 0.5 that averaging the daily rates would give.
    out.summary.good_or_easy_rate = good_or_easy_rate(good, easy, out.summary.reviews);
    return out;
}

RateResponse RateResponse::make(const Card& card, const Deck& deck, const ScheduledReview& review,
                                const ProgressCounts& counts,
                                const std::optional<SelectedCard>& next_card,
                                const std::optional<Deck>& next_deck) {
    RateResponse out;
    out.card = protocol_card(card, deck);
    out.display = display_fields(card, deck);
    out.progress = {counts.due_count, counts.new_today_remaining, counts.reviewed_today};
    out.review = {std::string(review.rating.text()),
                  review.due,
                  review.elapsed_days,
                  review.scheduled_days,
                  review.stability,
                  review.difficulty,
                  std::string(review.state.text())};
    // The next card is shown with its own deck, not the rated card's, so both must be present. It
    // repeats the same progress counts as the outer response.
    if (next_card && next_deck) out.next = CardResponse::next(*next_card, *next_deck, counts);
    return out;
}

}  // namespace kestrune
