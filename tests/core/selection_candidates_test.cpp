// The selector reads a reduced candidate list; it must choose exactly what a
// choice over every card of the deck would choose.
#include <gtest/gtest.h>

#include <random>

#include "selector.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

TEST(SelectionCandidates, ChooseAsTheWholeDeckWould) {
    testing::TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage.has_value());
    std::mt19937 rng(20261215);
    for (int round = 0; round < 60; ++round) {
        testing::exec(*storage, "DELETE FROM decks");
        auto deck = storage->insert_deck("d" + std::to_string(round), std::nullopt);
        ASSERT_TRUE(deck.has_value());
        int size = 1 + static_cast<int>(rng() % 8);
        std::vector<ImportCard> cards;
        for (int i = 0; i < size; ++i) cards.push_back(testing::word_card("w" + std::to_string(i)));
        ASSERT_TRUE(storage->import_cards(deck->id, cards, DuplicateStrategy::Keep));
        // Random states: new, reviewed and due, reviewed and not due, damaged.
        testing::exec(*storage,
                      "UPDATE card_state SET reps = CASE abs(random()) % 4 WHEN 0 THEN 0 WHEN 1 "
                      "THEN 1 WHEN 2 THEN 2 ELSE -1 END, stability = abs(random()) % 5, "
                      "due = datetime('now', (abs(random()) % 5 - 2) || ' days')");
        testing::exec(*storage,
                      "INSERT INTO review_log (card_id, rating, reviewed_at) SELECT card_id, 3, "
                      "datetime('now', '-' || (abs(random()) % 6) || ' days') FROM card_state "
                      "WHERE reps > 0");
        auto all = storage->list_cards_with_state_filtered(deck->id);
        ASSERT_TRUE(all.has_value());
        std::optional<std::int64_t> excluded;
        if (rng() % 3 != 0) excluded = (*all)[rng() % all->size()].card.id;
        auto few = storage->list_selection_candidates(deck->id, excluded);
        ASSERT_TRUE(few.has_value());
        Instant now = now_utc();
        for (std::int64_t allowance : {-1, 0, 1, 20}) {
            auto expected = Selector::select_from_candidates(allowance, *all, excluded, now);
            auto actual = Selector::select_from_candidates(allowance, *few, excluded, now);
            ASSERT_EQ(expected.has_value(), actual.has_value()) << "round " << round;
            if (expected) {
                EXPECT_EQ(expected->card.id, actual->card.id) << "round " << round;
                EXPECT_EQ(expected->reason.value, actual->reason.value);
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
