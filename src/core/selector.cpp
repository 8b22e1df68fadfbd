// The choice of the card to show. Due reviews come first, least retrievable
// first; new cards follow in stored order while the day's allowance lasts.
// The card current a moment ago is left out whenever another card remains.
#include "selector.hpp"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "learning_policy.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct DueCard {
    const CardWithState* card;
    double retrievability;
};

// Lower retrievability first, then the earlier due text, then the lower id.
bool comes_before(const DueCard& a, const DueCard& b) {
    if (a.retrievability < b.retrievability) return true;
    if (b.retrievability < a.retrievability) return false;
    const int by_due = a.card->state.due.compare(b.card->state.due);
    if (by_due != 0) return by_due < 0;
    return a.card->card.id < b.card->card.id;
}

// The stored form "YYYY-MM-DD hh:mm:ss" read digit by digit; any other text,
// or a field out of its range, is left to parse_utc, so both read every text
// alike. A large deck has thousands of due cards to read at each choice.
std::optional<Instant> read_instant(std::string_view text) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    bool plain = text.size() == shape.size();
    for (std::size_t i = 0; plain && i < shape.size(); ++i)
        plain = shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    if (plain) {
        auto num = [&](std::size_t at, std::size_t len) {
            int v = 0;
            for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
            return v;
        };
        const date::year_month_day day{date::year{num(0, 4)},
                                       date::month{static_cast<unsigned>(num(5, 2))},
                                       date::day{static_cast<unsigned>(num(8, 2))}};
        const int h = num(11, 2), m = num(14, 2), sec = num(17, 2);
        if (num(0, 4) >= 1 && day.ok() && h < 24 && m < 60 && sec < 60)
            return date::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(m) +
                   std::chrono::seconds(sec);
    }
    const auto parsed = parse_utc(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

bool is_due(const CardWithState& c, Instant now) {
    if (c.state.reps < 1) return false;
    const auto due = read_instant(c.state.due);
    return due && *due <= now;
}

}  // namespace

double retrievability(const CardWithState& card, Instant now) {
    const double stability = card.state.stability;
    if (!(stability > 0.0) || !card.last_reviewed_at) return 0.0;
    const auto last = read_instant(*card.last_reviewed_at);
    if (!last) return 0.0;
    const std::int64_t days = std::max<std::int64_t>((now - *last).count() / kSecondsPerDay, 0);
    return std::exp(-static_cast<double>(days) / stability);
}

double retrievability(const CardWithState& card) {
    return retrievability(card, now_utc());
}

SelectedCard selected(const CardWithState& card, SelectionReason reason) {
    return SelectedCard{card.card, reason};
}

std::optional<SelectedCard> Selector::select_from_candidates(
    std::int64_t new_today_remaining, std::span<const CardWithState> candidates,
    std::optional<std::int64_t> excluded) {
    return select_from_candidates(new_today_remaining, candidates, excluded, now_utc());
}

std::optional<SelectedCard> Selector::select_from_candidates(
    std::int64_t new_today_remaining, std::span<const CardWithState> candidates,
    std::optional<std::int64_t> excluded, Instant now) {
    std::vector<const CardWithState*> pool;
    pool.reserve(candidates.size());
    for (const auto& c : candidates) {
        if (!excluded || c.card.id != *excluded) pool.push_back(&c);
    }
    // With nothing else left, the excluded card may be chosen again.
    if (pool.empty()) {
        for (const auto& c : candidates) pool.push_back(&c);
    }

    // Retrievability reads the clock; take it once per card, not per comparison.
    std::vector<DueCard> due;
    for (const auto* c : pool) {
        if (is_due(*c, now)) due.push_back({c, retrievability(*c, now)});
    }
    if (!due.empty()) {
        std::stable_sort(due.begin(), due.end(), comes_before);
        return selected(*due.front().card, SelectionReason::Due);
    }

    // The allowance can fall below zero when more first reviews than allowed
    // happened today; then, as at zero, no new card is offered.
    if (new_today_remaining <= 0) return std::nullopt;
    const CardWithState* first_new = nullptr;
    for (const auto* c : pool) {
        if (c->state.reps == 0 && (!first_new || c->card.id < first_new->card.id)) first_new = c;
    }
    if (first_new) return selected(*first_new, SelectionReason::New);
    return std::nullopt;
}

Result<std::optional<SelectedCard>> Selector::select_next_in_deck(std::int64_t deck_id) {
    const auto current = storage_.get_current_card_in_deck(deck_id);
    if (!current) return std::unexpected(current.error());
    // Only the cards that can make a difference are listed, and only the
    // chosen one is read in full: decoding every card's stored lists would
    // cost far more than the choice itself on a large deck.
    std::optional<std::int64_t> excluded;
    if (*current) excluded = (*current)->id;
    const Instant now = now_utc();
    const auto candidates = storage_.list_selection_candidates(deck_id, excluded, now);
    if (!candidates) return std::unexpected(candidates.error());

    // The day's allowance of new cards matters only when no due card is left,
    // so it is read only then.
    auto choice = select_from_candidates(0, *candidates, excluded, now);
    if (!choice) {
        const auto allowance = new_card_allowance(storage_, deck_id);
        if (!allowance) return std::unexpected(allowance.error());
        const auto remaining = storage_.new_today_remaining(deck_id, *allowance);
        if (!remaining) return std::unexpected(remaining.error());
        choice = select_from_candidates(*remaining, *candidates, excluded, now);
    }
    if (choice) {
        auto card = storage_.get_card_by_id(choice->card.id);
        if (!card) return std::unexpected(card.error());
        if (!*card)
            return std::unexpected(Error::not_found("card id " + std::to_string(choice->card.id)));
        choice->card = std::move(**card);
    }

    std::optional<std::int64_t> remembered;
    if (choice) remembered = choice->card.id;
    if (auto written = storage_.set_current_card_id(remembered); !written) {
        return std::unexpected(written.error());
    }
    return choice;
}

Result<std::optional<SelectedCard>> Selector::select_current_in_deck(std::int64_t deck_id) {
    auto current = storage_.get_current_card_in_deck(deck_id);
    if (!current) return std::unexpected(current.error());
    if (*current) return SelectedCard{std::move(**current), SelectionReason::Mature};
    return select_next_in_deck(deck_id);
}

}  // namespace kestrune
