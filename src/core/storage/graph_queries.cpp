#include "storage/graph_queries.hpp"

#include <map>
#include <utility>

#include "storage/sqlite.hpp"

namespace kestrune {

namespace {

// Each query in two texts: over one deck's cards (?1 the deck) and over the
// whole file. The deck's card ids are gathered once into a lookup that the
// scan of the log probes in memory.
struct ScopedSql {
    const char* deck;
    const char* all;
};

Result<sql::Statement> prepare_scoped(sql::Connection& conn, const ScopedSql& sql,
                                      std::optional<std::int64_t> deck_id,
                                      std::string_view day_shift) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(deck_id ? sql.deck : sql.all));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    if (!day_shift.empty()) KESTRUNE_TRY(stmt.bind(2, day_shift));
    return stmt;
}

// Counts the rows of each day (column 0). The log's rows are grouped here
// rather than by SQLite: grouping two million rows there sorts them all,
// and a sort of that size would hold every row in memory at once.
Result<std::vector<DayCount>> count_days(sql::Statement& stmt) {
    std::map<std::string, std::int64_t, std::less<>> days;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        if (stmt.is_null(0)) continue;
        KESTRUNE_ASSIGN(auto day, stmt.text_view(0));
        auto at = days.find(day);
        if (at == days.end()) at = days.emplace(std::string(day), 0).first;
        ++at->second;
    }
    std::vector<DayCount> out;
    for (auto& [day, count] : days) out.push_back({day, count});
    return out;
}

Result<std::vector<DayCount>> day_counts(sql::Statement& stmt) {
    std::vector<DayCount> out;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return out;
        if (stmt.is_null(0)) continue;
        DayCount d;
        KESTRUNE_ASSIGN(d.day, stmt.text(0));
        KESTRUNE_ASSIGN(d.count, stmt.integer(1));
        out.push_back(std::move(d));
    }
}

}  // namespace

Result<std::vector<DayCount>> review_counts_by_day_on(sql::Connection& conn,
                                                      std::optional<std::int64_t> deck_id,
                                                      std::string_view day_shift) {
    static constexpr ScopedSql kSql = {
        "SELECT date(r.reviewed_at, ?2) FROM review_log r "
        "WHERE r.card_id IN (SELECT id FROM cards WHERE deck_id = ?1)",
        "SELECT date(r.reviewed_at, ?2) FROM review_log r WHERE ?1 IS NULL",
    };
    KESTRUNE_ASSIGN(auto stmt, prepare_scoped(conn, kSql, deck_id, day_shift));
    return count_days(stmt);
}

Result<std::vector<DayCount>> due_counts_by_day_on(sql::Connection& conn,
                                                   std::optional<std::int64_t> deck_id,
                                                   std::string_view day_shift) {
    // A suspended card never falls due; a buried one not before its burial ends.
#define KESTRUNE_DUE_SQL(FILTER)                                                               \
    "SELECT date(CASE WHEN h.buried_until > s.due THEN h.buried_until ELSE s.due END, ?2) AS " \
    "day, "                                                                                    \
    "COUNT(*) FROM card_state s LEFT JOIN card_hold h ON h.card_id = s.card_id "               \
    "WHERE s.reps > 0 AND h.suspended IS NOT 1 AND " FILTER " GROUP BY day ORDER BY day"
    static constexpr ScopedSql kSql = {
        KESTRUNE_DUE_SQL("s.card_id IN (SELECT id FROM cards WHERE deck_id = ?1)"),
        KESTRUNE_DUE_SQL("?1 IS NULL"),
    };
#undef KESTRUNE_DUE_SQL
    KESTRUNE_ASSIGN(auto stmt, prepare_scoped(conn, kSql, deck_id, day_shift));
    return day_counts(stmt);
}

Result<std::vector<RecallDay>> recall_by_day_on(sql::Connection& conn,
                                                std::optional<std::int64_t> deck_id,
                                                std::string_view day_shift) {
#define KESTRUNE_RECALL_SQL(FILTER)                                                        \
    "WITH seq AS (SELECT r.reviewed_at AS at, r.rating AS rating, "                        \
    "LAG(r.rating) OVER w AS prev_rating, LAG(r.scheduled_days) OVER w AS prev_interval, " \
    "ROW_NUMBER() OVER w AS n FROM review_log r WHERE " FILTER                             \
    " "                                                                                    \
    "WINDOW w AS (PARTITION BY r.card_id ORDER BY r.reviewed_at, r.id)) "                  \
    "SELECT date(at, ?2), prev_interval >= 21, rating = 1 FROM seq "                       \
    "WHERE n >= 2 AND prev_rating <> 1 AND (n >= 3 OR prev_rating >= 3)"
    static constexpr ScopedSql kSql = {
        KESTRUNE_RECALL_SQL("r.card_id IN (SELECT id FROM cards WHERE deck_id = ?1)"),
        KESTRUNE_RECALL_SQL("?1 IS NULL"),
    };
#undef KESTRUNE_RECALL_SQL
    KESTRUNE_ASSIGN(auto stmt, prepare_scoped(conn, kSql, deck_id, day_shift));
    // Grouped here, as count_days does, for the same reason.
    std::map<std::pair<std::string, bool>, RecallDay> days;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        if (stmt.is_null(0)) continue;
        KESTRUNE_ASSIGN(auto day, stmt.text(0));
        KESTRUNE_ASSIGN(auto mature, stmt.integer(1));
        KESTRUNE_ASSIGN(auto again, stmt.integer(2));
        auto& d = days[{day, mature != 0}];
        if (d.reviews == 0) {
            d.day = std::move(day);
            d.mature = mature != 0;
        }
        ++d.reviews;
        d.again += again != 0;
    }
    std::vector<RecallDay> out;
    for (auto& [key, d] : days) out.push_back(std::move(d));
    return out;
}

Result<void> scan_memory_on(sql::Connection& conn, std::optional<std::int64_t> deck_id,
                            const std::function<void(const MemoryRow&)>& visit) {
    static constexpr ScopedSql kSql = {
        "SELECT c.deck_id, s.stability, s.difficulty, (SELECT MAX(r.reviewed_at) FROM "
        "review_log r WHERE r.card_id = s.card_id) FROM cards c CROSS JOIN card_state s "
        "ON s.card_id = c.id WHERE c.deck_id = ?1 AND s.reps > 0",
        "SELECT c.deck_id, s.stability, s.difficulty, (SELECT MAX(r.reviewed_at) FROM "
        "review_log r WHERE r.card_id = s.card_id) FROM card_state s CROSS JOIN cards c "
        "ON c.id = s.card_id WHERE ?1 IS NULL AND s.reps > 0",
    };
    KESTRUNE_ASSIGN(auto stmt, prepare_scoped(conn, kSql, deck_id, {}));
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) return {};
        MemoryRow m;
        KESTRUNE_ASSIGN(m.deck_id, stmt.integer(0));
        KESTRUNE_ASSIGN(m.stability, stmt.real(1));
        KESTRUNE_ASSIGN(m.difficulty, stmt.real(2));
        if (!stmt.is_null(3)) {
            KESTRUNE_ASSIGN(m.last_reviewed_at, stmt.text_view(3));
        }
        visit(m);
    }
}

}  // namespace kestrune
