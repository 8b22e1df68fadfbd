// The actions of the word-mining protocol (the one popup dictionaries speak
// to a local flashcard program): plain functions from a request document to
// a reply document, with no sockets involved. A note is a card: note id =
// card id, and its one card has the same id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune::server {

class TextIndex;

inline constexpr int kProtocolVersion = 6;
// The largest media file stored, from data or from a path.
inline constexpr std::uintmax_t kMediaMaxBytes = 32u * 1024 * 1024;

struct RequestContext {
    std::filesystem::path media_dir;     // where storeMediaFile writes
    Instant now;                         // read once per request by the caller
    std::optional<std::string> api_key;  // every action but requestPermission needs it
    bool origin_allowed = true;          // the caller's origin is on the allowed list
    // The server's index of card texts: when set, every write goes through
    // its connection and a search by a bare word reads it.
    TextIndex* texts = nullptr;
};

// The reply to one parsed request: versions 5 and up get {"result", "error"},
// older ones the bare result; a failure is always {"result": null, "error"}.
nlohmann::ordered_json answer_request(Storage& storage, const nlohmann::json& request,
                                      const RequestContext& context);

// The same for a request body as it arrived; the reply as compact JSON text.
std::string answer_body(Storage& storage, std::string_view body, const RequestContext& context);

// The name of the action in a body, or empty when the body does not read.
std::string action_of(std::string_view body);

}  // namespace kestrune::server
