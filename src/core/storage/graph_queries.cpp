#include "storage/graph_queries.hpp"

#include <chrono>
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

// A query's texts under each kind of day boundary: one fixed boundary,
// where SQLite's date(t, ?2) names each row's day, and the boundaries of a
// day-start, where the row gives its time in seconds (unixepoch(t)) for
// DayMap to place.
struct DaySql {
    ScopedSql fixed;
    ScopedSql exact;
};

Result<sql::Statement> prepare_scoped(sql::Connection& conn, const ScopedSql& sql,
                                      std::optional<std::int64_t> deck_id) {
    KESTRUNE_ASSIGN(auto stmt, conn.prepare(deck_id ? sql.deck : sql.all));
    KESTRUNE_TRY(stmt.bind(1, deck_id));
    return stmt;
}

Result<sql::Statement> prepare_days(sql::Connection& conn, const DaySql& sql,
                                    std::optional<std::int64_t> deck_id, const LearnerDays& days) {
    if (days.exact()) return prepare_scoped(conn, sql.exact, deck_id);
    KESTRUNE_ASSIGN(auto stmt, prepare_scoped(conn, sql.fixed, deck_id));
    KESTRUNE_TRY(stmt.bind(2, std::string_view(days.sql_shift())));
    return stmt;
}

// A "YYYY-MM-DD" text as SQLite's date() writes it.
std::optional<Day> parse_day(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == 4 || i == 7) continue;
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        const int digit = t[i] - '0';
        if (i < 4)
            y = y * 10 + digit;
        else if (i < 7)
            m = m * 10 + unsigned(digit);
        else
            d = d * 10 + unsigned(digit);
    }
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                          std::chrono::day{d}};
    if (!ymd.ok()) return std::nullopt;
    return Day(ymd);
}

// The day of a row's column 0, as the query's DaySql text gives it; none
// for a time that does not read as one.
class RowDay {
public:
    explicit RowDay(const LearnerDays& days) : exact_(days.exact()), map_(days) {}

    Result<std::optional<Day>> read(sql::Statement& stmt) {
        if (stmt.is_null(0)) return std::optional<Day>();
        if (exact_) {
            KESTRUNE_ASSIGN(const auto t, stmt.integer(0));
            return std::optional<Day>(map_.day_of(t));
        }
        KESTRUNE_ASSIGN(const auto text, stmt.text_view(0));
        return parse_day(text);
    }

private:
    bool exact_;
    DayMap map_;
};

// Adds each row's count (column 1) to its day. The log's rows are grouped
// here rather than by SQLite: grouping two million rows there sorts them
// all, and a sort of that size would hold every row in memory at once.
Result<std::vector<DayCount>> count_days(sql::Statement& stmt, const LearnerDays& days) {
    RowDay row_day(days);
    std::map<Day, std::int64_t> counts;
    auto last = counts.end();  // rows of one day often come together
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(const auto day, row_day.read(stmt));
        if (!day) continue;
        KESTRUNE_ASSIGN(const auto n, stmt.integer(1));
        if (last == counts.end() || last->first != *day) last = counts.try_emplace(*day, 0).first;
        last->second += n;
    }
    std::vector<DayCount> out;
    for (const auto& [day, count] : counts) out.push_back({day, count});
    return out;
}

}  // namespace

Result<std::vector<DayCount>> review_counts_by_day_on(sql::Connection& conn,
                                                      std::optional<std::int64_t> deck_id,
                                                      const LearnerDays& days) {
#define KESTRUNE_REVIEWS_SQL(DAY)                                       \
    {                                                                   \
        "SELECT " DAY                                                   \
        ", 1 FROM review_log r "                                        \
        "WHERE r.card_id IN (SELECT id FROM cards WHERE deck_id = ?1)", \
            "SELECT " DAY ", 1 FROM review_log r WHERE ?1 IS NULL"      \
    }
    static constexpr DaySql kSql = {KESTRUNE_REVIEWS_SQL("date(r.reviewed_at, ?2)"),
                                    KESTRUNE_REVIEWS_SQL("unixepoch(r.reviewed_at)")};
#undef KESTRUNE_REVIEWS_SQL
    KESTRUNE_ASSIGN(auto stmt, prepare_days(conn, kSql, deck_id, days));
    return count_days(stmt, days);
}

Result<std::vector<DayCount>> due_counts_by_day_on(sql::Connection& conn,
                                                   std::optional<std::int64_t> deck_id,
                                                   const LearnerDays& days) {
    // A suspended card never falls due; a buried one not before its burial ends.
    // Under a fixed boundary SQLite groups the cards by day; under a
    // day-start each card's due time is placed here.
#define KESTRUNE_DUE_AT "CASE WHEN h.buried_until > s.due THEN h.buried_until ELSE s.due END"
#define KESTRUNE_DUE_SQL(SELECT, FILTER, GROUP)                          \
    "SELECT " SELECT                                                     \
    " FROM card_state s LEFT JOIN card_hold h ON h.card_id = s.card_id " \
    "WHERE s.reps > 0 AND h.suspended IS NOT 1 AND " FILTER GROUP
#define KESTRUNE_DUE_SCOPED(SELECT, GROUP)                                                         \
    {                                                                                              \
        KESTRUNE_DUE_SQL(SELECT, "s.card_id IN (SELECT id FROM cards WHERE deck_id = ?1)", GROUP), \
            KESTRUNE_DUE_SQL(SELECT, "?1 IS NULL", GROUP)                                          \
    }
    static constexpr DaySql kSql = {
        KESTRUNE_DUE_SCOPED("date(" KESTRUNE_DUE_AT ", ?2) AS day, COUNT(*)",
                            " GROUP BY day ORDER BY day"),
        KESTRUNE_DUE_SCOPED("unixepoch(" KESTRUNE_DUE_AT "), 1", ""),
    };
#undef KESTRUNE_DUE_SCOPED
#undef KESTRUNE_DUE_SQL
#undef KESTRUNE_DUE_AT
    KESTRUNE_ASSIGN(auto stmt, prepare_days(conn, kSql, deck_id, days));
    return count_days(stmt, days);
}

Result<std::vector<RecallDay>> recall_by_day_on(sql::Connection& conn,
                                                std::optional<std::int64_t> deck_id,
                                                const LearnerDays& days) {
#define KESTRUNE_RECALL_SQL(DAY, FILTER)                                                   \
    "WITH seq AS (SELECT r.reviewed_at AS at, r.rating AS rating, "                        \
    "LAG(r.rating) OVER w AS prev_rating, LAG(r.scheduled_days) OVER w AS prev_interval, " \
    "ROW_NUMBER() OVER w AS n FROM review_log r WHERE " FILTER                             \
    " "                                                                                    \
    "WINDOW w AS (PARTITION BY r.card_id ORDER BY r.reviewed_at, r.id)) "                  \
    "SELECT " DAY                                                                          \
    ", prev_interval >= 21, rating = 1 FROM seq "                                          \
    "WHERE n >= 2 AND prev_rating <> 1 AND (n >= 3 OR prev_rating >= 3)"
#define KESTRUNE_RECALL_SCOPED(DAY)                                                         \
    {                                                                                       \
        KESTRUNE_RECALL_SQL(DAY, "r.card_id IN (SELECT id FROM cards WHERE deck_id = ?1)"), \
            KESTRUNE_RECALL_SQL(DAY, "?1 IS NULL")                                          \
    }
    static constexpr DaySql kSql = {KESTRUNE_RECALL_SCOPED("date(at, ?2)"),
                                    KESTRUNE_RECALL_SCOPED("unixepoch(at)")};
#undef KESTRUNE_RECALL_SCOPED
#undef KESTRUNE_RECALL_SQL
    KESTRUNE_ASSIGN(auto stmt, prepare_days(conn, kSql, deck_id, days));
    // Grouped here, as count_days does, for the same reason.
    RowDay row_day(days);
    std::map<std::pair<Day, bool>, RecallDay> grouped;
    for (;;) {
        KESTRUNE_ASSIGN(bool row, stmt.step());
        if (!row) break;
        KESTRUNE_ASSIGN(const auto day, row_day.read(stmt));
        if (!day) continue;
        KESTRUNE_ASSIGN(auto mature, stmt.integer(1));
        KESTRUNE_ASSIGN(auto again, stmt.integer(2));
        auto& d = grouped[{*day, mature != 0}];
        if (d.reviews == 0) {
            d.day = *day;
            d.mature = mature != 0;
        }
        ++d.reviews;
        d.again += again != 0;
    }
    std::vector<RecallDay> out;
    for (auto& [key, d] : grouped) out.push_back(d);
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
    KESTRUNE_ASSIGN(auto stmt, prepare_scoped(conn, kSql, deck_id));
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
