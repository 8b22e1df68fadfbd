// Card rows and imports. An import runs in one transaction that takes the
// write lock when it begins, so it waits for a competing writer (up to the
// busy timeout) instead of failing when its first write would upgrade a read
// transaction. The statements of the import loop are prepared once.
#include "storage/cards.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "card_json.hpp"
#include "storage/sqlite.hpp"

namespace kestrune {

// Turns rows of the cards table into Card values and writes ImportCard records back. Reading goes
// through card_from_row, which decodes the JSON columns and reports a failed decode as a database
// error. Writing goes through CardWriter, whose statements are shared by the bulk import and by
// RecordPlacer; both look up the oldest card with the same word in the deck and let the
// DuplicateStrategy decide what happens to it. The functions ending in _on and RecordPlacer open
// no transaction, so grouping their writes is up to the caller, as the Storage import methods do.
Error json_to_sql_error(const Error& json_error) {
    return Error::db(
        fmt::format("Conversion error from type Text at index: 0, {}", json_error.text()),
        {json_error.text()});
}

// Reads ten consecutive columns starting at `first`, so a query may put other columns ahead of the
// card's: with first = 2 the id is column 2 and created_at column 11. The order is fixed by
// position, so kCardColumns and the list spelled out in list_cards_by_deck_paginated must both
// change together with these offsets.
Result<Card> card_from_row(const sql::Statement& row, int first) {
    Card card;
    KESTRUNE_ASSIGN(auto meanings_text, row.text(first + 4));
    KESTRUNE_ASSIGN(auto pronunciations_text, row.text(first + 5));
    KESTRUNE_ASSIGN(auto tags_text, row.text(first + 6));
    KESTRUNE_ASSIGN(auto source_name, row.optional_text(first + 7));
    KESTRUNE_ASSIGN(card.id, row.integer(first + 0));
    KESTRUNE_ASSIGN(card.deck_id, row.integer(first + 1));
    KESTRUNE_ASSIGN(card.word, row.text(first + 2));
    KESTRUNE_ASSIGN(card.language, row.text(first + 3));

    // The decoders' errors are wrapped by hand, not passed on by the macro, so that callers see a
    // bad stored list as a database error.
    auto meanings = decode_meanings(meanings_text);
    if (!meanings) return std::unexpected(json_to_sql_error(meanings.error()));
    card.meanings = std::move(*meanings);
    auto pronunciations = decode_pronunciations(pronunciations_text);
    if (!pronunciations) return std::unexpected(json_to_sql_error(pronunciations.error()));
    card.pronunciations = std::move(*pronunciations);
    auto tags = decode_tags(tags_text);
    if (!tags) return std::unexpected(json_to_sql_error(tags.error()));
    card.tags = std::move(*tags);

    // The name decides whether there is a source at all; a licence stored without a name is
    // dropped.
    if (source_name) {
        // An unreadable licence column is taken as no licence.
        auto license = row.optional_text(first + 8);
        card.source = Source{std::move(*source_name), license ? std::move(*license) : std::nullopt};
    }
    KESTRUNE_ASSIGN(card.created_at, row.text(first + 9));
    return card;
}

namespace {

const std::string kSelectById = fmt::format("SELECT {} FROM cards WHERE id = ?1", kCardColumns);
// A deck can hold several cards with one word, since the Keep strategy adds them. Ordering by id
// makes the lowest id the one that is always found, so repeated imports update the same card.
const std::string kSelectByWord = fmt::format(
    "SELECT {} FROM cards WHERE deck_id = ?1 AND word = ?2 ORDER BY id LIMIT 1", kCardColumns);
constexpr const char* kInsertCard =
    "INSERT INTO cards (deck_id, word, language, meanings, pronunciations, tags, source_name, "
    "source_license) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// OR IGNORE leaves a state row that already exists for the card untouched.
constexpr const char* kInsertState = "INSERT OR IGNORE INTO card_state (card_id) VALUES (?1)";
// deck_id and created_at are not in the list, and card_state is not touched, so an overwritten
// card keeps its place and its review progress. The numbering is one lower than in kInsertCard
// because there is no deck_id, and the card id comes last.
constexpr const char* kUpdateCard =
    "UPDATE cards SET word = ?1, language = ?2, meanings = ?3, pronunciations = ?4, tags = ?5, "
    "source_name = ?6, source_license = ?7 WHERE id = ?8";

// A record without a source gives nullopt here and in source_license_of, so the two columns are
// written from the same source or both without one.
std::optional<std::string> source_name_of(const ImportCard& r) {
    return r.source ? std::optional<std::string>(r.source->name) : std::nullopt;
}
std::optional<std::string> source_license_of(const ImportCard& r) {
    return r.source ? r.source->license : std::nullopt;
}

// The statements one import needs, prepared once and reused for every record.
class CardWriter {
public:
    static Result<CardWriter> prepare(sql::Connection& conn) {
        KESTRUNE_ASSIGN(auto by_id, conn.prepare(kSelectById));
        KESTRUNE_ASSIGN(auto by_word, conn.prepare(kSelectByWord));
        KESTRUNE_ASSIGN(auto insert, conn.prepare(kInsertCard));
        KESTRUNE_ASSIGN(auto state, conn.prepare(kInsertState));
        KESTRUNE_ASSIGN(auto update, conn.prepare(kUpdateCard));
        return CardWriter(conn, std::move(by_id), std::move(by_word), std::move(insert),
                          std::move(state), std::move(update));
    }

    Result<std::optional<Card>> by_id(std::int64_t id) {
        // The statement may still stand on the row of the previous lookup, and SQLite refuses new
        // bindings until it is reset. The other methods start the same way.
        by_id_.reset();
        KESTRUNE_TRY(by_id_.bind(1, id));
        return read_one(by_id_);
    }

    Result<std::optional<Card>> oldest_with_word(std::int64_t deck_id, std::string_view word) {
        by_word_.reset();
        KESTRUNE_TRY(by_word_.bind(1, deck_id));
        KESTRUNE_TRY(by_word_.bind(2, word));
        return read_one(by_word_);
    }

    // Writes the card and its default state; returns the new id.
    Result<std::int64_t> insert_row(std::int64_t deck_id, const ImportCard& r) {
        insert_.reset();
        KESTRUNE_TRY(insert_.bind(1, deck_id));
        KESTRUNE_TRY(insert_.bind(2, std::string_view(r.word)));
        KESTRUNE_TRY(insert_.bind(3, std::string_view(r.language)));
        KESTRUNE_TRY(insert_.bind(4, std::string_view(encode_meanings(r.meanings))));
        KESTRUNE_TRY(insert_.bind(5, std::string_view(encode_pronunciations(r.pronunciations))));
        KESTRUNE_TRY(insert_.bind(6, std::string_view(encode_tags(r.tags))));
        KESTRUNE_TRY(insert_.bind(7, source_name_of(r)));
        KESTRUNE_TRY(insert_.bind(8, source_license_of(r)));
        KESTRUNE_TRY(insert_.run());
        // Read before the state insert, which is another insert on the same connection and could
        // change the value.
        std::int64_t id = conn_->last_insert_rowid();
        state_.reset();
        KESTRUNE_TRY(state_.bind(1, id));
        KESTRUNE_TRY(state_.run());
        return id;
    }

    // Reads the card back because the insert does not set created_at: the returned card carries
    // what the database stored. Bulk callers use insert_row and avoid this second read.
    Result<Card> insert(std::int64_t deck_id, const ImportCard& r) {
        KESTRUNE_ASSIGN(auto id, insert_row(deck_id, r));
        KESTRUNE_ASSIGN(auto card, by_id(id));
        if (!card) return std::unexpected(Error::not_found(fmt::format("card id {}", id)));
        return std::move(*card);
    }

    // Replaces the listed columns with the record's values, empty lists included. To keep existing
    // data, pass a record that has been through merge_import_card first.
    Result<void> update(std::int64_t card_id, const ImportCard& r) {
        update_.reset();
        KESTRUNE_TRY(update_.bind(1, std::string_view(r.word)));
        KESTRUNE_TRY(update_.bind(2, std::string_view(r.language)));
        KESTRUNE_TRY(update_.bind(3, std::string_view(encode_meanings(r.meanings))));
        KESTRUNE_TRY(update_.bind(4, std::string_view(encode_pronunciations(r.pronunciations))));
        KESTRUNE_TRY(update_.bind(5, std::string_view(encode_tags(r.tags))));
        KESTRUNE_TRY(update_.bind(6, source_name_of(r)));
        KESTRUNE_TRY(update_.bind(7, source_license_of(r)));
        KESTRUNE_TRY(update_.bind(8, card_id));
        return update_.run();
    }

private:
    CardWriter(sql::Connection& conn, sql::Statement by_id, sql::Statement by_word,
               sql::Statement insert, sql::Statement state, sql::Statement update)
        : conn_(&conn),
          by_id_(std::move(by_id)),
          by_word_(std::move(by_word)),
          insert_(std::move(insert)),
          state_(std::move(state)),
          update_(std::move(update)) {}

    // Leaves the statement on its row, which is why every lookup resets before binding. No row is
    // an empty optional, not an error.
    static Result<std::optional<Card>> read_one(sql::Statement& stmt) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return std::optional<Card>();
        KESTRUNE_ASSIGN(auto card, card_from_row(stmt));
        return std::optional<Card>(std::move(card));
    }

    // Not owned: the connection must outlive the writer. It is kept only to ask for the id of the
    // last insert.
    sql::Connection* conn_;
    sql::Statement by_id_, by_word_, insert_, state_, update_;
};

// Each item is compared with `into` as it grows, so repeats within `from` are dropped too: [a]
// with [b, b, a] becomes [a, b]. Existing items keep their order and come first. The cost is the
// product of the two lengths.
template <class T, class Same>
void append_unique(std::vector<T>& into, const std::vector<T>& from, Same same) {
    for (const auto& item : from) {
        bool present =
            std::any_of(into.begin(), into.end(), [&](const T& have) { return same(have, item); });
        if (!present) into.push_back(item);
    }
}

}  // namespace

// Combines a stored card with an incoming record into a full record ready for CardWriter::update.
// The lists only grow, while the record's language and source win when it has them.
ImportCard merge_import_card(const Card& existing, const ImportCard& record) {
    ImportCard merged;
    merged.word = existing.word;
    merged.language = record.language.empty() ? existing.language : record.language;
    merged.meanings = existing.meanings;
    // Only part of speech and definition decide equality; on a match the stored meaning stays and
    // the incoming one is dropped.
    append_unique(merged.meanings, record.meanings, [](const Meaning& a, const Meaning& b) {
        return a.part_of_speech == b.part_of_speech && a.definition == b.definition;
    });
    merged.pronunciations = existing.pronunciations;
    append_unique(
        merged.pronunciations, record.pronunciations,
        [](const Pronunciation& a, const Pronunciation& b) { return a.notation == b.notation; });
    merged.tags = existing.tags;
    append_unique(merged.tags, record.tags, std::equal_to<std::string>());
    // The source is taken as a whole, so a record that names a source without a licence does not
    // inherit the old licence.
    merged.source = record.source ? record.source : existing.source;
    return merged;
}

Result<std::optional<Card>> get_card_by_id_on(sql::Connection& conn, std::int64_t id) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(kSelectById));
    KESTRUNE_TRY(stmt.bind(1, id));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<Card>();
    KESTRUNE_ASSIGN(auto card, card_from_row(stmt));
    return std::optional<Card>(std::move(card));
}

// Prepares every CardWriter statement for a single card; for many records use RecordPlacer or
// import_cards_on. The card and its state are two separate writes, so a caller that needs both or
// neither must hold a transaction.
Result<Card> insert_card_with_metadata_on(sql::Connection& conn, std::int64_t deck_id,
                                          const ImportCard& record) {
    KESTRUNE_ASSIGN(auto writer, CardWriter::prepare(conn));
    return writer.insert(deck_id, record);
}

Result<void> update_card_from_import_on(sql::Connection& conn, std::int64_t card_id,
                                        const ImportCard& record) {
    KESTRUNE_ASSIGN(auto writer, CardWriter::prepare(conn));
    return writer.update(card_id, record);
}

// Handles the records in order, and each lookup sees the rows written before it, so a word
// repeated in the input is a duplicate of its own first record. With "run" twice and no such card
// in the deck, Skip gives inserted 1 and skipped 1, Overwrite gives inserted 1 and updated 1, and
// Keep gives inserted 2. The first failure ends the import and no summary is returned.
Result<ImportSummary> import_cards_on(sql::Connection& conn, const Deck& deck,
                                      const std::vector<ImportCard>& records,
                                      DuplicateStrategy strategy) {
    ImportSummary summary;
    summary.deck_id = deck.id;
    summary.deck_name = deck.name;
    summary.input = records.size();
    KESTRUNE_ASSIGN(auto writer, CardWriter::prepare(conn));
    for (const auto& record : records) {
        // The found card is decoded in full under every strategy, so a stored list that cannot be
        // decoded fails the import even when the record would have been skipped.
        KESTRUNE_ASSIGN(auto existing, writer.oldest_with_word(deck.id, record.word));
        // New cards are not read back here: the import needs only the count,
        // and decoding every stored list again would double its cost.
        if (!existing) {
            KESTRUNE_TRY(writer.insert_row(deck.id, record));
            ++summary.inserted;
            continue;
        }
        switch (strategy.value) {
            case DuplicateStrategy::Skip:
                ++summary.skipped;
                break;
            case DuplicateStrategy::Overwrite:
                KESTRUNE_TRY(writer.update(existing->id, record));
                ++summary.updated;
                break;
            case DuplicateStrategy::Keep:
                KESTRUNE_TRY(writer.insert_row(deck.id, record));
                ++summary.inserted;
                break;
            case DuplicateStrategy::Merge:
                KESTRUNE_TRY(writer.update(existing->id, merge_import_card(*existing, record)));
                ++summary.merged;
                break;
        }
    }
    return summary;
}

// CardWriter lives in this file's unnamed namespace, so RecordPlacer holds it behind this struct
// and its header need not know the type.
struct RecordPlacer::Impl {
    CardWriter writer;
};

RecordPlacer::RecordPlacer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordPlacer::RecordPlacer(RecordPlacer&&) noexcept = default;
// Defaulted here and not in the class because destroying the unique_ptr needs the complete Impl.
RecordPlacer::~RecordPlacer() = default;

Result<RecordPlacer> RecordPlacer::prepare(sql::Connection& conn) {
    KESTRUNE_ASSIGN(auto writer, CardWriter::prepare(conn));
    return RecordPlacer(std::make_unique<Impl>(Impl{std::move(writer)}));
}

// Makes the same choice as one round of import_cards_on, but reports the outcome and the id of the
// card concerned: the new card's when inserted, otherwise the existing one's, also when it was
// skipped.
Result<PlacedRecord> RecordPlacer::place(std::int64_t deck_id, const ImportCard& record,
                                         DuplicateStrategy strategy) {
    auto& writer = impl_->writer;
    KESTRUNE_ASSIGN(auto existing, writer.oldest_with_word(deck_id, record.word));
    // Keep always inserts, so it joins the no-duplicate case here and never reaches the switch.
    if (!existing || strategy == DuplicateStrategy::Keep) {
        KESTRUNE_ASSIGN(auto id, writer.insert_row(deck_id, record));
        return PlacedRecord{PlacedRecord::Inserted, id};
    }
    switch (strategy.value) {
        case DuplicateStrategy::Skip:
            return PlacedRecord{PlacedRecord::Skipped, existing->id};
        case DuplicateStrategy::Overwrite:
            KESTRUNE_TRY(writer.update(existing->id, record));
            return PlacedRecord{PlacedRecord::Updated, existing->id};
        // Merge is what is left once Skip, Overwrite and Keep are handled. A strategy added later
        // would be merged too unless it gets a case of its own.
        default:
            KESTRUNE_TRY(writer.update(existing->id, merge_import_card(*existing, record)));
            return PlacedRecord{PlacedRecord::Merged, existing->id};
    }
}

Result<std::optional<Card>> Storage::get_card_by_id(std::int64_t id) {
    return get_card_by_id_on(*conn_, id);
}

Result<ImportSummary> Storage::import_cards(std::int64_t deck_id,
                                            const std::vector<ImportCard>& cards,
                                            DuplicateStrategy strategy) {
    // An unknown deck is turned away before the write lock is taken.
    KESTRUNE_ASSIGN(auto deck, get_deck_by_id(deck_id));
    if (!deck) return std::unexpected(Error::not_found(fmt::format("deck id {}", deck_id)));
    // Declared before the transaction, so it is destroyed after it, on early returns as well.
    sql::BulkCache cache(*conn_);
    KESTRUNE_ASSIGN(auto tx, sql::Transaction::begin(*conn_, sql::Transaction::Mode::Immediate));
    KESTRUNE_ASSIGN(auto summary, import_cards_on(*conn_, *deck, cards, strategy));
    KESTRUNE_TRY(tx.commit());
    return summary;
}

Result<std::pair<Deck, ImportSummary>> Storage::import_cards_into_new_deck(
    std::string_view name, const std::optional<std::string>& description,
    const std::vector<ImportCard>& cards, DuplicateStrategy strategy) {
    sql::BulkCache cache(*conn_);
    KESTRUNE_ASSIGN(auto tx, sql::Transaction::begin(*conn_, sql::Transaction::Mode::Immediate));
    // The deck is created inside the same transaction as its cards, so a record that fails returns
    // before the commit and no empty or half-filled deck is kept.
    KESTRUNE_ASSIGN(auto deck, insert_deck_on(*conn_, name, description));
    KESTRUNE_ASSIGN(auto summary, import_cards_on(*conn_, deck, cards, strategy));
    KESTRUNE_TRY(tx.commit());
    return std::pair<Deck, ImportSummary>(std::move(deck), std::move(summary));
}

// The id breaks ties between cards with the same created_at, which an import can easily produce;
// without it, pages could repeat or miss cards. Limit 20 with offset 40 gives the third page of
// twenty.
Result<std::vector<Card>> Storage::list_cards_by_deck_paginated(std::int64_t deck_id,
                                                                std::int64_t limit,
                                                                std::int64_t offset) {
    static constexpr const char* sql =
        "SELECT c.id, c.deck_id, c.word, c.language, c.meanings, c.pronunciations, c.tags, "
        "c.source_name, c.source_license, c.created_at FROM cards c WHERE c.deck_id = ?1 "
        "ORDER BY c.created_at, c.id LIMIT ?2 OFFSET ?3";
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, limit));
    KESTRUNE_TRY(stmt.bind(3, offset));
    std::vector<Card> cards;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto card, card_from_row(stmt));
        cards.push_back(std::move(card));
    }
    return cards;
}

Result<std::vector<Card>> Storage::list_cards_by_deck(std::int64_t deck_id) {
    // SQLite reads a negative LIMIT as no limit at all.
    constexpr std::int64_t kNoLimit = -1;
    return list_cards_by_deck_paginated(deck_id, kNoLimit, 0);
}

// The test for other decks is split into < and > because SQLite can seek an index for those but
// not for <>. NULL needs its own test since it satisfies neither. If this deck owns all the cards,
// or the table is empty, the ELSE branch counts the table; if other decks have cards and this one
// has none, the filtered count gives 0.
Result<std::int64_t> Storage::card_count_by_deck(std::int64_t deck_id) {
    // When no card belongs to another deck, the whole table is counted, which
    // SQLite does from page headers instead of stepping through every entry.
    KESTRUNE_ASSIGN(
        auto stmt,
        conn_->prepare("SELECT CASE WHEN EXISTS (SELECT 1 FROM cards WHERE deck_id < ?1) "
                       "OR EXISTS (SELECT 1 FROM cards WHERE deck_id > ?1) "
                       "OR EXISTS (SELECT 1 FROM cards WHERE deck_id IS NULL) "
                       "THEN (SELECT COUNT(*) FROM cards WHERE deck_id = ?1) "
                       "ELSE (SELECT COUNT(*) FROM cards) END"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.step());
    return stmt.integer(0);
}

}  // namespace kestrune
