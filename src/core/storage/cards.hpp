// Card rows and import persistence on a connection (inside or outside a
// transaction). Storage's methods are the public entry points.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "deck.hpp"
#include "error.hpp"
#include "import_card.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace sql {
class Connection;
class Statement;
}  // namespace sql

// The ten card columns, in the order every card query selects them.
inline constexpr std::string_view kCardColumns =
    "id, deck_id, word, language, meanings, pronunciations, tags, source_name, source_license, "
    "created_at";

// Maps a row whose first ten columns (from `first`) are the card columns.
Result<Card> card_from_row(const sql::Statement& row, int first = 0);
// A stored list that does not decode: the database layer's conversion error
// for a text value at column 0, with the JSON fault as its cause.
Error json_to_sql_error(const Error& json_error);

Result<std::optional<Card>> get_card_by_id_on(sql::Connection& conn, std::int64_t id);
Result<Card> insert_card_with_metadata_on(sql::Connection& conn, std::int64_t deck_id,
                                          const ImportCard& record);
Result<void> update_card_from_import_on(sql::Connection& conn, std::int64_t card_id,
                                        const ImportCard& record);
Result<ImportSummary> import_cards_on(sql::Connection& conn, const Deck& deck,
                                      const std::vector<ImportCard>& records,
                                      DuplicateStrategy strategy);
Result<Deck> insert_deck_on(sql::Connection& conn, std::string_view name,
                            const std::optional<std::string>& description);

// One record of an import at a time, for importers that need to know which
// card each record became. Statements are prepared once.
struct PlacedRecord {
    enum Outcome { Inserted, Updated, Skipped, Merged };
    Outcome outcome = Inserted;
    std::int64_t card_id = 0;  // the card written, or on Skipped the card left alone
};

class RecordPlacer {
public:
    static Result<RecordPlacer> prepare(sql::Connection& conn);
    RecordPlacer(RecordPlacer&&) noexcept;
    ~RecordPlacer();
    // Applies `strategy` as import_cards_on does for one record.
    Result<PlacedRecord> place(std::int64_t deck_id, const ImportCard& record,
                               DuplicateStrategy strategy);

private:
    struct Impl;
    explicit RecordPlacer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The combined record of the merge strategy.
ImportCard merge_import_card(const Card& existing, const ImportCard& record);

}  // namespace kestrune
