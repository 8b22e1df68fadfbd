// Suspending and burying. Each call checks every id before it writes, so an
// unknown id leaves every card as it was. Expired burials are cleared by the
// next write, so the table stays empty once nothing is held.
#include "storage/card_holds.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "card_json.hpp"

#include "storage/known_settings.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace {

// Keeps and reads the card_hold table, where a card is held by its suspended flag or by a
// buried_until time still ahead. suspend_cards and bury_cards each choose an SQL text and hand it
// to write_holds, which checks the ids, writes the holds and cleans up in one transaction. The
// readers work from the same table, and the two that filter by time share hold_in_force, so they
// agree on when a burial ends. Times are compared as text, so both sides must come from
// format_utc. learner_day, built on day_frame, supplies the moment a new burial runs out.
Result<void> check_cards_exist(sql::Connection& conn, std::span<const std::int64_t> ids) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("SELECT 1 FROM cards WHERE id = ?1"));
    for (const auto id : ids) {
        stmt.reset();
        KESTRUNE_TRY(stmt.bind(1, id));
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return std::unexpected(Error::not_found(fmt::format("card id {}", id)));
    }
    return {};
}

// Runs `sql` once for each id with ?1 the id and ?2 `text`, then drops rows
// that hold nothing any more at `now`; one transaction.
Result<void> write_holds(sql::Connection& conn, std::span<const std::int64_t> ids, const char* sql,
                         const std::optional<std::string>& text, bool held_from_now, Instant now) {
    // Immediate mode takes the write lock before the ids are checked, so no other connection can
    // delete a card between the check and the writes.
    KESTRUNE_ASSIGN(auto tx, sql::Transaction::begin(conn, sql::Transaction::Mode::Immediate));
    KESTRUNE_TRY(check_cards_exist(conn, ids));
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(sql));
    for (const auto id : ids) {
        stmt.reset();
        KESTRUNE_TRY(stmt.bind(1, id));
        // `text` must be given exactly when `sql` mentions ?2, because SQLite rejects a bind to a
        // parameter the statement does not have.
        if (text) KESTRUNE_TRY(stmt.bind(2, std::string_view(*text)));
        KESTRUNE_TRY(stmt.run());
    }
    // A card held from now on stops being the one shown.
    if (held_from_now) {
        // The setting holds the id as text, so card 42 is matched as '42'. Comparing the value
        // keeps the setting when it names a card outside `ids`.
        KESTRUNE_ASSIGN(auto forget, conn.prepare("DELETE FROM settings WHERE key = "
                                                  "'current_card_id' AND value = ?1"));
        for (const auto id : ids) {
            forget.reset();
            KESTRUNE_TRY(forget.bind(1, std::string_view(std::to_string(id))));
            KESTRUNE_TRY(forget.run());
        }
    }
    // This sweeps the whole table, not just `ids`. A card that is unsuspended but still buried
    // until a later time keeps its row, and one buried until exactly `now` loses it, matching the
    // strict > in hold_in_force.
    KESTRUNE_ASSIGN(auto clear, conn.prepare("DELETE FROM card_hold WHERE suspended = 0 AND "
                                             "(buried_until IS NULL OR buried_until <= ?1)"));
    KESTRUNE_TRY(clear.bind(1, std::string_view(format_utc(now))));
    KESTRUNE_TRY(clear.run());
    return tx.commit();
}

// The condition on a row of card_hold named `hold` that makes its card held
// at the time text bound to parameter `?<param>`.
std::string hold_in_force(std::string_view hold, int param) {
    // The parentheses matter because callers append further AND terms. A NULL buried_until makes
    // the comparison NULL, which does not count as held, so only the suspended flag can then hold
    // the card.
    return fmt::format("({0}.suspended = 1 OR {0}.buried_until > ?{1})", hold, param);
}

}  // namespace

// The text begins with AND, so it must follow an existing WHERE condition. `column` is pasted into
// the SQL unbound and must be a column name fixed in code.
std::string not_held(std::string_view column, int param) {
    return fmt::format(" AND {} NOT IN (SELECT card_id FROM card_hold h WHERE {})", column,
                       hold_in_force("h", param));
}

// Both ends of the range are included, and lo above hi gives an empty list. The time is ?3 because
// ?1 and ?2 carry the range.
Result<std::vector<std::int64_t>> held_ids_between(sql::Connection& conn, std::int64_t lo,
                                                   std::int64_t hi, std::string_view now) {
    KESTRUNE_ASSIGN(
        auto stmt, conn.prepare("SELECT h.card_id FROM card_hold h WHERE " + hold_in_force("h", 3) +
                                " AND h.card_id BETWEEN ?1 AND ?2 ORDER BY h.card_id"));
    KESTRUNE_TRY(stmt.bind(1, lo));
    KESTRUNE_TRY(stmt.bind(2, hi));
    KESTRUNE_TRY(stmt.bind(3, now));
    std::vector<std::int64_t> ids;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return ids;
        KESTRUNE_ASSIGN(auto id, stmt.integer(0));
        ids.push_back(id);
    }
}

// Expired rows count too, so false proves that nothing is held, while true only means the hold
// conditions have to be applied.
Result<bool> any_hold_on(sql::Connection& conn) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("SELECT EXISTS (SELECT 1 FROM card_hold)"));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return false;
    KESTRUNE_ASSIGN(auto any, stmt.integer(0));
    return any != 0;
}

// The upsert touches only the suspended column, so a burial already on the card survives. Lifting
// a suspension is a plain UPDATE that does nothing for a card without a row, and it leaves
// current_card_id alone.
Result<void> Storage::suspend_cards(std::span<const std::int64_t> ids, bool suspended,
                                    Instant now) {
    return write_holds(*conn_, ids,
                       suspended ? "INSERT INTO card_hold (card_id, suspended) VALUES (?1, 1) "
                                   "ON CONFLICT(card_id) DO UPDATE SET suspended = 1"
                                 : "UPDATE card_hold SET suspended = 0 WHERE card_id = ?1",
                       std::nullopt, suspended, now);
}

Result<void> Storage::bury_cards(std::span<const std::int64_t> ids, bool buried, Instant now) {
    // Stays empty when a burial is lifted, since that SQL has no ?2.
    std::optional<std::string> until;
    if (buried) {
        // The burial lasts to the end of the learner's day that contains `now`; burying again
        // later replaces the earlier end.
        KESTRUNE_ASSIGN(const auto day, learner_day(now));
        until = format_utc(day.end);
    }
    return write_holds(*conn_, ids,
                       buried ? "INSERT INTO card_hold (card_id, buried_until) VALUES (?1, ?2) "
                                "ON CONFLICT(card_id) DO UPDATE SET buried_until = ?2"
                              : "UPDATE card_hold SET buried_until = NULL WHERE card_id = ?1",
                       until, buried, now);
}

Result<CardHold> Storage::card_hold(std::int64_t card_id, Instant now) {
    // The CASE turns an expired burial into NULL, so a row not yet swept away reads as no burial.
    // A card without a row gives a default CardHold, and so does an unknown id.
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT suspended, CASE WHEN buried_until > ?2 THEN "
                                              "buried_until END FROM card_hold "
                                              "WHERE card_id = ?1"));
    KESTRUNE_TRY(stmt.bind(1, card_id));
    KESTRUNE_TRY(stmt.bind(2, std::string_view(format_utc(now))));
    CardHold hold;
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return hold;
    KESTRUNE_ASSIGN(auto suspended, stmt.integer(0));
    hold.suspended = suspended != 0;
    KESTRUNE_ASSIGN(hold.buried_until, stmt.optional_text(1));
    return hold;
}

// Burials are ignored here. The inner join on card_state means that a card without a state row is
// not counted.
Result<std::int64_t> Storage::suspended_new_card_count(std::int64_t deck_id) {
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT COUNT(*) FROM card_hold h "
                                              "JOIN card_state s ON s.card_id = h.card_id "
                                              "JOIN cards c ON c.id = h.card_id "
                                              "WHERE h.suspended = 1 AND s.reps = 0 "
                                              "AND c.deck_id = ?1"));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    if (!row) return std::int64_t{0};
    return stmt.integer(0);
}

// Returns true when the tag was written and false when the card already had it. The comparison is
// exact, so "Verb" and "verb" are two tags.
Result<bool> Storage::add_card_tag(std::int64_t card_id, std::string_view tag) {
    KESTRUNE_ASSIGN(auto read, conn_->prepare("SELECT tags FROM cards WHERE id = ?1"));
    KESTRUNE_TRY(read.bind(1, card_id));
    KESTRUNE_ASSIGN(bool row, read.step());
    if (!row) return std::unexpected(Error::not_found(fmt::format("card id {}", card_id)));
    KESTRUNE_ASSIGN(auto text, read.text(0));
    KESTRUNE_ASSIGN(auto tags, decode_tags(text));
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return false;
    tags.emplace_back(tag);
    KESTRUNE_ASSIGN(auto write, conn_->prepare("UPDATE cards SET tags = ?1 WHERE id = ?2"));
    KESTRUNE_TRY(write.bind(1, std::string_view(encode_tags(tags))));
    KESTRUNE_TRY(write.bind(2, card_id));
    KESTRUNE_TRY(write.run());
    return true;
}

Result<DayFrame> Storage::day_frame(Instant now) {
    // Both values are scalar subqueries, so one row comes back even without the setting; its
    // column is then NULL and frame.day stays unset.
    KESTRUNE_ASSIGN(auto stmt, conn_->prepare("SELECT (SELECT value FROM settings WHERE key = "
                                              "?1), EXISTS (SELECT 1 FROM card_hold)"));
    KESTRUNE_TRY(stmt.bind(1, day_start_setting().key));
    KESTRUNE_ASSIGN(bool row, stmt.step());
    DayFrame frame;
    frame.now = now;
    if (!row) return frame;
    KESTRUNE_ASSIGN(auto held, stmt.integer(1));
    frame.holds = held != 0;
    KESTRUNE_ASSIGN(auto start, stmt.optional_text(0));
    if (start) {
        const auto minutes = parse_day_start(*start);
        // A stored value that does not parse is an error and does not fall back to midnight; only
        // a missing setting does that, in learner_day.
        if (!minutes)
            return std::unexpected(Error::invalid_input(
                fmt::format("invalid day-start '{}': expected HH:MM, 00:00 to 23:59", *start)));
        frame.day = learner_day_at(now, *minutes, zone_);
    }
    return frame;
}

Result<LearnerDay> Storage::learner_day(Instant now) {
    KESTRUNE_ASSIGN(const auto frame, day_frame(now));
    if (frame.day) return *frame.day;
    // Without a day-start setting the day is a whole day of the clock with no zone applied: 14:30
    // gives the 00:00 before it and the 00:00 after it.
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    return LearnerDay{Instant(midnight), Instant(midnight + std::chrono::days(1))};
}

}  // namespace kestrune
