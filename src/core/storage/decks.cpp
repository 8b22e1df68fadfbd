// Decks and the two settings that say where the learner is: the active deck
// and the current card. Each statement commits by itself.
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "storage/cards.hpp"
#include "storage/deck_settings.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "storage/strict_int.hpp"
#include "text_rules.hpp"

namespace kestrune {

namespace {

// Both ids are rows of the settings table, and an absent row means none is chosen. The current
// card belongs to the active deck, so code that changes or clears the active deck also clears the
// card.
constexpr const char* kActiveDeckKey = "active_deck_id";
constexpr const char* kCurrentCardKey = "current_card_id";

// Reads by position: id, name, description, created_at. Each SELECT that feeds it must keep that
// order. Only the description may be NULL.
Result<Deck> deck_from_row(const sql::Statement& stmt) {
    Deck d;
    KESTRUNE_ASSIGN(d.id, stmt.integer(0));
    KESTRUNE_ASSIGN(d.name, stmt.text(1));
    KESTRUNE_ASSIGN(d.description, stmt.optional_text(2));
    KESTRUNE_ASSIGN(d.created_at, stmt.text(3));
    return d;
}

// A missing deck is an empty optional, not an error; callers that require the deck turn it into
// not_found themselves.
Result<std::optional<Deck>> read_deck(sql::Connection& conn, std::int64_t id) {
    KESTRUNE_ASSIGN(
        auto stmt,
        conn.prepare("SELECT id, name, description, created_at FROM decks WHERE id = ?1"));
    KESTRUNE_TRY(stmt.bind(1, id));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<Deck>();
    KESTRUNE_ASSIGN(auto deck, deck_from_row(stmt));
    return std::optional<Deck>(std::move(deck));
}

// Stores the id as decimal text, the form read_id_setting parses, and replaces the value if the
// key exists.
Result<void> write_setting(sql::Connection& conn, std::string_view key, std::int64_t value) {
    KESTRUNE_ASSIGN(auto stmt,
                    conn.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    KESTRUNE_TRY(stmt.bind(1, key));
    KESTRUNE_TRY(stmt.bind(2, std::string_view(std::to_string(value))));
    return stmt.run();
}

Result<void> delete_setting(sql::Connection& conn, std::string_view key) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("DELETE FROM settings WHERE key = ?1"));
    KESTRUNE_TRY(stmt.bind(1, key));
    return stmt.run();
}

// Stored text must be UTF-8: the JSON protocol cannot carry anything else,
// and one bad name would make every deck listing fail.
Result<void> check_utf8(std::string_view what, std::string_view text) {
    if (valid_utf8(text)) return {};
    return std::unexpected(Error::invalid_input(fmt::format("{} is not valid UTF-8", what)));
}

}  // namespace

// Checks both texts before touching the table, then inserts and reads the row back, because the
// INSERT does not supply created_at and the returned Deck must carry it.
Result<Deck> insert_deck_on(sql::Connection& conn, std::string_view name,
                            const std::optional<std::string>& description) {
    KESTRUNE_TRY(check_utf8("deck name", name));
    if (description) KESTRUNE_TRY(check_utf8("deck description", *description));
    KESTRUNE_ASSIGN(auto stmt,
                    conn.prepare("INSERT INTO decks (name, description) VALUES (?1, ?2)"));
    KESTRUNE_TRY(stmt.bind(1, name));
    KESTRUNE_TRY(stmt.bind(2, description));
    if (auto r = stmt.run(); !r) {
        // The code is the connection's latest, so it must be read before another statement runs
        // there. A constraint violation is reported as a duplicate name; other failures pass
        // through unchanged.
        if (sql::is_constraint_violation(conn.last_error_code()))
            return std::unexpected(
                Error::already_exists(fmt::format("deck already exists: {}", name)));
        return std::unexpected(r.error());
    }
    // Taken straight after the INSERT, since a later insert on this connection would replace it.
    std::int64_t id = conn.last_insert_rowid();
    KESTRUNE_ASSIGN(auto deck, read_deck(conn, id));
    if (!deck) return std::unexpected(Error::not_found(fmt::format("deck id {}", id)));
    return std::move(*deck);
}

Result<Deck> Storage::insert_deck(std::string_view name,
                                  const std::optional<std::string>& description) {
    return insert_deck_on(*conn_, name, description);
}

// Oldest first; decks with an equal created_at come in no fixed order. One row that cannot be read
// fails the whole list.
Result<std::vector<Deck>> Storage::list_decks() {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT id, name, description, created_at FROM decks "
                                              "ORDER BY created_at"));
    std::vector<Deck> decks;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto deck, deck_from_row(stmt));
        decks.push_back(std::move(deck));
    }
    return decks;
}

Result<std::optional<Deck>> Storage::get_deck_by_id(std::int64_t id) {
    return read_deck(*conn_, id);
}

// Looks the deck up first because an UPDATE that matches no row still succeeds, which would hide a
// wrong id. Renaming a deck to the name it already has is not a conflict.
Result<Deck> Storage::update_deck_name(std::int64_t id, std::string_view new_name) {
    KESTRUNE_ASSIGN(auto existing, get_deck_by_id(id));
    if (!existing) return std::unexpected(Error::not_found(fmt::format("deck id {}", id)));
    KESTRUNE_TRY(check_utf8("deck name", new_name));
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("UPDATE decks SET name = ?1 WHERE id = ?2"));
    KESTRUNE_TRY(stmt.bind(1, new_name));
    KESTRUNE_TRY(stmt.bind(2, id));
    if (auto r = stmt.run(); !r) {
        if (sql::is_constraint_violation(conn_->last_error_code()))
            return std::unexpected(
                Error::already_exists(fmt::format("deck already exists: {}", new_name)));
        return std::unexpected(r.error());
    }
    // Read again so the caller gets the row as stored, not the copy fetched before the update.
    KESTRUNE_ASSIGN(auto updated, get_deck_by_id(id));
    if (!updated) return std::unexpected(Error::not_found(fmt::format("deck id {}", id)));
    return std::move(*updated);
}

// The deck is read first because its row is the return value and will be gone by the end. The
// settings that refer to it go before the row itself: a failure part way can leave the deck
// without them, but not an active id naming a deleted deck.
Result<Deck> Storage::delete_deck(std::int64_t id) {
    KESTRUNE_ASSIGN(auto existing, get_deck_by_id(id));
    if (!existing) return std::unexpected(Error::not_found(fmt::format("deck id {}", id)));
    // A stored active id that does not parse ends the call here, before anything is deleted.
    KESTRUNE_ASSIGN(auto active, get_active_deck_id());
    // When another deck is active, both settings stay. With deck 3 active, deleting deck 5 leaves
    // the learner's place alone.
    if (active && *active == id) {
        KESTRUNE_TRY(delete_setting(*conn_, kActiveDeckKey));
        KESTRUNE_TRY(delete_setting(*conn_, kCurrentCardKey));
    }
    // Settings rows are tied to the deck only by the id in their key text, so they are removed
    // explicitly. Left behind, they would apply to a later deck given the same id.
    KESTRUNE_TRY(delete_deck_settings_on(*conn_, id));
    // Lives until the function returns, so it spans the DELETE below.
    sql::BulkCache cache(*conn_);
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("DELETE FROM decks WHERE id = ?1"));
    KESTRUNE_TRY(stmt.bind(1, id));
    KESTRUNE_TRY(stmt.run());
    return std::move(*existing);
}

// An empty optional means there is no row; a row holding empty text comes back as an empty string.
Result<std::optional<std::string>> Storage::get_setting(std::string_view key) {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT value FROM settings WHERE key = ?1"));
    KESTRUNE_TRY(stmt.bind(1, key));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<std::string>();
    KESTRUNE_ASSIGN(auto value, stmt.text(0));
    return std::optional<std::string>(std::move(value));
}

namespace {

// Keeps three outcomes apart: no row gives an empty optional, a readable id gives its value, and
// text that does not parse is an error naming the key and the text, not taken as "none".
Result<std::optional<std::int64_t>> read_id_setting(Storage& storage, const char* key) {
    KESTRUNE_ASSIGN(const auto setting, storage.get_setting(key));
    if (!setting) return std::optional<std::int64_t>();
    const std::string& text = *setting;
    auto value = parse_strict_i64(text);
    if (!value)
        return std::unexpected(Error::invalid_input(
            fmt::format("invalid {} '{}': {}", key, text, value.error().text())));
    return std::optional<std::int64_t>(*value);
}

}  // namespace

Result<std::optional<std::int64_t>> Storage::get_active_deck_id() {
    return read_id_setting(*this, kActiveDeckKey);
}

// The current card is dropped on every successful call, even when the same deck is set again, so a
// card from the previous deck is not carried over. Set the active deck first and the current card
// after it; the other order loses the card.
Result<void> Storage::set_active_deck_id(std::optional<std::int64_t> id) {
    if (id) {
        KESTRUNE_TRY(write_setting(*conn_, kActiveDeckKey, *id));
    } else {
        KESTRUNE_TRY(delete_setting(*conn_, kActiveDeckKey));
    }
    return delete_setting(*conn_, kCurrentCardKey);
}

// Empty in two cases: no active deck is set, or the stored id names no deck row. Callers that must
// tell them apart need get_active_deck_id.
Result<std::optional<Deck>> Storage::get_active_deck() {
    KESTRUNE_ASSIGN(auto id, get_active_deck_id());
    if (!id) return std::optional<Deck>();
    return get_deck_by_id(*id);
}

Result<std::optional<std::int64_t>> Storage::get_current_card_id() {
    return read_id_setting(*this, kCurrentCardKey);
}

// Writes or clears only the card id and does not compare the card's deck with the active one.
Result<void> Storage::set_current_card_id(std::optional<std::int64_t> id) {
    if (id) return write_setting(*conn_, kCurrentCardKey, *id);
    return delete_setting(*conn_, kCurrentCardKey);
}

}  // namespace kestrune
