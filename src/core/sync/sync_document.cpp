/*
 * Serialises a finished sync report as one line of JSON, its keys in the order they are assigned.
 */
#include <nlohmann/json.hpp>

#include "sync/sync.hpp"

namespace kestrune::sync {

std::string sync_document(const SyncReport& report, std::string_view dir) {
    using nlohmann::ordered_json;
    ordered_json skipped = ordered_json::array();
    for (const auto& s : report.skipped) {
        ordered_json item;
        item["file"] = s.file;
        item["line"] = s.line;
        item["reason"] = s.reason;
        skipped.push_back(std::move(item));
    }
    ordered_json doc;
    doc["schema"] = "kestrune.protocol.sync.v1";
    doc["dir"] = dir;
    doc["device"] = report.device;
    doc["sent"] = report.sent;
    doc["received"] = report.received;
    doc["replayed"] = report.replayed;
    doc["skipped"] = std::move(skipped);
    // Paths may hold bytes that are not UTF-8; replace writes U+FFFD for them, where the default
    // strict handler would throw.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrune::sync
