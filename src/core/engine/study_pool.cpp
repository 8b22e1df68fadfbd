/*
 * Narrows one deck, or every deck, to the cards with a wanted tag, then lists their ids or picks
 * one to show. For a choice, tagged_pool drops held cards and select_tagged passes the rest to
 * Selector::select_from_candidates: once for due cards over the whole scope, then once per deck
 * for new ones. select_current_tagged tries the remembered card id first and falls back to
 * select_tagged, which also stores the id it picks.
 */
#include "study_pool.hpp"

#include <algorithm>
#include <map>

#include "learning_policy.hpp"

namespace kestrune {

bool has_any_tag(const Card& card, std::span<const std::string> tags) {
    if (tags.empty()) return true;
    return std::any_of(card.tags.begin(), card.tags.end(), [&](const std::string& t) {
        return std::find(tags.begin(), tags.end(), t) != tags.end();
    });
}

Result<std::vector<std::int64_t>> cram_card_ids(Storage& storage,
                                                std::optional<std::int64_t> deck_id,
                                                std::span<const std::string> tags, Instant now) {
    KESTRUNE_ASSIGN(const auto frame, storage.day_frame(now));
    KESTRUNE_ASSIGN(const auto cards, storage.list_cards_with_state_filtered(deck_id));
    std::vector<std::int64_t> ids;
    for (const auto& c : cards) {
        if (!has_any_tag(c.card, tags)) continue;
        if (frame.holds) {
            // Holds are looked up card by card, so the frame's flag spares that call for each card
            // when it is false. Only the suspended flag is tested here, while tagged_pool tests
            // held().
            KESTRUNE_ASSIGN(const auto hold, storage.card_hold(c.card.id, now));
            if (hold.suspended) continue;
        }
        ids.push_back(c.card.id);
    }
    return ids;
}

namespace {

// The tagged cards of the scope that nothing holds, in ascending id.
Result<std::vector<CardWithState>> tagged_pool(Storage& storage,
                                               std::optional<std::int64_t> deck_id,
                                               std::span<const std::string> tags,
                                               const DayFrame& frame) {
    KESTRUNE_ASSIGN(auto cards, storage.list_cards_with_state_filtered(deck_id));
    std::vector<CardWithState> pool;
    for (auto& c : cards) {
        if (!has_any_tag(c.card, tags)) continue;
        if (frame.holds) {
            KESTRUNE_ASSIGN(const auto hold, storage.card_hold(c.card.id, frame.now));
            if (hold.held()) continue;
        }
        pool.push_back(std::move(c));
    }
    return pool;
}

}  // namespace

Result<std::optional<SelectedCard>> select_current_tagged(Storage& storage,
                                                          std::optional<std::int64_t> deck_id,
                                                          std::span<const std::string> tags,
                                                          Instant now) {
    KESTRUNE_ASSIGN(const auto current, storage.get_current_card_id());
    if (current) {
        KESTRUNE_ASSIGN(const auto frame, storage.day_frame(now));
        KESTRUNE_ASSIGN(const auto pool, tagged_pool(storage, deck_id, tags, frame));
        // A remembered card that has lost its tag, left the scope or become held is not in the
        // pool, so a fresh choice is made. Due here only means reps is not zero; the due time is
        // not looked at.
        for (const auto& c : pool)
            if (c.card.id == *current)
                return selected(c, c.state.reps == 0 ? SelectionReason::New : SelectionReason::Due);
    }
    return select_tagged(storage, deck_id, tags, std::nullopt, now);
}

Result<std::optional<SelectedCard>> select_tagged(Storage& storage,
                                                  std::optional<std::int64_t> deck_id,
                                                  std::span<const std::string> tags,
                                                  std::optional<std::int64_t> excluded,
                                                  Instant now) {
    // Opened before the reads, so the choice and the stored id belong to one write transaction.
    KESTRUNE_ASSIGN(auto tx, storage.begin_write());
    KESTRUNE_ASSIGN(const auto frame, storage.day_frame(now));
    std::optional<Instant> day_end;
    if (frame.day) day_end = frame.day->end;
    KESTRUNE_ASSIGN(auto pool, tagged_pool(storage, deck_id, tags, frame));
    // Due cards of every deck in the scope in the one order; no new card yet.
    auto chosen = Selector::select_from_candidates(0, pool, excluded, now, day_end);
    if (!chosen) {
        // Then new cards deck by deck, lowest deck id first, each within its
        // own allowance for the day.
        std::map<std::int64_t, std::vector<CardWithState>> by_deck;
        // Grouping keeps the ascending id order that select_from_candidates needs. Cards 3 (deck
        // 2), 5 (deck 1) and 8 (deck 2) become deck 1: 5 and deck 2: 3, 8, and the map offers deck
        // 1 first. The cards are moved out, so the pool must not be read after this.
        for (auto& c : pool) by_deck[c.card.deck_id].push_back(std::move(c));
        for (auto& [deck, in_deck] : by_deck) {
            KESTRUNE_ASSIGN(const auto progress, deck_progress(storage, deck, now));
            chosen = Selector::select_from_candidates(progress.new_today_remaining, in_deck,
                                                      excluded, now, day_end);
            if (chosen) break;
        }
    }
    // Stays empty when nothing was chosen, which clears the remembered card.
    std::optional<std::int64_t> current;
    if (chosen) current = chosen->card.id;
    KESTRUNE_TRY(storage.set_current_card_id(current));
    KESTRUNE_TRY(tx.commit());
    return chosen;
}

}  // namespace kestrune
