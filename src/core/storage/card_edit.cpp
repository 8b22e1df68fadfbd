// Adding, changing, deleting and finding single cards. Every write takes the
// write lock when it begins, so a check (is the word free?) and the write
// that relies on it see the same database.
#include <fmt/format.h>

#include "card_rules.hpp"
#include "storage/cards.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace {

// Parameter ?3 leaves one card out of the search, so a card being edited is not reported as a
// clash with itself. When several cards share the word, ORDER BY id LIMIT 1 picks the one with the
// lowest id, so repeated calls name the same card.
const std::string kOtherWithWord = fmt::format(
    "SELECT {} FROM cards WHERE deck_id = ?1 AND word = ?2 AND id <> ?3 ORDER BY id LIMIT 1",
    kCardColumns);

// The oldest card of the deck with exactly this word, other than `except`.
Result<std::optional<Card>> other_card_with_word(sql::Connection& conn, std::int64_t deck_id,
                                                 std::string_view word, std::int64_t except) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(kOtherWithWord));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_TRY(stmt.bind(2, word));
    KESTRUNE_TRY(stmt.bind(3, except));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<Card>();
    KESTRUNE_ASSIGN(auto card, card_from_row(stmt));
    return std::optional<Card>(std::move(card));
}

// The step itself is the answer: it gives a row, and so true, exactly when the schema lists a
// table of that name.
Result<bool> table_exists(sql::Connection& conn, std::string_view name) {
    KESTRUNE_ASSIGN(auto stmt,
                    conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    KESTRUNE_TRY(stmt.bind(1, name));
    return stmt.step();
}

// The statement must take the id as ?1. A DELETE that matches no row still succeeds, so a card
// without reviews or state is no error here.
Result<void> run_with_id(sql::Connection& conn, const char* sql, std::int64_t id) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, id));
    return stmt.run();
}

}  // namespace

Result<CardWrite> Storage::add_card(std::int64_t deck_id, const ImportCard& content) {
    // Content is checked before the write lock is taken, so bad input is refused without making
    // other writers wait.
    if (auto fault = card_fault(content)) return std::unexpected(Error::invalid_input(*fault));
    KESTRUNE_ASSIGN(auto tx, begin_write());
    KESTRUNE_ASSIGN(auto deck, get_deck_by_id(deck_id));
    if (!deck) return std::unexpected(Error::not_found(fmt::format("deck id {}", deck_id)));
    // The 0 stands for no exception: there is no card yet to leave out, and the ids SQLite assigns
    // by itself start at 1.
    KESTRUNE_ASSIGN(auto existing, other_card_with_word(*conn_, deck_id, content.word, 0));
    // A taken word is a normal result, not an error: the first member stays empty and the second
    // carries the card in the way. Nothing has been written at this point.
    if (existing) return CardWrite{std::nullopt, std::move(existing)};
    KESTRUNE_ASSIGN(auto card, insert_card_with_metadata_on(*conn_, deck_id, content));
    KESTRUNE_TRY(tx.commit());
    return CardWrite{std::move(card), std::nullopt};
}

Result<CardWrite> Storage::update_card_content(std::int64_t card_id, const ImportCard& content) {
    if (auto fault = card_fault(content)) return std::unexpected(Error::invalid_input(*fault));
    KESTRUNE_ASSIGN(auto tx, begin_write());
    KESTRUNE_ASSIGN(auto card, get_card_by_id_on(*conn_, card_id));
    if (!card) return std::unexpected(Error::not_found(fmt::format("card id {}", card_id)));
    // Only a new word is checked: cards that already share one (an import
    // with "keep") may still be edited.
    if (content.word != card->word) {
        // If card 7 changes from "run" to "walk" and card 9 of the same deck already has "walk",
        // card 9 is returned and card 7 keeps its old content.
        KESTRUNE_ASSIGN(auto existing,
                        other_card_with_word(*conn_, card->deck_id, content.word, card_id));
        if (existing) return CardWrite{std::nullopt, std::move(existing)};
    }
    KESTRUNE_TRY(update_card_from_import_on(*conn_, card_id, content));
    // Read again before the commit, so the caller gets the row as stored, with no other writer's
    // change in between.
    KESTRUNE_ASSIGN(auto updated, get_card_by_id_on(*conn_, card_id));
    if (!updated) return std::unexpected(Error::not_found(fmt::format("card id {}", card_id)));
    KESTRUNE_TRY(tx.commit());
    return CardWrite{std::move(updated), std::nullopt};
}

Result<DeletedCard> Storage::delete_card(std::int64_t card_id) {
    KESTRUNE_ASSIGN(auto tx, begin_write());
    KESTRUNE_ASSIGN(auto card, get_card_by_id_on(*conn_, card_id));
    if (!card) return std::unexpected(Error::not_found(fmt::format("card id {}", card_id)));
    // The card was read before its row goes, since the caller gets it back; the 0 is filled in by
    // the count below.
    DeletedCard deleted{std::move(*card), 0};
    {
        // The count has to come before the review_log rows are deleted, or it would be 0. COUNT(*)
        // gives one row even when nothing matches, so the step's row flag needs no check. The
        // block ends the statement's life before the deletes begin.
        KESTRUNE_ASSIGN(auto count,
                        conn_->prepare("SELECT COUNT(*) FROM review_log WHERE card_id = ?1"));
        KESTRUNE_TRY(count.bind(1, card_id));
        KESTRUNE_TRY(count.step());
        KESTRUNE_ASSIGN(deleted.reviews, count.integer(0));
    }
    // The cascades would remove these too; deleting them by name keeps a file
    // whose connection ran without foreign keys from keeping orphans. The undo
    // table exists only in databases of versions that have undo.
    KESTRUNE_ASSIGN(bool has_undo, table_exists(*conn_, "review_undo"));
    // Without this test, preparing the DELETE would fail on a database lacking the table, and the
    // card could not be deleted.
    if (has_undo)
        KESTRUNE_TRY(run_with_id(*conn_, "DELETE FROM review_undo WHERE card_id = ?1", card_id));
    KESTRUNE_TRY(run_with_id(*conn_, "DELETE FROM review_log WHERE card_id = ?1", card_id));
    KESTRUNE_TRY(run_with_id(*conn_, "DELETE FROM card_state WHERE card_id = ?1", card_id));
    // The card's own row goes last, after the rows that refer to it.
    KESTRUNE_TRY(run_with_id(*conn_, "DELETE FROM cards WHERE id = ?1", card_id));
    KESTRUNE_ASSIGN(auto current, get_current_card_id());
    // Cleared in the same transaction, so the stored current card never outlives the card it
    // names.
    if (current && *current == card_id) KESTRUNE_TRY(set_current_card_id(std::nullopt));
    KESTRUNE_TRY(tx.commit());
    return deleted;
}

// Using instr instead of LIKE makes % and _ ordinary characters: "50%" finds only text that holds
// "50%". EXISTS returns a card once however many of its definitions match, and a meaning without a
// definition yields NULL, which does not match.
Result<std::vector<Card>> Storage::find_cards(std::string_view text,
                                              std::optional<std::int64_t> deck_id) {
    // SQLite's lower() folds ASCII letters only, whatever the locale.
    static const std::string sql = fmt::format(
        "SELECT {} FROM cards c WHERE (?2 IS NULL OR c.deck_id = ?2) AND "
        "(instr(lower(c.word), lower(?1)) > 0 OR EXISTS (SELECT 1 FROM json_each(c.meanings) m "
        "WHERE instr(lower(json_extract(m.value, '$.definition')), lower(?1)) > 0)) "
        "ORDER BY c.deck_id, c.created_at, c.id",
        "c.id, c.deck_id, c.word, c.language, c.meanings, c.pronunciations, c.tags, "
        "c.source_name, c.source_license, c.created_at");
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(sql));
    KESTRUNE_TRY(stmt.bind(1, text));
    KESTRUNE_TRY(stmt.bind(2, deck_id));
    std::vector<Card> cards;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto card, card_from_row(stmt));
        cards.push_back(std::move(card));
    }
    return cards;
}

// The filters are joined by AND, and one that is absent lets every card through. The text may
// match anywhere in a word or definition, but a tag must be equal, case included: "verb" finds
// neither "Verb" nor "verbs".
Result<std::vector<Card>> Storage::find_cards(std::optional<std::string_view> text,
                                              std::optional<std::string_view> tag,
                                              std::optional<std::int64_t> deck_id) {
    static const std::string sql = fmt::format(
        "SELECT {} FROM cards c WHERE (?2 IS NULL OR c.deck_id = ?2) AND "
        "(?1 IS NULL OR instr(lower(c.word), lower(?1)) > 0 OR EXISTS (SELECT 1 FROM "
        "json_each(c.meanings) m "
        "WHERE instr(lower(json_extract(m.value, '$.definition')), lower(?1)) > 0)) "
        "AND (?3 IS NULL OR EXISTS (SELECT 1 FROM json_each(c.tags) t WHERE t.value = ?3)) "
        "ORDER BY c.deck_id, c.created_at, c.id",
        "c.id, c.deck_id, c.word, c.language, c.meanings, c.pronunciations, c.tags, "
        "c.source_name, c.source_license, c.created_at");
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare(sql));
    // A parameter left unbound reads as NULL in SQLite, which is what the "?1 IS NULL" test relies
    // on to switch the text filter off. The tag in ?3 works the same way.
    if (text) KESTRUNE_TRY(stmt.bind(1, *text));
    KESTRUNE_TRY(stmt.bind(2, deck_id));
    if (tag) KESTRUNE_TRY(stmt.bind(3, *tag));
    std::vector<Card> cards;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto card, card_from_row(stmt));
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace kestrune
