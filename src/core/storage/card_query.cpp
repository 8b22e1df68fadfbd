// The statement is put together from fixed fragments, one per condition; every
// value from the query goes in through a numbered parameter.
#include "storage/card_query.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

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

std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += fmt::format("{}{}", i ? "," : "", ids[i]);
    return out + "]";
}

}  // namespace

Result<std::vector<std::int64_t>> find_card_ids_on(sql::Connection& conn,
                                                   const std::vector<CardCondition>& conditions,
                                                   Instant now) {
    std::string sql = "SELECT c.id FROM cards c LEFT JOIN card_state s ON s.card_id = c.id WHERE 1";
    std::vector<std::string> values;
    auto param = [&](std::string value) {
        values.push_back(std::move(value));
        return values.size();
    };
    for (const auto& cond : conditions) {
        using K = CardCondition::Kind;
        switch (cond.kind) {
            case K::Text: {
                auto n = param(cond.value);
                // Text that JSON writes as it is can be looked for in the stored
                // list's text first: only a row that has it somewhere has its
                // meanings decoded.
                const bool plain = std::none_of(cond.value.begin(), cond.value.end(), [](char c) {
                    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
                });
                sql += fmt::format(
                    " AND (instr(lower(c.word), lower(?{0})) > 0 OR ({1}EXISTS (SELECT 1 FROM "
                    "json_each(c.meanings) m WHERE instr(lower(json_extract(m.value, "
                    "'$.definition')), lower(?{0})) > 0)))",
                    n,
                    plain ? fmt::format("instr(lower(c.meanings), lower(?{})) > 0 AND ", n) : "");
                break;
            }
            case K::Word:
                sql += fmt::format(" AND c.word LIKE ?{} ESCAPE '\\'",
                                   param(like_pattern(cond.value)));
                break;
            case K::Meaning:
                sql += fmt::format(
                    " AND coalesce(json_extract(c.meanings, '$[0].definition'), '') LIKE ?{} "
                    "ESCAPE '\\'",
                    param(like_pattern(cond.value)));
                break;
            case K::Deck: {
                auto n = param(cond.value);
                sql += fmt::format(
                    " AND c.deck_id IN (SELECT id FROM decks WHERE name = ?{0} OR "
                    "substr(name, 1, length(?{0}) + 2) = ?{0} || '::')",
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
            case K::Due:
                sql += fmt::format(" AND s.reps > 0 AND s.due <= ?{}", param(format_utc(now)));
                break;
            case K::AddedDays: {
                auto today = std::chrono::floor<std::chrono::days>(now);
                auto first = today - std::chrono::days(std::max<std::int64_t>(cond.number, 1) - 1);
                sql += fmt::format(" AND c.created_at >= ?{}",
                                   param(format_utc(std::chrono::sys_seconds(first))));
                break;
            }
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

}  // namespace kestrune
