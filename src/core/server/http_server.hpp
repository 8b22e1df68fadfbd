// The HTTP side of the word-mining endpoint: listens, applies the origin
// rules and the api key's place in them, limits bodies and slow clients, and
// hands each body to answer_body with a database connection of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "learner_day.hpp"
#include "timestamp.hpp"

namespace kestrune::server {

inline constexpr std::size_t kBodyMaxBytes = 32u * 1024 * 1024;

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int port = 8765;  // 0: any free port
    std::optional<std::string> api_key;
    std::vector<std::string> allowed_origins = {"http://localhost"};
    std::filesystem::path db_path;
    std::filesystem::path media_dir;
    std::function<Instant()> clock;  // read once per request
    ZoneRules zone = utc_zone();     // the learner's day is read in it
    int threads = 16;
};

// Whether a request from `origin` (empty: no Origin header) may use the
// actions, and the Access-Control-Allow-Origin value its reply carries.
struct OriginDecision {
    bool allowed = false;
    std::string allow_origin;
};
OriginDecision decide_origin(const std::vector<std::string>& allowed, const std::string& origin);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback(const std::string& address);

class Server {
public:
    ~Server();
    // Opens the database (creating it as needed) and binds the address.
    static Result<std::unique_ptr<Server>> bind(ServerOptions options);
    int port() const;
    // Serves until stop(); requests in flight finish before it returns.
    Result<void> run();
    // Safe from any thread.
    void stop();

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::server
