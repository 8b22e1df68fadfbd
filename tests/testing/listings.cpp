/*
 * Lists cards with their scheduling state in order of card id, so lists obtained in different ways
 * can be compared item by item. cards_with_state loads whole cards through the storage, one id at
 * a time. The selection_candidates overloads each run a different scan and let collect() copy the
 * rows it visits, so their items have only the id and deck id set in `card`.
 */
#include "testing/listings.hpp"

#include <algorithm>
#include <functional>

#include "storage/selection_scan.hpp"
#include "storage/sqlite.hpp"

namespace kestrune::testing {

namespace {

// The rows a scan visits, once each, by card id.
Result<std::vector<CardWithState>> collect(
    const std::function<Result<void>(const CandidateVisitor&)>& scan) {
    // Filled by the visitor while the scan runs. Due and review times are copied into strings, so
    // the list does not depend on a row after its visit ends.
    std::vector<CardWithState> out;
    KESTRUNE_TRY(scan([&](const CandidateRow& c) {
        CardWithState item;
        item.card.id = c.id;
        item.card.deck_id = c.deck_id;
        item.state = CardState{c.id,   c.stability, c.difficulty, std::string(c.due),
                               c.reps, c.lapses,    c.state};
        if (c.last_reviewed_at) item.last_reviewed_at = std::string(*c.last_reviewed_at);
        out.push_back(std::move(item));
    }));
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.card.id < b.card.id; });
    // std::unique drops only neighbours, so the sort must come first: visits to 3, 1, 3 become 1,
    // 3, 3 and then 1, 3. The sort is not stable, so which copy of a card stays is open.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const auto& a, const auto& b) { return a.card.id == b.card.id; }),
              out.end());
    return out;
}

}  // namespace

Result<std::vector<CardWithState>> cards_with_state(Storage& storage,
                                                    std::optional<std::int64_t> deck_id) {
    KESTRUNE_ASSIGN(auto stmt, storage.connection().prepare(
                                   "SELECT c.id FROM cards c JOIN card_state s ON s.card_id = "
                                   "c.id WHERE (?1 IS NULL OR c.deck_id = ?1) ORDER BY c.id"));
    // One bind serves both uses of ?1. Without a deck id it is NULL, and the cards of all decks
    // match.
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    // The ids are read to the end first, so the lookups below do not run between the steps of this
    // query.
    std::vector<std::int64_t> ids;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto id, stmt.integer(0));
        ids.push_back(id);
    }
    std::vector<CardWithState> out;
    out.reserve(ids.size());
    for (const auto id : ids) {
        CardWithState item;
        KESTRUNE_ASSIGN(auto card, storage.get_card_by_id(id));
        KESTRUNE_ASSIGN(auto state, storage.get_card_state(id));
        // The join found both rows, so a missing one is reported as an error and not skipped,
        // which would shorten the list unnoticed.
        if (!card || !state)
            return std::unexpected(Error::not_found("card id " + std::to_string(id)));
        item.card = std::move(*card);
        item.state = std::move(*state);
        KESTRUNE_ASSIGN(item.last_reviewed_at, storage.last_reviewed_at(id));
        out.push_back(std::move(item));
    }
    return out;
}

Result<std::vector<CardWithState>> selection_candidates(Storage& storage, std::int64_t deck_id,
                                                        std::optional<std::int64_t> excluded) {
    // Calls the scan on the bare connection, without a time. The other two overloads go through
    // the storage, one with an instant and one with a ready DayFrame. The captures by reference
    // hold because collect() runs the scan before it returns.
    return collect([&](const CandidateVisitor& visit) {
        return scan_all_reviewed_on(storage.connection(), deck_id, excluded, visit);
    });
}

Result<std::vector<CardWithState>> selection_candidates(Storage& storage, std::int64_t deck_id,
                                                        std::optional<std::int64_t> excluded,
                                                        Instant now) {
    return collect([&](const CandidateVisitor& visit) {
        return storage.scan_selection_candidates(deck_id, excluded, now, visit);
    });
}

Result<std::vector<CardWithState>> selection_candidates(Storage& storage, std::int64_t deck_id,
                                                        std::optional<std::int64_t> excluded,
                                                        const DayFrame& frame) {
    return collect([&](const CandidateVisitor& visit) {
        return storage.scan_selection_candidates(deck_id, excluded, frame, visit);
    });
}

}  // namespace kestrune::testing
