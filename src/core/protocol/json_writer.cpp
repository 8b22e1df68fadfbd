#include "protocol/json_writer.hpp"

#include <cmath>
#include <string_view>

namespace kestrune {

using nlohmann::ordered_json;

namespace {

ordered_json text_or_null(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json number(double v) {
    return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
}

ordered_json number_or_null(const std::optional<double>& v) {
    return v ? number(*v) : ordered_json(nullptr);
}

template <class T>
ordered_json list(const std::vector<T>& items) {
    ordered_json out = ordered_json::array();
    for (const auto& item : items) {
        if constexpr (std::is_same_v<T, std::string>) {
            out.push_back(item);
        } else {
            out.push_back(to_json(item));
        }
    }
    return out;
}

// nlohmann prefixes its messages with "[json.exception.type_error.316] ".
std::string exception_text(const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != what.npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

Result<std::string> dump_compact(const ordered_json& j) {
    try {
        return j.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error::json(exception_text(e)));
    }
}

}  // namespace

// --- nested records ---

ordered_json to_json(const ErrorFields& v) {
    ordered_json j;
    j["code"] = v.code;
    j["message"] = v.message;
    return j;
}

ordered_json to_json(const DeckItem& v) {
    ordered_json j;
    j["id"] = v.id;
    j["name"] = v.name;
    j["description"] = text_or_null(v.description);
    j["active"] = v.active;
    return j;
}

ordered_json to_json(const DeckMutationFields& v) {
    ordered_json j;
    j["id"] = v.id;
    j["name"] = v.name;
    j["description"] = text_or_null(v.description);
    j["created_at"] = v.created_at;
    return j;
}

ordered_json to_json(const DeckDeletedFields& v) {
    ordered_json j;
    j["id"] = v.id;
    j["name"] = v.name;
    return j;
}

ordered_json to_json(const DeckFields& v) {
    ordered_json j;
    j["id"] = v.id;
    j["name"] = v.name;
    j["db_id"] = v.db_id;
    return j;
}

ordered_json to_json(const PhoneticFields& v) {
    ordered_json j;
    j["us"] = text_or_null(v.us);
    j["uk"] = text_or_null(v.uk);
    j["other"] = list(v.other);
    return j;
}

ordered_json to_json(const MeaningFields& v) {
    ordered_json j;
    j["part_of_speech"] = v.part_of_speech;
    j["definition"] = v.definition;
    if (v.example) j["example"] = *v.example;
    return j;
}

ordered_json to_json(const SourceFields& v) {
    ordered_json j;
    j["name"] = v.name;
    j["license"] = text_or_null(v.license);
    return j;
}

ordered_json to_json(const ProtocolCard& v) {
    ordered_json j;
    j["id"] = v.id;
    j["db_id"] = v.db_id;
    j["term"] = v.term;
    j["language"] = v.language;
    j["phonetic"] = to_json(v.phonetic);
    j["meanings"] = list(v.meanings);
    j["deck"] = to_json(v.deck);
    j["tags"] = list(v.tags);
    j["source"] = v.source ? to_json(*v.source) : ordered_json(nullptr);
    return j;
}

ordered_json to_json(const DisplayFields& v) {
    ordered_json j;
    j["plain"] = v.plain;
    j["compact"] = v.compact;
    j["status"] = v.status;
    j["masked"] = v.masked;
    return j;
}

ordered_json to_json(const ProgressFields& v) {
    ordered_json j;
    j["due_count"] = v.due_count;
    j["new_today_remaining"] = v.new_today_remaining;
    j["reviewed_today"] = v.reviewed_today;
    return j;
}

ordered_json to_json(const SelectionFields& v) {
    ordered_json j;
    j["reason"] = v.reason;
    return j;
}

ordered_json to_json(const ReviewFields& v) {
    ordered_json j;
    j["rating"] = v.rating;
    j["due"] = v.due;
    j["elapsed_days"] = v.elapsed_days;
    j["scheduled_days"] = v.scheduled_days;
    j["stability"] = number(v.stability);
    j["difficulty"] = number(v.difficulty);
    j["state"] = v.state;
    return j;
}

ordered_json to_json(const PaginationFields& v) {
    ordered_json j;
    j["page"] = v.page;
    j["page_size"] = v.page_size;
    j["total"] = v.total;
    j["page_count"] = v.page_count;
    j["has_previous"] = v.has_previous;
    j["has_next"] = v.has_next;
    return j;
}

ordered_json to_json(const TodayStatusFields& v) {
    ordered_json j;
    j["due"] = v.due;
    j["new_remaining"] = v.new_remaining;
    j["new_today"] = v.new_today;
    j["reviewed"] = v.reviewed;
    return j;
}

ordered_json to_json(const StatusDisplayFields& v) {
    ordered_json j;
    j["plain"] = v.plain;
    j["compact"] = v.compact;
    j["statusline"] = v.statusline;
    return j;
}

ordered_json to_json(const NextActionFields& v) {
    ordered_json j;
    j["kind"] = v.kind;
    j["label"] = v.label;
    j["command"] = v.command;
    return j;
}

ordered_json to_json(const StatsRangeFields& v) {
    ordered_json j;
    j["kind"] = v.kind;
    j["days"] = v.days;
    return j;
}

ordered_json to_json(const StatsSummaryFields& v) {
    ordered_json j;
    j["reviews"] = v.reviews;
    j["reviewed_today"] = v.reviewed_today;
    j["good_or_easy_rate"] = number_or_null(v.good_or_easy_rate);
    return j;
}

ordered_json to_json(const DailyStatsFields& v) {
    ordered_json j;
    j["date"] = v.date;
    j["reviews"] = v.reviews;
    j["again"] = v.again;
    j["hard"] = v.hard;
    j["good"] = v.good;
    j["easy"] = v.easy;
    j["good_or_easy_rate"] = number_or_null(v.good_or_easy_rate);
    return j;
}

// --- top-level responses ---

ordered_json to_json(const ErrorResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["error"] = to_json(v.error);
    return j;
}

ordered_json to_json(const DeckListResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["decks"] = list(v.decks);
    return j;
}

ordered_json to_json(const DeckCreateResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["deck"] = to_json(v.deck);
    return j;
}

ordered_json to_json(const DeckRenameResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["deck"] = to_json(v.deck);
    return j;
}

ordered_json to_json(const DeckDeleteResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["deleted"] = to_json(v.deleted);
    return j;
}

ordered_json to_json(const DeckUseResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["name"] = v.name;
    j["description"] = text_or_null(v.description);
    j["message"] = v.message;
    return j;
}

ordered_json to_json(const CardResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["card"] = to_json(v.card);
    j["display"] = to_json(v.display);
    j["progress"] = to_json(v.progress);
    j["selection"] = to_json(v.selection);
    return j;
}

ordered_json to_json(const CardListResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["deck"] = to_json(v.deck);
    j["cards"] = list(v.cards);
    j["pagination"] = to_json(v.pagination);
    return j;
}

ordered_json to_json(const RateResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["card"] = to_json(v.card);
    j["display"] = to_json(v.display);
    j["progress"] = to_json(v.progress);
    j["review"] = to_json(v.review);
    j["next"] = v.next ? to_json(*v.next) : ordered_json(nullptr);
    return j;
}

ordered_json to_json(const StatusResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["deck"] = to_json(v.deck);
    j["mode"] = v.mode;
    j["today"] = to_json(v.today);
    j["display"] = to_json(v.display);
    j["next_action"] = to_json(v.next_action);
    return j;
}

ordered_json to_json(const StatsResponse& v) {
    ordered_json j;
    j["schema"] = v.schema;
    j["deck"] = to_json(v.deck);
    j["range"] = to_json(v.range);
    j["summary"] = to_json(v.summary);
    j["series"] = list(v.series);
    return j;
}

// --- compact text ---

Result<std::string> serialize(const DeckListResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const DeckCreateResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const DeckRenameResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const DeckDeleteResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const DeckUseResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const CardResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const CardListResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const RateResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const StatusResponse& v) {
    return dump_compact(to_json(v));
}
Result<std::string> serialize(const StatsResponse& v) {
    return dump_compact(to_json(v));
}

Result<std::string> serialize(const ErrorResponse& v) {
    try {
        return to_json(v).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        // Not reached with the replacing handler; kept so nothing escapes.
        return std::unexpected(Error::json(exception_text(e)));
    }
}

}  // namespace kestrune
