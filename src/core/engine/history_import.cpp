/*
 * Imports decks of cards, optionally with their past ratings, inside one write transaction. Each
 * record is placed in its deck by the duplicate strategy; then, if history is wanted and the
 * record was not skipped, its ratings are merged into the card's log and the log is replayed to
 * rebuild day counts and state. Decks are opened lazily through slots, which pair a deck and its
 * scheduler with the summary that collects its counts. Suspensions are gathered on the way and
 * applied just before the commit.
 */
#include "history_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "learning_policy.hpp"
#include "replay.hpp"
#include "storage/cards.hpp"
#include "storage/history_writer.hpp"
#include "storage/sqlite.hpp"

namespace kestrune {

namespace {

struct DeckSlot {
    Deck deck;
    Scheduler scheduler;
    // Index into the summaries vector; a pointer would dangle when the vector grows.
    std::size_t summary = 0;
};

// The card's stored log merged with the imported ratings it lacks, replayed
// from the start; rows whose day counts change are rewritten.
Result<std::uint64_t> merge_history(HistoryWriter& writer, const Scheduler& scheduler,
                                    std::int64_t card_id, bool fresh,
                                    const std::vector<ImportedReview>& imported) {
    // Stays empty for a card just inserted, which has no log to read.
    std::vector<StoredReview> stored;
    if (!fresh) {
        KESTRUNE_ASSIGN(stored, writer.reviews_of(card_id));
    }
    if (stored.empty() && imported.empty()) return 0;

    // (moment, rating, stored row index or -1)
    struct Entry {
        ImportedReview review;
        // Indexes `stored`, which keeps its order while `log` is sorted, so the row can still be
        // found afterwards.
        std::ptrdiff_t stored = -1;
    };
    std::vector<Entry> log;
    log.reserve(stored.size() + imported.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        KESTRUNE_ASSIGN(auto at, parse_utc(stored[i].reviewed_at));
        log.push_back({{at, stored[i].rating}, static_cast<std::ptrdiff_t>(i)});
    }
    std::uint64_t added = 0;
    // Limits the search below to rows already stored. Ratings appended by this loop are not
    // compared, so two equal ones in the import are both added if the log has neither.
    const std::size_t old_count = log.size();
    for (const auto& r : imported) {
        // A match needs the same second and the same rating; a different rating at the same moment
        // counts as new.
        bool present = std::any_of(log.begin(), log.begin() + old_count, [&](const Entry& e) {
            return e.review.reviewed_at == r.reviewed_at && e.review.rating == r.rating;
        });
        if (present) continue;
        log.push_back({r, -1});
        ++added;
    }
    // Nothing new: the card and its log stay exactly as they are.
    if (added == 0) return 0;
    // Stable, so at equal moments stored rows stay ahead of imported ones and each group keeps its
    // own order.
    std::stable_sort(log.begin(), log.end(), [](const Entry& a, const Entry& b) {
        return a.review.reviewed_at < b.review.reviewed_at;
    });
    std::vector<ImportedReview> ratings;
    ratings.reserve(log.size());
    for (const auto& e : log) ratings.push_back(e.review);
    // A rating's day counts depend on those before it, so the whole log is replayed. With stored
    // ratings on days 1 and 9 and an imported one on day 5, the last row's elapsed days go from 8
    // to 4. The loop below relies on outcome i belonging to log entry i.
    KESTRUNE_ASSIGN(auto replayed, replay_log(scheduler, card_id, ratings));
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto& outcome = replayed.reviews[i];
        if (log[i].stored < 0) {
            KESTRUNE_TRY(writer.add_review(outcome));
            continue;
        }
        const auto& row = stored[static_cast<std::size_t>(log[i].stored)];
        if (row.elapsed_days != outcome.elapsed_days ||
            row.scheduled_days != outcome.scheduled_days)
            KESTRUNE_TRY(
                writer.set_review_days(row.id, outcome.elapsed_days, outcome.scheduled_days));
    }
    // The state comes from the full replay, so it is right even when the added ratings are older
    // than the stored ones.
    KESTRUNE_TRY(writer.set_state(replayed.state));
    return added;
}

}  // namespace

Result<std::vector<HistoryDeckSummary>> import_history(
    Storage& storage, std::span<const HistoryDeck> decks, const HistoryImportTarget& target,
    DuplicateStrategy strategy, bool with_history, std::optional<Instant> now) {
    auto& conn = storage.connection();
    // Cards, their states and their log rows change pages of many indexes.
    sql::BulkCache cache(conn);
    KESTRUNE_ASSIGN(auto tx, storage.begin_write());
    std::vector<std::int64_t> to_suspend;
    KESTRUNE_ASSIGN(auto placer, RecordPlacer::prepare(conn));
    KESTRUNE_ASSIGN(auto writer, HistoryWriter::prepare(conn));

    std::vector<HistoryDeckSummary> summaries;
    std::map<std::int64_t, DeckSlot> slots;
    auto open_slot = [&](Deck deck, bool created) -> Result<DeckSlot*> {
        auto found = slots.find(deck.id);
        // A deck met again shares its slot and summary, and its first `created` value stands.
        // Returned pointers stay valid because a map does not move its nodes on insertion.
        if (found != slots.end()) return &found->second;
        KESTRUNE_ASSIGN(auto policy, learning_policy(storage, deck.id));
        HistoryDeckSummary summary;
        summary.summary.deck_id = deck.id;
        summary.summary.deck_name = deck.name;
        summary.created = created;
        summaries.push_back(std::move(summary));
        auto id = deck.id;
        auto [it, inserted] =
            slots.emplace(id, DeckSlot{std::move(deck), policy.scheduler(), summaries.size() - 1});
        return &it->second;
    };

    // When set, this one deck takes the cards of the whole import and the imported deck names are
    // not used; `deck_id` wins over `new_name`.
    DeckSlot* fixed = nullptr;
    if (target.deck_id) {
        KESTRUNE_ASSIGN(auto deck, storage.get_deck_by_id(*target.deck_id));
        if (!deck)
            return std::unexpected(Error::not_found(fmt::format("deck id {}", *target.deck_id)));
        KESTRUNE_ASSIGN(fixed, open_slot(std::move(*deck), false));
    } else if (target.new_name) {
        KESTRUNE_ASSIGN(auto deck, insert_deck_on(conn, *target.new_name, std::nullopt));
        KESTRUNE_ASSIGN(fixed, open_slot(std::move(deck), true));
    }

    for (const auto& imported : decks) {
        DeckSlot* slot = fixed;
        if (!slot) {
            KESTRUNE_ASSIGN(auto existing, writer.deck_named(imported.name));
            if (existing) {
                KESTRUNE_ASSIGN(slot, open_slot(std::move(*existing), false));
            } else {
                KESTRUNE_ASSIGN(auto deck, insert_deck_on(conn, imported.name, std::nullopt));
                KESTRUNE_ASSIGN(slot, open_slot(std::move(deck), true));
            }
        }
        // This reference is good for the card loop only: opening another slot may reallocate
        // `summaries`.
        auto& out = summaries[slot->summary];
        for (const auto& record : imported.cards) {
            ++out.summary.input;
            KESTRUNE_ASSIGN(auto placed, placer.place(slot->deck.id, record.card, strategy));
            switch (placed.outcome) {
                case PlacedRecord::Inserted:
                    ++out.summary.inserted;
                    break;
                case PlacedRecord::Updated:
                    ++out.summary.updated;
                    break;
                case PlacedRecord::Skipped:
                    ++out.summary.skipped;
                    break;
                case PlacedRecord::Merged:
                    ++out.summary.merged;
                    break;
            }
            // Only newly inserted cards take over the suspended mark; a card that was already
            // there keeps its own.
            if (record.suspended && placed.outcome == PlacedRecord::Inserted)
                to_suspend.push_back(placed.card_id);
            if (!with_history || placed.outcome == PlacedRecord::Skipped) continue;
            const bool fresh = placed.outcome == PlacedRecord::Inserted;
            KESTRUNE_ASSIGN(auto added, merge_history(writer, slot->scheduler, placed.card_id,
                                                      fresh, record.reviews));
            out.reviews += added;
        }
    }
    // Without `now` the collected marks are not applied.
    if (now && !to_suspend.empty()) KESTRUNE_TRY(storage.suspend_cards(to_suspend, true, *now));
    KESTRUNE_TRY(tx.commit());
    return summaries;
}

}  // namespace kestrune
