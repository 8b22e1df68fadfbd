// The statement is put together from fixed fragments, one per condition; every
// value from the query goes in through a numbered parameter.
#include "storage/card_query.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "storage/card_holds.hpp"
#include "storage/sqlite.hpp"

namespace kestrune {

namespace {

// A whole-field pattern for LIKE: '*' and '_' are the wildcards, '%' and the
// escape character itself are literal.
std::string like_pattern(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '*')
            out += '%';
        else if (c == '%' || c == '\\')
            (out += '\\') += c;
        else
            out += c;
    }
    return out;
}

// The text every match of the whole-word pattern `value` starts with, in
// each spelling of its ASCII letters: the characters before the first
// wildcard, up to four letters (sixteen spellings at most). Empty when the
// pattern starts with a wildcard, or when that text ends in a byte that
// cannot be followed (0xFF, which UTF-8 never holds).
std::vector<std::string> spellings_of_start(std::string_view value) {
    std::string start;
    int letters = 0;
    for (char c : value) {
        if (c == '*' || c == '_') break;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter && letters == 4) break;
        letters += letter;
        start += c;
    }
    if (start.empty() || static_cast<unsigned char>(start.back()) == 0xFF) return {};
    std::vector<std::string> out = {start};
    for (std::size_t i = 0; i < start.size(); ++i) {
        const char c = start[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) continue;
        const std::size_t n = out.size();
        for (std::size_t k = 0; k < n; ++k) {
            std::string other = out[k];
            other[i] = static_cast<char>(c ^ 0x20);  // the other case
            out.push_back(std::move(other));
        }
    }
    return out;
}

// A pattern for LIKE that holds `value` anywhere, every character literal.
std::string contains_pattern(std::string_view value) {
    std::string out = "%";
    for (char c : value) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + '%';
}

std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += fmt::format("{}{}", i ? "," : "", ids[i]);
    return out + "]";
}

}  // namespace

Result<std::vector<std::int64_t>> find_card_ids_on(sql::Connection& conn,
                                                   const std::vector<CardCondition>& conditions,
                                                   Instant now) {
    // The state is joined only for the conditions that read it: a search by
    // text alone then reads no row but the card's.
    const bool state = std::any_of(conditions.begin(), conditions.end(), [](const auto& c) {
        return c.kind == CardCondition::Kind::New || c.kind == CardCondition::Kind::Due;
    });
    std::string sql = state ? "SELECT c.id FROM cards c LEFT JOIN card_state s ON s.card_id = "
                              "c.id WHERE 1"
                            : "SELECT c.id FROM cards c WHERE 1";
    std::vector<std::string> values;
    auto param = [&](std::string value) {
        values.push_back(std::move(value));
        return values.size();
    };
    for (const auto& cond : conditions) {
        using K = CardCondition::Kind;
        switch (cond.kind) {
            case K::Text: {
                // LIKE is ASCII case-insensitive as it stands, and compares
                // without making a lowered copy of every row's text.
                auto n = param(contains_pattern(cond.value));
                // Text that JSON writes as it is can be looked for in the stored
                // list's text first: only a row that has it somewhere has its
                // meanings decoded.
                const bool plain = std::none_of(cond.value.begin(), cond.value.end(), [](char c) {
                    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
                });
                sql += fmt::format(
                    " AND (c.word LIKE ?{0} ESCAPE '\\' OR ({1}EXISTS (SELECT 1 FROM "
                    "json_each(c.meanings) m WHERE json_extract(m.value, '$.definition') LIKE ?{0} "
                    "ESCAPE '\\')))",
                    n, plain ? fmt::format("c.meanings LIKE ?{} ESCAPE '\\' AND ", n) : "");
                break;
            }
            case K::Word: {
                // A word that matches starts with one of the spellings of the
                // pattern's fixed start in upper and lower case: each is a
                // range of the (deck, word) index, so the table is not read
                // row by row. The LIKE decides.
                const auto starts = spellings_of_start(cond.value);
                if (!starts.empty()) {
                    sql += " AND c.id IN (SELECT id FROM cards WHERE ";
                    for (std::size_t i = 0; i < starts.size(); ++i) {
                        auto from = param(starts[i]);
                        std::string next = starts[i];
                        next.back() = static_cast<char>(next.back() + 1);
                        sql += fmt::format(
                            "{}(deck_id IN (SELECT id FROM decks) AND word >= ?{} AND word < ?{})",
                            i ? " OR " : "", from, param(std::move(next)));
                    }
                    sql += ")";
                }
                sql += fmt::format(" AND c.word LIKE ?{} ESCAPE '\\'",
                                   param(like_pattern(cond.value)));
                break;
            }
            case K::Meaning:
                sql += fmt::format(
                    " AND coalesce(json_extract(c.meanings, '$[0].definition'), '') LIKE ?{} "
                    "ESCAPE '\\'",
                    param(like_pattern(cond.value)));
                break;
            case K::Deck: {
                auto n = param(cond.value);
                sql += fmt::format(
                    " AND c.deck_id IN (SELECT id FROM decks WHERE lower(name) = lower(?{0}) OR "
                    "lower(substr(name, 1, length(?{0}) + 2)) = lower(?{0}) || '::')",
                    n);
                break;
            }
            case K::DeckId:
                sql += fmt::format(" AND c.deck_id = CAST(?{} AS INTEGER)",
                                   param(std::to_string(cond.number)));
                break;
            case K::ExactWord:
                sql += fmt::format(" AND c.word = ?{}", param(cond.value));
                break;
            case K::Tag: {
                auto n = param(cond.value);
                sql += fmt::format(
                    " AND EXISTS (SELECT 1 FROM json_each(c.tags) t WHERE lower(t.value) = "
                    "lower(?{0}) OR lower(substr(t.value, 1, length(?{0}) + 2)) = lower(?{0}) || "
                    "'::')",
                    n);
                break;
            }
            case K::New:
                sql += " AND coalesce(s.reps, 0) = 0";
                break;
            case K::Due: {
                auto before = param(cond.value);
                sql += fmt::format(" AND s.reps > 0 AND s.due <= ?{}", before);
                sql += not_held("c.id", static_cast<int>(param(format_utc(now))));
                break;
            }
            case K::Suspended:
                sql += " AND c.id IN (SELECT card_id FROM card_hold WHERE suspended = 1)";
                break;
            case K::CreatedSince:
                sql += fmt::format(" AND c.created_at >= ?{}", param(cond.value));
                break;
            case K::Ids:
                sql += fmt::format(" AND c.id IN (SELECT value FROM json_each(?{}))",
                                   param(id_list(cond.ids)));
                break;
            case K::None:
                sql += " AND 0";
                break;
        }
    }
    sql += " ORDER BY c.id";
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(sql));
    for (std::size_t i = 0; i < values.size(); ++i)
        KESTRUNE_TRY(stmt.bind(static_cast<int>(i + 1), std::string_view(values[i])));
    std::vector<std::int64_t> ids;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(auto id, stmt.integer(0));
        ids.push_back(id);
    }
    return ids;
}

Result<std::int64_t> count_reviews_between_on(sql::Connection& conn, Instant from, Instant to) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare("SELECT COUNT(*) FROM review_log WHERE reviewed_at >= "
                                            "?1 AND reviewed_at < ?2"));
    KESTRUNE_TRY(stmt.bind(1, std::string_view(format_utc(from))));
    KESTRUNE_TRY(stmt.bind(2, std::string_view(format_utc(to))));
    KESTRUNE_TRY(stmt.step());
    return stmt.integer(0);
}

}  // namespace kestrune
