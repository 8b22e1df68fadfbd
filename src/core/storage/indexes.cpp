#include "storage/indexes.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "storage/sqlite.hpp"

namespace kestrune {

// Plain lists: "[]", or '["' s1 '","' s2 ... '"]' where no element is empty
// (no '""' anywhere), every quote inside is part of a '","' separator, and
// every character is printable ASCII other than the backslash (which starts
// an escape). The class [^] -[^-~] is any character but "]" and those from
// " " to "[" and from "^" to "~"; GLOB reads it in one pass, where trim()
// with the same set compared every character with each of the 94. GLOB
// stops at a NUL, so a text holding one must also have as many characters as
// bytes (every character before it being ASCII).
const std::string kTagsNeedCheck =
    "NOT (tags = '[]' OR (typeof(tags) = 'text' AND length(tags) >= 5 AND "
    "substr(tags, 1, 2) = '[\"' AND substr(tags, -2) = '\"]' AND "
    "instr(tags, '\"\"') = 0 AND "
    "instr(replace(substr(tags, 3, length(tags) - 4), '\",\"', ''), '\"') = 0 AND "
    "tags NOT GLOB '*[^] -[^-~]*' AND length(CAST(tags AS BLOB)) = length(tags)))";

const std::string kStateUnusual =
    "(typeof(reps) <> 'integer' OR typeof(lapses) <> 'integer' OR typeof(due) <> 'text' OR "
    "due NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')";

namespace {

struct SpeedIndex {
    const char* name;
    std::string sql;
};

// Why each exists:
// - ix_cards_tags_check: the open's tag check reads only unusual lists.
// - ix_card_state_due_reviewed: the due count and the due cards of a large
//   deck, without touching never-reviewed cards.
// - ix_card_state_due_choice: the due cards of a deck that has the file to
//   itself with every state column a candidate has, so that choosing among
//   thousands of due cards reads none of their state rows.
// - ix_card_state_new: the lowest-id never-reviewed cards and the capped
//   count of them, without walking past reviewed ones.
// - ix_card_state_unusual: the few rows whose due text the selector must
//   read itself; nearly always empty.
// - ix_review_log_day: today's reviews and the week of statistics; with the
//   card id, the rating and the time itself in the index (SQLite reads a
//   row's date from its time, not from the indexed date), today's reviews
//   are counted and grouped by card, and a week's ratings summed, without
//   reading the log rows themselves.
// - ix_review_log_card_time: a card's first and last review in one probe.
const std::vector<SpeedIndex>& speed_indexes() {
    static const std::vector<SpeedIndex> indexes = {
        {"ix_cards_tags_check",
         "CREATE INDEX IF NOT EXISTS ix_cards_tags_check ON cards(id) WHERE " + kTagsNeedCheck},
        {"ix_card_state_due_reviewed",
         "CREATE INDEX IF NOT EXISTS ix_card_state_due_reviewed ON card_state(due) "
         "WHERE reps > 0"},
        {"ix_card_state_due_choice",
         "CREATE INDEX IF NOT EXISTS ix_card_state_due_choice ON card_state(due, stability, "
         "difficulty, reps, lapses, state) WHERE reps > 0"},
        {"ix_card_state_new",
         "CREATE INDEX IF NOT EXISTS ix_card_state_new ON card_state(card_id) WHERE reps = 0"},
        {"ix_card_state_unusual",
         "CREATE INDEX IF NOT EXISTS ix_card_state_unusual ON card_state(card_id) WHERE " +
             kStateUnusual},
        {"ix_review_log_day",
         "CREATE INDEX IF NOT EXISTS ix_review_log_day ON review_log(date(reviewed_at), "
         "card_id, rating, reviewed_at)"},
        {"ix_review_log_card_time",
         "CREATE INDEX IF NOT EXISTS ix_review_log_card_time ON review_log(card_id, "
         "reviewed_at)"},
    };
    return indexes;
}

}  // namespace

Result<void> ensure_speed_indexes(sql::Connection& conn) {
    // Name and definition of each index present; SQLite keeps the statement
    // as written, without its IF NOT EXISTS.
    std::vector<std::pair<std::string, std::string>> present;
    {
        KESTRUNE_ASSIGN(auto stmt, conn.prepare("SELECT name, sql FROM sqlite_master WHERE "
                                                "type = 'index' AND sql IS NOT NULL"));
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto name, stmt.text(0));
            KESTRUNE_ASSIGN(auto sql, stmt.text(1));
            present.emplace_back(std::move(name), std::move(sql));
        }
    }
    constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
    for (const auto& index : speed_indexes()) {
        auto found = std::find_if(present.begin(), present.end(),
                                  [&](const auto& p) { return p.first == index.name; });
        if (found != present.end()) {
            std::string wanted = index.sql;
            wanted.erase(wanted.find(kIfNotExists), kIfNotExists.size());
            if (found->second == wanted) continue;
            // An earlier version's definition under the same name.
            KESTRUNE_TRY(conn.execute(("DROP INDEX " + std::string(index.name)).c_str()));
        }
        KESTRUNE_TRY(conn.execute(index.sql.c_str()));
    }
    return {};
}

}  // namespace kestrune
