// Chooses the card a learner sees: due reviews first (least retrievable
// first), then new cards in stored order within the day's allowance. The
// remembered current card lives in the settings table, not here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "card.hpp"
#include "enum_text.hpp"
#include "error.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune {

// Why a card is shown: it is due, it is a new card within the day's
// allowance, or it was already the current card (shown again as it is). The
// last one's text is "mature", the word the documents have always used.
struct SelectionReason {
    enum Value { Due, New, Current };
    Value value = Due;
    static constexpr std::array<EnumName<Value>, 3> kNames = {
        {{Due, "due"}, {New, "new"}, {Current, "mature"}}};

    constexpr SelectionReason() = default;
    constexpr SelectionReason(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    constexpr std::string_view text() const { return enum_text(kNames, value); }
};

struct SelectedCard {
    Card card;
    SelectionReason reason;
};

// e^(-t/S) over whole days since the last review; 0 when never reviewed,
// unreadable, or S <= 0.
double retrievability(const CardWithState& card, Instant now);

SelectedCard selected(const CardWithState& card, SelectionReason reason);

// What a choice is made under: the moment, and what the caller has read
// already so that the choice does not read it again (the day frame at that
// moment, a deck's daily allowance of new cards).
struct SelectionContext {
    Instant now;
    std::optional<DayFrame> frame;
    struct Allowance {
        std::int64_t deck_id = 0;
        std::int64_t new_per_day = 0;
    };
    std::optional<Allowance> allowance;
};

class Selector {
public:
    Selector(Storage& storage, Instant now) : storage_(storage), context_{now, {}, {}} {}
    Selector(Storage& storage, SelectionContext context)
        : storage_(storage), context_(std::move(context)) {}

    Result<std::optional<SelectedCard>> select_current_in_deck(std::int64_t deck_id);
    Result<std::optional<SelectedCard>> select_next_in_deck(std::int64_t deck_id);
    // The same over every deck at once: the due cards of all decks in the
    // one order, then new cards deck by deck (lowest deck id first), each
    // within its deck's allowance. The current card may be of any deck.
    Result<std::optional<SelectedCard>> select_current_in_all_decks();
    Result<std::optional<SelectedCard>> select_next_in_all_decks();

    // Chooses and remembers the deck's next card, leaving out `excluded`
    // unless no other card remains: the choice after a step that knows
    // which card it leaves out.
    Result<std::optional<SelectedCard>> choose(std::int64_t deck_id,
                                               std::optional<std::int64_t> excluded);
    Result<std::optional<SelectedCard>> choose_in_all_decks(std::optional<std::int64_t> excluded);

    // The pure choice; candidates in ascending card id.
    static std::optional<SelectedCard> select_from_candidates(
        std::int64_t new_today_remaining, std::span<const CardWithState> candidates,
        std::optional<std::int64_t> excluded, Instant now);
    // The same within a learner's day: a card is due when its due time is
    // before `day_end`.
    static std::optional<SelectedCard> select_from_candidates(
        std::int64_t new_today_remaining, std::span<const CardWithState> candidates,
        std::optional<std::int64_t> excluded, Instant now, std::optional<Instant> day_end);

private:
    Result<DayFrame> frame();
    Result<std::int64_t> allowance(std::int64_t deck_id);

    Storage& storage_;
    SelectionContext context_;
};

}  // namespace kestrune
