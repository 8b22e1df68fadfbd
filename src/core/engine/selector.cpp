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

// The stored form "YYYY-MM-DD hh:mm:ss" read digit by digit; any other text,
// or a field out of its range, is left to parse_utc, so both read every text
// alike. A large deck has thousands of due cards to read at each choice.
std::optional<Instant> read_instant(std::string_view text) {
    if (text.size() == 19) {
        const auto digit = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
        };
        bool plain = text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
                     text[16] == ':';
        for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
            plain = plain && digit(i) <= 9;
        if (plain) {
            const auto num = [&](std::size_t at, std::size_t len) {
                unsigned v = 0;
                for (std::size_t i = at; i < at + len; ++i) v = v * 10 + digit(i);
                return v;
            };
            const unsigned y = num(0, 4), mo = num(5, 2), d = num(8, 2);
            const unsigned h = num(11, 2), mi = num(14, 2), sec = num(17, 2);
            const date::year_month_day day{date::year{static_cast<int>(y)}, date::month{mo},
                                           date::day{d}};
            if (y >= 1 && day.ok() && h < 24 && mi < 60 && sec < 60)
                return date::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                       std::chrono::seconds(sec);
        }
    }
    const auto parsed = parse_utc(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

bool is_due(const CandidateRow& c, Instant now) {
    if (c.reps < 1) return false;
    const auto due = read_instant(c.due);
    return due && *due <= now;
}

// Due within a learner's day: before the day's end.
bool is_due_before(const CandidateRow& c, Instant day_end) {
    if (c.reps < 1) return false;
    const auto due = read_instant(c.due);
    return due && *due < day_end;
}

double retrievability_of(double stability, std::optional<std::string_view> last_reviewed_at,
                         Instant now) {
    if (!(stability > 0.0) || !last_reviewed_at) return 0.0;
    const auto last = read_instant(*last_reviewed_at);
    if (!last) return 0.0;
    const std::int64_t days = std::max<std::int64_t>((now - *last).count() / kSecondsPerDay, 0);
    return std::exp(-static_cast<double>(days) / stability);
}

CandidateRow row_of(const CardWithState& c) {
    CandidateRow row;
    row.id = c.card.id;
    row.deck_id = c.card.deck_id;
    row.stability = c.state.stability;
    row.difficulty = c.state.difficulty;
    row.due = c.state.due;
    row.reps = c.state.reps;
    row.lapses = c.state.lapses;
    row.state = c.state.state;
    if (c.last_reviewed_at) row.last_reviewed_at = *c.last_reviewed_at;
    return row;
}

// The choice made as the candidates go by, keeping only the best so far: the
// least retrievable due card (then the earlier due text, then the lower id)
// and the lowest-id never-reviewed card, both apart from the excluded card,
// which is kept aside in case no other card turns up.
class Choice {
public:
    Choice(std::optional<std::int64_t> excluded, Instant now,
           std::optional<Instant> day_end = std::nullopt)
        : excluded_(excluded), now_(now), day_end_(day_end) {}

    void add(const CandidateRow& c, std::size_t position) {
        if (excluded_ && c.id == *excluded_) {
            add_to(alone_, c, position);
        } else {
            others_.any = true;
            add_to(others_, c, position);
        }
    }

    struct Chosen {
        std::size_t position;
        std::int64_t id;
        SelectionReason reason;
    };

    // The chosen card and why, for the day's allowance of new cards left.
    std::optional<Chosen> result(std::int64_t new_today_remaining) const {
        // With nothing else left, the excluded card may be chosen again.
        const Pool& pool = others_.any ? others_ : alone_;
        if (pool.due) return Chosen{pool.due->position, pool.due->id, SelectionReason::Due};
        // The allowance can fall below zero when more first reviews than
        // allowed happened today; then, as at zero, no new card is offered.
        if (new_today_remaining > 0 && pool.first_new)
            return Chosen{pool.first_new->position, pool.first_new->id, SelectionReason::New};
        return std::nullopt;
    }

    struct Due {
        std::size_t position;
        std::int64_t id;
        double retrievability;
        std::string due;
    };
    struct New {
        std::size_t position;
        std::int64_t id;
    };
    struct Pool {
        bool any = false;
        std::optional<Due> due;
        std::optional<New> first_new;
    };

    // A card other than the excluded one was seen.
    bool has_others() const { return others_.any; }
    const Pool& pool(bool others) const { return others ? others_ : alone_; }

    // Lower retrievability first, then the earlier due text, then the lower id.
    static bool comes_before(double r, std::string_view due, std::int64_t id, const Due& best) {
        if (r < best.retrievability) return true;
        if (best.retrievability < r) return false;
        const int by_due = due.compare(best.due);
        if (by_due != 0) return by_due < 0;
        return id < best.id;
    }

private:
    void add_to(Pool& pool, const CandidateRow& c, std::size_t position) const {
        if (day_end_ ? is_due_before(c, *day_end_) : is_due(c, now_)) {
            const double r = retrievability_of(c.stability, c.last_reviewed_at, now_);
            if (!pool.due || comes_before(r, c.due, c.id, *pool.due))
                pool.due = Due{position, c.id, r, std::string(c.due)};
            return;
        }
        if (c.reps == 0 && (!pool.first_new || c.id < pool.first_new->id))
            pool.first_new = New{position, c.id};
    }

    std::optional<std::int64_t> excluded_;
    Instant now_;
    std::optional<Instant> day_end_;
    Pool others_, alone_;
};

}  // namespace

double retrievability(const CardWithState& card, Instant now) {
    std::optional<std::string_view> last;
    if (card.last_reviewed_at) last = *card.last_reviewed_at;
    return retrievability_of(card.state.stability, last, now);
}

SelectedCard selected(const CardWithState& card, SelectionReason reason) {
    return SelectedCard{card.card, reason};
}

std::optional<SelectedCard> Selector::select_from_candidates(
    std::int64_t new_today_remaining, std::span<const CardWithState> candidates,
    std::optional<std::int64_t> excluded, Instant now) {
    return select_from_candidates(new_today_remaining, candidates, excluded, now, std::nullopt);
}

std::optional<SelectedCard> Selector::select_from_candidates(
    std::int64_t new_today_remaining, std::span<const CardWithState> candidates,
    std::optional<std::int64_t> excluded, Instant now, std::optional<Instant> day_end) {
    Choice choice(excluded, now, day_end);
    for (std::size_t i = 0; i < candidates.size(); ++i) choice.add(row_of(candidates[i]), i);
    const auto chosen = choice.result(new_today_remaining);
    if (!chosen) return std::nullopt;
    return selected(candidates[chosen->position], chosen->reason);
}

Result<std::optional<SelectedCard>> Selector::select_next_in_deck(std::int64_t deck_id) {
    KESTRUNE_ASSIGN(const auto current, storage_.get_current_card_in_deck(deck_id));
    std::optional<std::int64_t> excluded;
    if (current) excluded = current->id;
    return choose(deck_id, excluded);
}

// A frame the caller read is used as it is; otherwise it is read for each
// choice, as holds may change between the choices of one selector.
Result<DayFrame> Selector::frame() {
    if (context_.frame) return *context_.frame;
    return storage_.day_frame(context_.now);
}

Result<std::int64_t> Selector::allowance(std::int64_t deck_id) {
    if (context_.allowance && context_.allowance->deck_id == deck_id)
        return context_.allowance->new_per_day;
    return new_card_allowance(storage_, deck_id);
}

Result<std::optional<SelectedCard>> Selector::choose(std::int64_t deck_id,
                                                     std::optional<std::int64_t> excluded) {
    // Only the cards that can make a difference are read, each as it goes by,
    // and only the chosen one is read in full: decoding every card's stored
    // lists would cost far more than the choice itself on a large deck.
    const Instant now = context_.now;
    // Held cards and a learner's day change what is read; without either the
    // plain queries run.
    KESTRUNE_ASSIGN(const auto frame, this->frame());
    std::optional<Instant> day_end;
    if (frame.day) day_end = frame.day->end;
    Choice choice(excluded, now, day_end);
    const auto add = [&](const CandidateRow& c) { choice.add(c, 0); };
    if (frame.plain()) {
        KESTRUNE_TRY(storage_.scan_selection_candidates(deck_id, excluded, now, add));
    } else {
        KESTRUNE_TRY(storage_.scan_selection_candidates(deck_id, excluded, frame, add));
    }

    // The day's allowance of new cards matters only when no due card is left,
    // so it is read only then.
    auto chosen = choice.result(0);
    if (!chosen) {
        KESTRUNE_ASSIGN(const auto new_per_day, allowance(deck_id));
        KESTRUNE_ASSIGN(const auto remaining,
                        storage_.new_today_remaining_in(deck_id, new_per_day, frame));
        chosen = choice.result(remaining);
    }
    std::optional<SelectedCard> result;
    if (chosen) {
        KESTRUNE_ASSIGN(auto card, storage_.get_card_by_id(chosen->id));
        if (!card)
            return std::unexpected(Error::not_found("card id " + std::to_string(chosen->id)));
        result = SelectedCard{std::move(*card), chosen->reason};
    }

    std::optional<std::int64_t> remembered;
    if (result) remembered = result->card.id;
    KESTRUNE_TRY(storage_.set_current_card_id(remembered));
    return result;
}

Result<std::optional<SelectedCard>> Selector::select_next_in_all_decks() {
    KESTRUNE_ASSIGN(const auto current_id, storage_.get_current_card_id());
    return choose_in_all_decks(current_id);
}

Result<std::optional<SelectedCard>> Selector::select_current_in_all_decks() {
    KESTRUNE_ASSIGN(const auto current_id, storage_.get_current_card_id());
    if (current_id) {
        KESTRUNE_ASSIGN(auto card, storage_.get_card_by_id(*current_id));
        if (card) return SelectedCard{std::move(*card), SelectionReason::Current};
    }
    return choose_in_all_decks(std::nullopt);
}

Result<std::optional<SelectedCard>> Selector::choose_in_all_decks(
    std::optional<std::int64_t> excluded) {
    // Each deck is scanned as a deck's own choice scans it; the due cards of
    // all of them then compete on the one order, and only when none is due
    // does a new card come, from the first deck (in stored order) that still
    // has one and an allowance left for today.
    const Instant now = context_.now;
    KESTRUNE_ASSIGN(const auto frame, this->frame());
    std::optional<Instant> day_end;
    if (frame.day) day_end = frame.day->end;
    KESTRUNE_ASSIGN(auto decks, storage_.list_decks());
    std::sort(decks.begin(), decks.end(), [](const Deck& a, const Deck& b) { return a.id < b.id; });
    std::vector<Choice> choices;
    choices.reserve(decks.size());
    bool others = false;
    for (const auto& deck : decks) {
        choices.emplace_back(excluded, now, day_end);
        Choice& choice = choices.back();
        const auto add = [&](const CandidateRow& c) { choice.add(c, 0); };
        if (frame.plain()) {
            KESTRUNE_TRY(storage_.scan_selection_candidates(deck.id, excluded, now, add));
        } else {
            KESTRUNE_TRY(storage_.scan_selection_candidates(deck.id, excluded, frame, add));
        }
        others = others || choice.has_others();
    }

    std::optional<Choice::Due> due;
    for (const auto& choice : choices) {
        const auto& candidate = choice.pool(others).due;
        if (candidate && (!due || Choice::comes_before(candidate->retrievability, candidate->due,
                                                       candidate->id, *due)))
            due = candidate;
    }
    std::optional<std::pair<std::int64_t, SelectionReason>> chosen;
    if (due) chosen = {due->id, SelectionReason::Due};
    for (std::size_t i = 0; !chosen && i < decks.size(); ++i) {
        const auto& first_new = choices[i].pool(others).first_new;
        if (!first_new) continue;
        KESTRUNE_ASSIGN(const auto new_per_day, allowance(decks[i].id));
        KESTRUNE_ASSIGN(const auto remaining,
                        storage_.new_today_remaining_in(decks[i].id, new_per_day, frame));
        if (remaining > 0) chosen = {first_new->id, SelectionReason::New};
    }

    std::optional<SelectedCard> result;
    if (chosen) {
        KESTRUNE_ASSIGN(auto card, storage_.get_card_by_id(chosen->first));
        if (!card)
            return std::unexpected(Error::not_found("card id " + std::to_string(chosen->first)));
        result = SelectedCard{std::move(*card), chosen->second};
    }
    std::optional<std::int64_t> remembered;
    if (result) remembered = result->card.id;
    KESTRUNE_TRY(storage_.set_current_card_id(remembered));
    return result;
}

Result<std::optional<SelectedCard>> Selector::select_current_in_deck(std::int64_t deck_id) {
    KESTRUNE_ASSIGN(auto current, storage_.get_current_card_in_deck(deck_id));
    if (current) return SelectedCard{std::move(*current), SelectionReason::Current};
    // No card of the deck is current, so none is left out.
    return choose(deck_id, std::nullopt);
}

}  // namespace kestrune
