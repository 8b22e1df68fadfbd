/*
 * Turns records into JSON text, and JSON library failures into Error values. Ordinary responses go
 * through dump_compact, where invalid UTF-8 becomes an error; an ErrorResponse takes its own
 * route, where such bytes are replaced.
 */
#include "protocol/json_writer.hpp"

#include <string_view>

namespace kestrune {

using nlohmann::ordered_json;

namespace {

// nlohmann prefixes its messages with "[json.exception.type_error.316] ".
std::string exception_text(const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    // The empty check must come before front(). For the prefix quoted above, end is 30, so 32
    // characters are dropped.
    if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != what.npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

}  // namespace

void to_json(ordered_json& j, const MeaningFields& v) {
    j["part_of_speech"] = v.part_of_speech;
    j["definition"] = v.definition;
    if (v.example) j["example"] = *v.example;
}

Result<std::string> dump_compact(const ordered_json& j) {
    try {
        // Only the library's own exceptions become errors; std::bad_alloc, for one, passes
        // through.
        return j.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error::json(exception_text(e)));
    }
}

Result<std::string> serialize(const ErrorResponse& v) {
    return to_json(v).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace kestrune
