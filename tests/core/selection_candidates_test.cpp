// The selector reads a reduced candidate list; it must choose exactly what a
// choice over every card of the deck would choose.
#include <gtest/gtest.h>

#include <random>

#include "learning_policy.hpp"
#include "selector.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"
#include "testing/listings.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

// Every random value comes from the test's seeded generator, never from
// SQLite, so a failing round can be replayed.
std::int64_t pick(std::mt19937& rng, std::int64_t n) {
    // Gives a number from 0 to n - 1. n must be positive and fit in 32 bits; the largest passed
    // here is 864000, ten days in seconds.
    return static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(n));
}

// Reads card_state and not cards, so it also returns the rows whose card has been deleted, which
// the one-deck test below depends on. The ids of all decks in the file come together.
std::vector<std::int64_t> state_ids(Storage& storage) {
    std::vector<std::int64_t> ids;
    const auto all =
        testing::query_text(storage, "SELECT group_concat(card_id, ',') FROM card_state");
    // The last id has no comma after it, so the end of the text stands in for one. For "3,14" the
    // first pass reads 3 and moves to position 2, the second reads 14 and moves to 5, past the
    // end, which stops the loop.
    for (std::size_t at = 0; at < all.size();) {
        auto comma = all.find(',', at);
        if (comma == std::string::npos) comma = all.size();
        ids.push_back(std::stoll(all.substr(at, comma - at)));
        at = comma + 1;
    }
    return ids;
}

// Runs `make(id)` for each id as one transaction of statements.
template <class Make>
void for_each_row(Storage& storage, const std::vector<std::int64_t>& ids, Make make) {
    // A single transaction saves a commit for each row, which counts with thousands of rows. Every
    // text from `make` must end with a semicolon or be empty, since the texts are simply joined.
    std::string sql = "BEGIN;";
    for (auto id : ids) sql += make(id);
    sql += "COMMIT;";
    testing::exec(storage, sql);
}

// Builds small random decks and makes each choice twice, once from the full listing and once from
// the reduced one. Both the card and the reason must agree, since the right card for the wrong
// reason would still show that a needed candidate was dropped.
TEST(SelectionCandidates, ChooseAsTheWholeDeckWould) {
    testing::TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage.has_value());
    std::mt19937 rng(20261215);
    for (int round = 0; round < 60; ++round) {
        testing::exec(*storage, "DELETE FROM decks");
        auto deck = storage->insert_deck("d" + std::to_string(round), std::nullopt);
        ASSERT_TRUE(deck.has_value());
        // Decks of one to eight cards make the rare cases frequent: nothing due, nothing new, or
        // the excluded card being the only one.
        int size = 1 + static_cast<int>(rng() % 8);
        std::vector<ImportCard> cards;
        for (int i = 0; i < size; ++i) cards.push_back(testing::word_card("w" + std::to_string(i)));
        ASSERT_TRUE(storage->import_cards(deck->id, cards, DuplicateStrategy::Keep));
        // Random states: new, reviewed and due, reviewed and not due, damaged.
        const auto ids = state_ids(*storage);
        // A reps of -1 is neither new (0) nor reviewed (above 0), and a stability of 0 on a
        // reviewed card is damage too. Due times run from two days ago to two days ahead.
        for_each_row(*storage, ids, [&](std::int64_t id) {
            const int reps[] = {0, 1, 2, -1};
            return "UPDATE card_state SET reps = " + std::to_string(reps[pick(rng, 4)]) +
                   ", stability = " + std::to_string(pick(rng, 5)) + ", due = datetime('now', '" +
                   std::to_string(pick(rng, 5) - 2) +
                   " days') WHERE card_id = " + std::to_string(id) + ";";
        });
        // The SELECT finds a row only when reps is above 0, so new and damaged cards get no
        // review. The review time is drawn without regard to the due time, so the two need not fit
        // together.
        for_each_row(*storage, ids, [&](std::int64_t id) {
            return "INSERT INTO review_log (card_id, rating, reviewed_at) SELECT card_id, 3, "
                   "datetime('now', '-" +
                   std::to_string(pick(rng, 6)) +
                   " days') FROM card_state WHERE reps > 0 AND "
                   "card_id = " +
                   std::to_string(id) + ";";
        });
        auto all = testing::cards_with_state(*storage, deck->id);
        ASSERT_TRUE(all.has_value());
        std::optional<std::int64_t> excluded;
        // Two rounds in three exclude a card on average. It is taken from the listing, so it is
        // always a card of this deck.
        if (rng() % 3 != 0) excluded = (*all)[rng() % all->size()].card.id;
        auto few = testing::selection_candidates(*storage, deck->id, excluded);
        ASSERT_TRUE(few.has_value());
        // Both choices use the same instant, so a card that becomes due between the two calls
        // cannot make them differ.
        Instant now = now_utc();
        // The candidate list is read once, without knowing the allowance, so one list has to serve
        // every allowance. The remaining allowance can drop below zero, see whole_deck_counts(),
        // which is why -1 is tried as well as 0.
        for (std::int64_t allowance : {-1, 0, 1, 20}) {
            auto expected = Selector::select_from_candidates(allowance, *all, excluded, now);
            auto actual = Selector::select_from_candidates(allowance, *few, excluded, now);
            // Stops the test when only one side found a card, since the lines below read both.
            ASSERT_EQ(expected.has_value(), actual.has_value()) << "round " << round;
            if (expected) {
                EXPECT_EQ(expected->card.id, actual->card.id) << "round " << round;
                EXPECT_EQ(expected->reason.value, actual->reason.value);
            }
        }
    }
}

// The counts as the plain queries over the whole deck give them.
ProgressCounts whole_deck_counts(Storage& storage, std::int64_t deck) {
    const std::string d = std::to_string(deck);
    ProgressCounts c;
    // Due times are compared as text, and this sets what the program's count must match.
    // "2026-03-01T08:00:00Z" sorts after "2026-03-01 12:00:00" because "T" comes after a space, so
    // it is not yet due here, and 'soon' sorts after any digit and is never due.
    c.due_count = testing::query_int(
        storage,
        "SELECT COUNT(*) FROM card_state s JOIN cards c ON c.id = s.card_id WHERE "
        "c.deck_id = " +
            d + " AND s.reps > 0 AND s.due <= datetime('now')");
    // Only a reps of exactly 0 is new; a damaged card with -1 is left out here and in the due
    // count alike.
    const auto fresh = testing::query_int(
        storage,
        "SELECT COUNT(*) FROM card_state s JOIN cards c ON c.id = s.card_id WHERE "
        "c.deck_id = " +
            d + " AND s.reps = 0");
    // date() reads the time, moving one with an offset to UTC. For text that is no time it gives
    // NULL, which equals no day, so such a review is not counted.
    c.reviewed_today = testing::query_int(
        storage,
        "SELECT COUNT(*) FROM review_log r JOIN cards c ON c.id = r.card_id WHERE "
        "c.deck_id = " +
            d + " AND date(r.reviewed_at) = date('now')");
    // A card is new today when its earliest review is from today. MIN picks the earliest as text
    // and date() is applied afterwards; swapping the two would change the result for times stored
    // in mixed forms. Grouping by card makes several reviews at one time count once.
    c.new_today = testing::query_int(
        storage,
        "SELECT COUNT(*) FROM (SELECT r.card_id FROM review_log r JOIN cards c ON "
        "c.id = r.card_id WHERE c.deck_id = " +
            d + " GROUP BY r.card_id HAVING date(MIN(r.reviewed_at)) = date('now'))");
    // Not held at zero: with a quota of 20, say, and 25 cards started today this is -5, and the
    // program's count has to give the same.
    c.new_today_remaining = std::min(fresh, kDefaultNewPerDay - c.new_today);
    return c;
}

// A week of statistics as "day:reviews/again/hard/good/easy;" entries.
std::string week_text(const std::vector<DailyReviewBucket>& week) {
    // Must produce the very format that grouped_week_text() builds in SQL, for example
    // "2026-03-01:3/1/0/2/0;" for one Again and two Good. A week without reviews is the empty
    // string.
    std::string out;
    for (const auto& b : week)
        out += b.day + ":" + std::to_string(b.reviews) + "/" + std::to_string(b.again) + "/" +
               std::to_string(b.hard) + "/" + std::to_string(b.good) + "/" +
               std::to_string(b.easy) + ";";
    return out;
}

// The same entries as the plain grouped query over the whole deck gives them.
std::string grouped_week_text(Storage& storage, std::int64_t deck, const std::string& first,
                              const std::string& last) {
    // A day without reviews gives no entry, so the program's list must leave such days out too.
    // COALESCE turns the NULL of an empty week into an empty text. A rating such as 2.5 counts in
    // n but in none of the four sums.
    return testing::query_text(
        storage,
        "SELECT COALESCE(group_concat(x, ''), '') FROM (SELECT day || ':' || n || '/' || a || "
        "'/' || h || '/' || g || '/' || e || ';' AS x FROM (SELECT date(r.reviewed_at) AS day, "
        "COUNT(*) AS n, SUM(r.rating = 1) AS a, SUM(r.rating = 2) AS h, SUM(r.rating = 3) AS g, "
        "SUM(r.rating = 4) AS e FROM review_log r JOIN cards c ON c.id = r.card_id WHERE "
        "c.deck_id = " +
            std::to_string(deck) + " AND date(r.reviewed_at) BETWEEN '" + first + "' AND '" + last +
            "' GROUP BY day ORDER BY day))");
}

// Hand-edited files: due and review times in every form the selector or the
// queries read (RFC 3339 with a "T" or an offset, one-digit fields, text that
// is no time at all, a blob), in a small deck and in one large enough to be
// read through the file-wide indexes, beside another deck.
TEST(SelectionCandidates, HandEditedTimesChooseAndCountAsTheWholeDeck) {
    // Three decks share the file: two of 1100 cards and one of 12. The choices are made in the
    // large and the small deck, while the third is there so that its rows could be counted by
    // mistake.
    testing::TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage.has_value());
    std::vector<ImportCard> big;
    for (int i = 0; i < 1100; ++i) big.push_back(testing::word_card("b" + std::to_string(i)));
    auto other = storage->insert_deck("other", std::nullopt);
    auto large = storage->insert_deck("large", std::nullopt);
    auto small = storage->insert_deck("small", std::nullopt);
    ASSERT_TRUE(other && large && small);
    ASSERT_TRUE(storage->import_cards(other->id, big, DuplicateStrategy::Keep));
    ASSERT_TRUE(storage->import_cards(large->id, big, DuplicateStrategy::Keep));
    // Keeps the first 12 words, so the small deck repeats words of the others and only the deck id
    // tells the cards apart.
    big.resize(12);
    ASSERT_TRUE(storage->import_cards(small->id, big, DuplicateStrategy::Keep));

    // Each form is a SQL expression of a random offset r in seconds.
    const char* forms[] = {
        "datetime('now', r || ' seconds')",
        "replace(datetime('now', r || ' seconds'), ' ', 'T') || 'Z'",
        "replace(datetime('now', r || ' seconds'), ' ', 'T') || '+05:00'",
        "replace(datetime('now', r || ' seconds'), ' ', 'T') || '-01:30'",
        "ltrim(replace(datetime('now', r || ' seconds'), '-0', '-'), '0')",
        "replace(datetime('now', r || ' seconds'), ' ', '  ')",
        "date('now', r || ' seconds')",
        "'soon'",
    };
    // Tag lists as someone editing the file might leave them: valid JSON in
    // forms the program never writes, which the open must still read.
    const char* tag_forms[] = {
        R"('[]')",        R"('[ ]')",
        R"('["a"]')",     R"('[ "a" , "b" ]')",
        R"('["a\"b"]')",  R"('["\u00e9t\u00e9"]')",
        R"('["x","x"]')", "'[\"\u00e9t\u00e9\"]'",
    };
    std::mt19937 rng(7);
    // Read once, because no card is deleted in this test. It covers all three decks, so the edits
    // below also land in the deck that is never asked about.
    const auto ids = state_ids(*storage);
    for (int round = 0; round < 12; ++round) {
        testing::exec(*storage, "DELETE FROM review_log");
        // Gives every due time its plain form again before the odd forms are laid over it, so that
        // these do not pile up from round to round. The tag edits further down are not undone and
        // do build up.
        for_each_row(*storage, ids, [&](std::int64_t id) {
            const int reps[] = {0, 0, 1, 3, -1};
            return "UPDATE card_state SET reps = " + std::to_string(reps[pick(rng, 5)]) +
                   ", stability = " + std::to_string(pick(rng, 5)) + ", due = datetime('now', '" +
                   std::to_string(pick(rng, 5) - 2) +
                   " days') WHERE card_id = " + std::to_string(id) + ";";
        });
        // Every form gets its own pass over all cards. With eight forms and a chance of one in
        // eight, a card gets one review per round on average, often in a different form from its
        // neighbours. A later pass may overwrite a due time set by an earlier one.
        for (const char* form : forms) {
            std::string f(form);
            auto at = [&](std::int64_t r) {
                std::string e = f;
                // Replaces only the letter r, so "r || ' seconds'" becomes "(-90) || ' seconds'".
                // The result no longer contains "r ||", which ends the loop. 'soon' has no offset
                // and stays as it is.
                for (std::size_t p; (p = e.find("r ||")) != std::string::npos;)
                    e.replace(p, 1, "(" + std::to_string(r) + ")");
                return e;
            };
            std::string sql = "BEGIN;";
            for (auto id : ids) {
                const std::string card = std::to_string(id);
                // The offset runs from -100000 to 99999 seconds, about 28 hours to either side of
                // now, so that the edited due times fall both before and after it.
                if (pick(rng, 30) == 0)
                    sql += "UPDATE card_state SET due = " + at(pick(rng, 200000) - 100000) +
                           " WHERE card_id = " + card + ";";
                // Reviews lie up to about three and a half days back, so some fall on today and
                // others do not, which the two counts for today need.
                if (pick(rng, 8) == 0)
                    sql += "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + card +
                           ", 3, " + at(-pick(rng, 300000)) + ");";
            }
            testing::exec(*storage, sql + "COMMIT;");
        }
        // About one card in fifty gets a hand-written tag list each round. The lists are kept as
        // raw text, so that the check after the reopening sees even a changed space.
        std::string tags = "BEGIN;";
        for (auto id : ids)
            if (pick(rng, 50) == 0)
                tags += std::string("UPDATE cards SET tags = ") + tag_forms[pick(rng, 8)] +
                        " WHERE id = " + std::to_string(id) + ";";
        testing::exec(*storage, tags + "COMMIT;");
        // The open reads every edited list and changes none of them.
        const auto before =
            testing::query_text(*storage, "SELECT group_concat(tags, '|') FROM cards");
        // The new Storage is opened before the old one is replaced, so for a moment both have the
        // file open.
        storage = Storage::open(dir.path() / "k.db");
        ASSERT_TRUE(storage.has_value()) << storage.error().display();
        EXPECT_EQ(testing::query_text(*storage, "SELECT group_concat(tags, '|') FROM cards"),
                  before);
        for (const auto& deck : {*large, *small}) {
            auto all = testing::cards_with_state(*storage, deck.id);
            ASSERT_TRUE(all.has_value());
            std::optional<std::int64_t> excluded;
            if (rng() % 3 != 0) excluded = (*all)[rng() % all->size()].card.id;
            // The same instant goes to the query that reduces the list and to both choices. With
            // due times only seconds or hours from now, different instants could disagree on what
            // is due.
            Instant now = now_utc();
            auto few = testing::selection_candidates(*storage, deck.id, excluded, now);
            ASSERT_TRUE(few.has_value()) << few.error().display();
            // Makes sure the list really was reduced. If it held the whole deck, the comparisons
            // below would pass without testing anything.
            EXPECT_LT(few->size(), all->size());
            for (std::int64_t allowance : {-1, 0, 1, 20}) {
                auto expected = Selector::select_from_candidates(allowance, *all, excluded, now);
                auto actual = Selector::select_from_candidates(allowance, *few, excluded, now);
                ASSERT_EQ(expected.has_value(), actual.has_value()) << "round " << round;
                if (expected) {
                    EXPECT_EQ(expected->card.id, actual->card.id) << "round " << round;
                    EXPECT_EQ(expected->reason.value, actual->reason.value);
                }
            }
            auto counts = storage->progress_counts_by_deck(deck.id, kDefaultNewPerDay, now_utc());
            ASSERT_TRUE(counts.has_value());
            // Asked again in each round and for each deck, since the expected numbers follow from
            // the rows just written.
            auto want = whole_deck_counts(*storage, deck.id);
            EXPECT_EQ(counts->due_count, want.due_count) << "round " << round;
            EXPECT_EQ(counts->new_today, want.new_today) << "round " << round;
            EXPECT_EQ(counts->reviewed_today, want.reviewed_today) << "round " << round;
            EXPECT_EQ(counts->new_today_remaining, want.new_today_remaining) << "round " << round;
            // This count has a call of its own, which must agree with the one inside the progress
            // counts.
            auto remaining = storage->new_today_remaining(deck.id, kDefaultNewPerDay, now_utc());
            ASSERT_TRUE(remaining.has_value());
            EXPECT_EQ(*remaining, want.new_today_remaining);
            auto count = storage->card_count_by_deck(deck.id);
            ASSERT_TRUE(count.has_value());
            EXPECT_EQ(*count, static_cast<std::int64_t>(all->size()));
        }
    }
}

// A file holding one large deck is read over the deck's id range, with no
// deck lookup per card. Rows left behind by cards deleted with foreign keys
// off (state and log rows of no card) must still not count: first past the
// ends of the range, then, once a deleted card leaves a gap, anywhere.
TEST(SelectionCandidates, OneDeckFileChoosesAndCountsAsTheWholeDeck) {
    testing::TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage.has_value());
    auto deck = storage->insert_deck("only", std::nullopt);
    ASSERT_TRUE(deck.has_value());
    std::vector<ImportCard> cards;
    for (int i = 0; i < 1200; ++i) cards.push_back(testing::word_card("w" + std::to_string(i)));
    ASSERT_TRUE(storage->import_cards(deck->id, cards, DuplicateStrategy::Keep));
    // Each entry serves three rounds: rounds 0 to 2 run with no card deleted, 3 to 5 without the
    // lowest and highest id, and 6 to 8 with a gap inside the range as well.
    const char* removals[] = {
        "",
        "DELETE FROM cards WHERE id IN (SELECT MIN(id) FROM cards UNION SELECT MAX(id) FROM "
        "cards);",
        "DELETE FROM cards WHERE id = (SELECT MIN(id) + 500 FROM cards);",
    };
    std::mt19937 rng(1215);
    for (int round = 0; round < 9; ++round) {
        if (round % 3 == 0)
            testing::exec(*storage, std::string("PRAGMA foreign_keys = OFF;") +
                                        removals[round / 3] + "PRAGMA foreign_keys = ON;");
        testing::exec(*storage, "DELETE FROM review_log");
        // Read again each round. The ids of deleted cards are still among them, so their leftover
        // rows also get random states and could be mistaken for due or new cards.
        const auto ids = state_ids(*storage);
        for_each_row(*storage, ids, [&](std::int64_t id) {
            const int reps[] = {0, 0, 1, 3, -1};
            return "UPDATE card_state SET reps = " + std::to_string(reps[pick(rng, 5)]) +
                   ", stability = " + std::to_string(pick(rng, 5)) + ", due = datetime('now', '" +
                   std::to_string(pick(rng, 5) - 2) +
                   " days') WHERE card_id = " + std::to_string(id) + ";";
        });
        // The log of the deleted cards too, as a hand edit could write it.
        testing::exec(*storage, "PRAGMA foreign_keys = OFF");
        // Each card gets none to two reviews, up to ten days back. The statistics below cover
        // seven days, so some reviews fall outside the range and must be left out.
        for_each_row(*storage, ids, [&](std::int64_t id) {
            std::string sql;
            for (int n = static_cast<int>(pick(rng, 3)); n > 0; --n)
                sql += "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" +
                       std::to_string(id) + ", " + std::to_string(1 + pick(rng, 4)) +
                       ", datetime('now', '-" + std::to_string(pick(rng, 10 * 86400)) +
                       " seconds'));";
            return sql;
        });
        testing::exec(*storage, "PRAGMA foreign_keys = ON");

        // The reference for the choices. Deleted cards must be missing from it, as they have no
        // row in the deck any more.
        auto all = testing::cards_with_state(*storage, deck->id);
        ASSERT_TRUE(all.has_value());
        std::optional<std::int64_t> excluded;
        if (rng() % 3 != 0) excluded = (*all)[rng() % all->size()].card.id;
        const Instant now = now_utc();
        auto few = testing::selection_candidates(*storage, deck->id, excluded, now);
        ASSERT_TRUE(few.has_value()) << few.error().display();
        for (std::int64_t allowance : {-1, 0, 1, 20}) {
            auto expected = Selector::select_from_candidates(allowance, *all, excluded, now);
            auto actual = Selector::select_from_candidates(allowance, *few, excluded, now);
            ASSERT_EQ(expected.has_value(), actual.has_value()) << "round " << round;
            if (expected) {
                EXPECT_EQ(expected->card.id, actual->card.id) << "round " << round;
                EXPECT_EQ(expected->reason.value, actual->reason.value);
            }
        }
        auto counts = storage->progress_counts_by_deck(deck->id, kDefaultNewPerDay, now_utc());
        ASSERT_TRUE(counts.has_value());
        // These queries join the cards table, so the leftover rows drop out of the expected counts
        // by themselves.
        const auto want = whole_deck_counts(*storage, deck->id);
        EXPECT_EQ(counts->due_count, want.due_count) << "round " << round;
        EXPECT_EQ(counts->new_today, want.new_today) << "round " << round;
        EXPECT_EQ(counts->reviewed_today, want.reviewed_today) << "round " << round;
        EXPECT_EQ(counts->new_today_remaining, want.new_today_remaining) << "round " << round;

        // Six days back up to today, both ends included, makes seven days. SQLite supplies both
        // dates, so they are UTC days like those date() gives for the reviews.
        const std::string first = testing::query_text(*storage, "SELECT date('now', '-6 days')");
        const std::string last = testing::query_text(*storage, "SELECT date('now')");
        auto stats = storage->review_stats_by_deck_and_day_range(deck->id, first, last);
        ASSERT_TRUE(stats.has_value());
        // Compared as one text, which checks the order of the days as well as each number, and
        // shows the whole week when it fails.
        EXPECT_EQ(week_text(*stats), grouped_week_text(*storage, deck->id, first, last))
            << "round " << round;
    }
}

// A deck alone in the file reads its due cards ahead and visits them in id
// order: hand-edited times still choose as the whole deck, and of two
// damaged due cards the lower id fails the scan, whichever is due first.
TEST(SelectionCandidates, OneDeckFileReadsHandEditedAndDamagedRowsAsOneQueryWould) {
    testing::TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage.has_value());
    auto deck = storage->insert_deck("only", std::nullopt);
    ASSERT_TRUE(deck.has_value());
    std::vector<ImportCard> cards;
    for (int i = 0; i < 1200; ++i) cards.push_back(testing::word_card("w" + std::to_string(i)));
    ASSERT_TRUE(storage->import_cards(deck->id, cards, DuplicateStrategy::Keep));
    // {} marks the place of the offset in seconds. The first form is the plain one; the random
    // picks below use it for the greater part of the rows.
    const char* forms[] = {
        "datetime('now', '{} seconds')",
        "replace(datetime('now', '{} seconds'), ' ', 'T') || '+05:00'",
        "ltrim(replace(datetime('now', '{} seconds'), '-0', '-'), '0')",
        "date('now', '{} seconds')",
        "'soon'",
    };
    // Each form has at most one {}, so a single replacement is enough. 'soon' has none and is
    // returned unchanged.
    const auto form = [&](std::size_t f, std::int64_t seconds) {
        std::string e = forms[f];
        const auto at = e.find("{}");
        return at == std::string::npos ? e : e.replace(at, 2, std::to_string(seconds));
    };
    std::mt19937 rng(2027);
    const auto ids = state_ids(*storage);
    for (int round = 0; round < 6; ++round) {
        testing::exec(*storage, "DELETE FROM review_log");
        // About one due time in ten and one review in eight draws from all the forms, the rest
        // stay plain. Due times run from three days ago to just under two days ahead, so a good
        // part of the reviewed cards is due.
        for_each_row(*storage, ids, [&](std::int64_t id) {
            const int reps[] = {0, 0, 1, 3};
            const auto card = std::to_string(id);
            std::string sql =
                "UPDATE card_state SET reps = " + std::to_string(reps[pick(rng, 4)]) +
                ", stability = " + std::to_string(pick(rng, 5)) + ", due = " +
                form(pick(rng, 10) == 0 ? pick(rng, 5) : 0, pick(rng, 5 * 86400) - 3 * 86400) +
                " WHERE card_id = " + card + ";";
            for (int n = static_cast<int>(pick(rng, 3)); n > 0; --n)
                sql += "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + card +
                       ", 3, " + form(pick(rng, 8) == 0 ? pick(rng, 5) : 0, -pick(rng, 864000)) +
                       ");";
            return sql;
        });
        // The reference here is the storage's own listing of the deck, read as one query.
        auto all = storage->list_cards_with_state_filtered(deck->id);
        ASSERT_TRUE(all.has_value());
        std::optional<std::int64_t> excluded;
        if (rng() % 3 != 0) excluded = (*all)[rng() % all->size()].card.id;
        const Instant now = now_utc();
        auto few = testing::selection_candidates(*storage, deck->id, excluded, now);
        ASSERT_TRUE(few.has_value()) << few.error().display();
        for (std::int64_t allowance : {0, 20}) {
            auto expected = Selector::select_from_candidates(allowance, *all, excluded, now);
            auto actual = Selector::select_from_candidates(allowance, *few, excluded, now);
            ASSERT_EQ(expected.has_value(), actual.has_value()) << "round " << round;
            if (expected) EXPECT_EQ(expected->card.id, actual->card.id) << "round " << round;
        }
    }
    // Two damaged due cards: the higher id is due first.
    testing::exec(*storage,
                  "UPDATE card_state SET reps = 1, due = '2020-01-02 00:00:00', lapses = "
                  "1099511627776 WHERE card_id = " +
                      std::to_string(ids[10]) +
                      "; UPDATE card_state SET reps = 1, due = '2020-01-01 00:00:00', "
                      "difficulty = 'x' WHERE card_id = " +
                      std::to_string(ids[20]));
    // The lower id has a lapses value of 2^40 = 1099511627776, out of range for its column; the
    // higher id has text as its difficulty and is due a day earlier. Reading in due order would
    // report the difficulty, so the message about index 7 shows that the rows were visited by id.
    // This comes last because it leaves the deck unreadable.
    auto damaged = testing::selection_candidates(*storage, deck->id, std::nullopt, now_utc());
    ASSERT_FALSE(damaged.has_value());
    EXPECT_NE(damaged.error().display().find("Integer 1099511627776 out of range at index 7"),
              std::string::npos)
        << damaged.error().display();
}

// Held cards, in every layout a deck's queries can read it in: choosing and
// counting give what the whole deck gives with the held cards taken out,
// over UTC days and, every other round, over a learner's day. Holds come in
// every form a row can take: suspended, buried until a time past or to come,
// both, neither, and a burial time that is not a time.
TEST(SelectionCandidates, HeldCardsChooseAndCountAsTheWholeDeckWithoutThem) {
    // Two files give the three layouts: a large and a small deck that share a file, and a large
    // deck alone in its own.
    testing::TempDir dir;
    auto shared = Storage::open(dir.path() / "shared.db");
    auto alone = Storage::open(dir.path() / "alone.db");
    ASSERT_TRUE(shared.has_value() && alone.has_value());
    std::vector<ImportCard> big;
    for (int i = 0; i < 1100; ++i) big.push_back(testing::word_card("b" + std::to_string(i)));
    auto other = shared->insert_deck("other", std::nullopt);
    auto large = shared->insert_deck("large", std::nullopt);
    auto small = shared->insert_deck("small", std::nullopt);
    auto only = alone->insert_deck("only", std::nullopt);
    ASSERT_TRUE(other && large && small && only);
    ASSERT_TRUE(shared->import_cards(other->id, big, DuplicateStrategy::Keep));
    ASSERT_TRUE(shared->import_cards(large->id, big, DuplicateStrategy::Keep));
    ASSERT_TRUE(alone->import_cards(only->id, big, DuplicateStrategy::Keep));
    big.resize(12);
    ASSERT_TRUE(shared->import_cards(small->id, big, DuplicateStrategy::Keep));
    // One entry for each kind of burial: none, already over, still running, and text that is no
    // time. Combined with suspended being 0 or 1 they give every form of hold.
    const char* burials[] = {"NULL", "datetime('now', '-1 hours')", "datetime('now', '+1 hours')",
                             "'soon'"};
    std::mt19937 rng(2101);
    // Points at one of the two storages without owning it. They are never reopened in this test,
    // so the pointers stay valid.
    struct Layout {
        Storage* storage;
        std::int64_t deck;
    };
    for (int round = 0; round < 6; ++round) {
        for (const auto layout : {Layout{&*shared, large->id}, Layout{&*shared, small->id},
                                  Layout{&*alone, only->id}}) {
            Storage& storage = *layout.storage;
            SCOPED_TRACE(testing::query_text(
                storage, "SELECT name FROM decks WHERE id = " + std::to_string(layout.deck)));
            // Odd rounds store a day start of 04:00 and even rounds remove it again. Without the
            // removal, the setting would carry over from the round before.
            const bool learner_day = round % 2 == 1;
            testing::exec(storage, learner_day ? "DELETE FROM review_log; DELETE FROM card_hold; "
                                                 "INSERT OR REPLACE INTO settings (key, value) "
                                                 "VALUES ('day-start', '04:00')"
                                               : "DELETE FROM review_log; DELETE FROM card_hold; "
                                                 "DELETE FROM settings WHERE key = 'day-start'");
            // Covers every card in the file, so the other decks hold random states, reviews and
            // holds too. Since the rows are rewritten for each layout, the two decks in the shared
            // file are tested on different data.
            for_each_row(storage, state_ids(storage), [&](std::int64_t id) {
                const int reps[] = {0, 0, 1, 3};
                const auto card = std::to_string(id);
                std::string sql =
                    "UPDATE card_state SET reps = " + std::to_string(reps[pick(rng, 4)]) +
                    ", stability = " + std::to_string(1 + pick(rng, 5)) +
                    ", due = datetime('now', '" + std::to_string(pick(rng, 5) - 2) +
                    " days') WHERE card_id = " + card + ";";
                if (pick(rng, 4) == 0)
                    sql += "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + card +
                           ", 3, datetime('now', '-" + std::to_string(pick(rng, 3 * 86400)) +
                           " seconds'));";
                if (pick(rng, 5) == 0)
                    sql += "INSERT INTO card_hold (card_id, suspended, buried_until) VALUES (" +
                           card + ", " + std::to_string(pick(rng, 2)) + ", " +
                           burials[pick(rng, 4)] + ");";
                return sql;
            });
            // Taken after the rows are written and then used for everything below, through the
            // frame or directly, so that the end of a burial or a due time is judged at one
            // instant.
            const Instant now = now_utc();
            auto frame = storage.day_frame(now);
            ASSERT_TRUE(frame.has_value());
            // Checks that the frame reports holds and has a day only when a day start is set.
            // Otherwise the comparisons below could pass without either being used.
            ASSERT_TRUE(frame->holds);
            ASSERT_EQ(frame->day.has_value(), learner_day);
            std::optional<Instant> day_end;
            if (learner_day) day_end = frame->day->end;
            // A burial is compared as text: 'soon' sorts after any digit, so it holds the card,
            // while NULL compares as unknown and holds nothing unless the card is suspended.
            const std::string in_force =
                "suspended = 1 OR buried_until > '" + format_utc(now) + "'";
            const std::string held = "(SELECT card_id FROM card_hold WHERE " + in_force + ")";
            // The commas at both ends let a search for ",12," find card 12 and not card 112.
            const auto held_ids = testing::query_text(
                storage,
                "SELECT ',' || group_concat(card_id, ',') || ',' FROM card_hold WHERE " + in_force);
            auto all = testing::cards_with_state(storage, layout.deck);
            ASSERT_TRUE(all.has_value());
            // Taking the held cards out of the full listing gives the reference: the selector gets
            // no word of holds, so the reduced list has to arrive without them.
            std::erase_if(*all, [&](const CardWithState& c) {
                return held_ids.find("," + std::to_string(c.card.id) + ",") != std::string::npos;
            });
            std::optional<std::int64_t> excluded;
            // Chosen after the held cards are removed, so the excluded card is always one that
            // could have been picked.
            if (rng() % 3 != 0) excluded = (*all)[rng() % all->size()].card.id;
            auto few = testing::selection_candidates(storage, layout.deck, excluded, *frame);
            ASSERT_TRUE(few.has_value()) << few.error().display();
            for (std::int64_t allowance : {0, 20}) {
                auto expected =
                    Selector::select_from_candidates(allowance, *all, excluded, now, day_end);
                auto actual =
                    Selector::select_from_candidates(allowance, *few, excluded, now, day_end);
                ASSERT_EQ(expected.has_value(), actual.has_value()) << "round " << round;
                if (expected) EXPECT_EQ(expected->card.id, actual->card.id) << "round " << round;
            }
            auto counts = storage.progress_counts_in(layout.deck, kDefaultNewPerDay, *frame);
            ASSERT_TRUE(counts.has_value()) << counts.error().display();
            // Only a starting point, because the helper knows neither holds nor a learner's day.
            // The due count and the remaining new cards are always replaced below, the two counts
            // for today only when a learner's day applies. Reviews of held cards still count, so
            // those two need no filter.
            auto want = whole_deck_counts(storage, layout.deck);
            const std::string deck = std::to_string(layout.deck);
            // Over a learner's day everything due before the day ends counts already, with the end
            // itself left out. Otherwise a card counts once its due time is reached, now included.
            const std::string cut = learner_day ? "s.due < '" + format_utc(*day_end) + "'"
                                                : "s.due <= '" + format_utc(now) + "'";
            want.due_count = testing::query_int(
                storage,
                "SELECT COUNT(*) FROM card_state s JOIN cards c ON c.id = s.card_id WHERE "
                "c.deck_id = " +
                    deck + " AND s.reps > 0 AND " + cut + " AND s.card_id NOT IN " + held);
            if (learner_day) {
                // Every stored time here is in the stored form, so the day is
                // a range of texts.
                want.reviewed_today = testing::query_int(
                    storage,
                    "SELECT COUNT(*) FROM review_log r JOIN cards c ON c.id = r.card_id WHERE "
                    "c.deck_id = " +
                        deck + " AND r.reviewed_at >= '" + format_utc(frame->day->start) +
                        "' AND r.reviewed_at < '" + format_utc(frame->day->end) + "'");
                // A card belongs to the day of its earliest review. The start is included and the
                // end is not, so a review exactly at the change of day counts in one day only.
                want.new_today = testing::query_int(
                    storage,
                    "SELECT COUNT(*) FROM (SELECT MIN(r.reviewed_at) AS first FROM review_log r "
                    "JOIN cards c ON c.id = r.card_id WHERE c.deck_id = " +
                        deck + " GROUP BY r.card_id) WHERE first >= '" +
                        format_utc(frame->day->start) + "' AND first < '" +
                        format_utc(frame->day->end) + "'");
            }
            const auto fresh = testing::query_int(
                storage,
                "SELECT COUNT(*) FROM card_state s JOIN cards c ON c.id = s.card_id WHERE "
                "c.deck_id = " +
                    deck + " AND s.reps = 0 AND s.card_id NOT IN " + held);
            // Must come after new_today has been replaced, since the remaining quota is taken from
            // it.
            want.new_today_remaining = std::min(fresh, kDefaultNewPerDay - want.new_today);
            EXPECT_EQ(counts->due_count, want.due_count) << "round " << round;
            EXPECT_EQ(counts->new_today, want.new_today) << "round " << round;
            EXPECT_EQ(counts->reviewed_today, want.reviewed_today) << "round " << round;
            EXPECT_EQ(counts->new_today_remaining, want.new_today_remaining) << "round " << round;
        }
    }
}

// A due card's last review that is not text fails the scan alike whether the
// deck has the file to itself (its last reviews looked up one by one) or
// shares it (read as column 9 of each candidate row).
TEST(SelectionCandidates, LastReviewThatIsNotTextFailsAsColumnNine) {
    testing::TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage.has_value());
    auto deck = storage->insert_deck("only", std::nullopt);
    ASSERT_TRUE(deck.has_value());
    std::vector<ImportCard> cards;
    for (int i = 0; i < 50; ++i) cards.push_back(testing::word_card("w" + std::to_string(i)));
    ASSERT_TRUE(storage->import_cards(deck->id, cards, DuplicateStrategy::Keep));
    // The card is made due since 2020, so the scan has to read its last review. X'00' is a blob,
    // which SQLite stores as such even where text is expected.
    const auto id = std::to_string(state_ids(*storage)[3]);
    testing::exec(*storage,
                  "UPDATE card_state SET reps = 1, due = '2020-01-01 00:00:00' WHERE "
                  "card_id = " +
                      id + "; INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + id +
                      ", 3, X'00')");
    // The order matters: the deck is alone only in the first pass, because the second adds another
    // deck to the same file and nothing removes it.
    for (const char* plan : {"alone in the file", "beside another deck"}) {
        // The first letter of the label selects the pass, so rewording the labels must keep the
        // "b" for the second alone.
        if (plan[0] == 'b') {
            auto other = storage->insert_deck("other", std::nullopt);
            ASSERT_TRUE(other.has_value());
            ASSERT_TRUE(storage->import_cards(other->id, {testing::word_card("x")},
                                              DuplicateStrategy::Keep));
        }
        // The same damaged row is read through a different plan in each pass and must give the
        // same message, down to the column index.
        auto damaged = testing::selection_candidates(*storage, deck->id, std::nullopt, now_utc());
        ASSERT_FALSE(damaged.has_value()) << plan;
        EXPECT_NE(damaged.error().display().find("Invalid column type Blob at index: 9"),
                  std::string::npos)
            << plan << ": " << damaged.error().display();
    }
}

// Reviews of one card that share a time text (two ratings in one second, or
// a copied row) make one first review, however the deck is read: as its own
// cards, through the file-wide indexes beside another deck, or by id range.
TEST(SelectionCandidates, ReviewsAtTheSameTimeMakeOneFirstReview) {
    // Size and company decide how a deck is read, so each row stands for one of the three ways.
    struct Layout {
        const char* name;
        int cards;
        bool beside_another;
    };
    for (const Layout layout : {Layout{"small", 12, true}, Layout{"large", 1100, true},
                                Layout{"one deck", 1100, false}}) {
        SCOPED_TRACE(layout.name);
        testing::TempDir dir;
        auto storage = Storage::open(dir.path() / "k.db");
        ASSERT_TRUE(storage.has_value());
        std::vector<ImportCard> cards;
        for (int i = 0; i < layout.cards; ++i)
            cards.push_back(testing::word_card("w" + std::to_string(i)));
        if (layout.beside_another) {
            auto other = storage->insert_deck("other", std::nullopt);
            ASSERT_TRUE(other.has_value());
            ASSERT_TRUE(storage->import_cards(other->id, cards, DuplicateStrategy::Keep));
        }
        auto deck = storage->insert_deck("d", std::nullopt);
        ASSERT_TRUE(deck.has_value());
        ASSERT_TRUE(storage->import_cards(deck->id, cards, DuplicateStrategy::Keep));
        // Cards are addressed as the deck's lowest id plus k, which relies on an import giving
        // consecutive ids. Beside another deck the lowest id is not 1.
        const std::string first = std::to_string(testing::query_int(
            *storage, "SELECT MIN(id) FROM cards WHERE deck_id = " + std::to_string(deck->id)));
        auto card = [&](int k) { return "(" + first + " + " + std::to_string(k) + ")"; };
        auto review = [&](int k, const std::string& at) {
            return "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" + card(k) +
                   ", 3, " + at + ");";
        };
        // Counted from the start of the UTC day and not from the present moment, so the times fall
        // on today whenever the test runs and the repeated texts are exactly equal.
        const std::string now = "datetime('now', 'start of day', '+1 minute')";
        const std::string later = "datetime('now', 'start of day', '+2 minutes')";
        const std::string yesterday = "datetime('now', '-1 day')";
        testing::exec(*storage, "BEGIN;" +
                                    // first reviewed today, twice in the same second
                                    review(0, now) + review(0, now) +
                                    // three at once and one later, all today
                                    review(1, now) + review(1, now) + review(1, now) +
                                    review(1, later) +
                                    // reviewed yesterday, then twice at once today
                                    review(2, yesterday) + review(2, now) + review(2, now) +
                                    // the same text twice, before today
                                    review(3, yesterday) + review(3, yesterday) + "COMMIT;");
        auto counts = storage->progress_counts_by_deck(deck->id, kDefaultNewPerDay, now_utc());
        ASSERT_TRUE(counts.has_value());
        // Cards 0 and 1 were first reviewed today; cards 2 and 3 were first reviewed yesterday.
        EXPECT_EQ(counts->new_today, 2);
        // Every review made today counts, repeated or not: 2 of card 0, 4 of card 1 and 2 of card
        // 2 make 8.
        EXPECT_EQ(counts->reviewed_today, 8);
        const auto want = whole_deck_counts(*storage, deck->id);
        EXPECT_EQ(counts->new_today, want.new_today);
        EXPECT_EQ(counts->reviewed_today, want.reviewed_today);
        // Only log rows were inserted, so reps is still 0 on every card and the whole deck counts
        // as new, including the cards with reviews.
        EXPECT_EQ(counts->new_today_remaining, want.new_today_remaining);
        auto remaining = storage->new_today_remaining(deck->id, kDefaultNewPerDay, now_utc());
        ASSERT_TRUE(remaining.has_value());
        EXPECT_EQ(*remaining, want.new_today_remaining);
    }
}

// The week of statistics read a day at a time through the day index must
// give what the grouped query over the deck gives, for review times in
// forms date() reads differently (an offset moves a review to another day)
// and ratings that only pass the table's check as fractions.
TEST(SelectionCandidates, WeekOfStatisticsAsTheGroupedQueryGives) {
    for (const bool beside_another : {true, false}) {
        SCOPED_TRACE(beside_another ? "large deck beside another" : "one-deck file");
        testing::TempDir dir;
        auto storage = Storage::open(dir.path() / "k.db");
        ASSERT_TRUE(storage.has_value());
        std::vector<ImportCard> cards;
        for (int i = 0; i < 1100; ++i) cards.push_back(testing::word_card("w" + std::to_string(i)));
        if (beside_another) {
            auto other = storage->insert_deck("other", std::nullopt);
            ASSERT_TRUE(other.has_value());
            ASSERT_TRUE(storage->import_cards(other->id, cards, DuplicateStrategy::Keep));
        }
        auto deck = storage->insert_deck("d", std::nullopt);
        ASSERT_TRUE(deck.has_value());
        ASSERT_TRUE(storage->import_cards(deck->id, cards, DuplicateStrategy::Keep));
        // The offset is part of the time: 20:00 at -11:30 is 07:30 UTC on the next day, and 05:00
        // at +09:00 is 20:00 UTC on the day before. The day written in the text is therefore not
        // always the day a review belongs to. 'yesterday' is no time for date() and must not count
        // on any day.
        const char* forms[] = {
            "datetime('now', r || ' seconds')",
            "replace(datetime('now', r || ' seconds'), ' ', 'T') || '+09:00'",
            "replace(datetime('now', r || ' seconds'), ' ', 'T') || '-11:30'",
            "date('now', r || ' seconds')",
            "'yesterday'",
        };
        // A rating of 2.5 adds to a day's reviews but to none of the four ratings, so the four
        // numbers need not add up to the total.
        const char* ratings[] = {"1", "2", "3", "4", "2.5"};
        std::mt19937 rng(99);
        std::string sql = "BEGIN;";
        // Takes in the cards of the other deck as well, whose reviews lie in the same days and
        // must stay out of this deck's week.
        for (auto id : state_ids(*storage)) {
            for (int n = static_cast<int>(pick(rng, 3)); n > 0; --n) {
                std::string at = forms[pick(rng, 5)];
                // Up to nine days back, so that some reviews lie before the seven days asked for.
                const auto r = "(" + std::to_string(-pick(rng, 9 * 86400)) + ")";
                for (std::size_t p; (p = at.find("r ||")) != std::string::npos;)
                    at.replace(p, 1, r);
                sql += "INSERT INTO review_log (card_id, rating, reviewed_at) VALUES (" +
                       std::to_string(id) + ", " + ratings[pick(rng, 5)] + ", " + at + ");";
            }
        }
        testing::exec(*storage, sql + "COMMIT;");

        const std::string first = testing::query_text(*storage, "SELECT date('now', '-6 days')");
        const std::string last = testing::query_text(*storage, "SELECT date('now')");
        auto stats = storage->review_stats_by_deck_and_day_range(deck->id, first, last);
        ASSERT_TRUE(stats.has_value());
        const std::string want = grouped_week_text(*storage, deck->id, first, last);
        EXPECT_EQ(week_text(*stats), want);
        // Two empty weeks would be equal too; a slash in the text proves that there was at least
        // one day to compare.
        EXPECT_NE(want.find("/"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrune
