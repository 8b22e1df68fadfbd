// One httplib server with a fixed pool of worker threads. Each request takes
// a database connection from a small pool (a connection is never used by two
// threads at once), so a write waits on the busy timeout like any other run
// of the program rather than on a lock of ours.
#include "server/http_server.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <mutex>

#include <fmt/format.h>
#include <httplib.h>

#include "server/ankiconnect.hpp"
#include "server/text_index.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune::server {

namespace {

class StoragePool {
public:
    StoragePool(std::filesystem::path path, ZoneRules zone)
        : path_(std::move(path)), zone_(std::move(zone)) {}

    void give(std::unique_ptr<Storage> s) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(s));
    }
    Result<std::unique_ptr<Storage>> take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                auto s = std::move(free_.back());
                free_.pop_back();
                return s;
            }
        }
        KESTRUNE_ASSIGN(auto s, Storage::open(path_));
        s.set_zone(zone_);
        // A connection here serves many requests, not one command: it keeps
        // the pages it has read (up to 4 MB) rather than a command's few.
        KESTRUNE_TRY(s.connection().execute("PRAGMA cache_size = -4096"));
        // A tool waits for its answer; an import or a backup that holds the
        // database for longer than a command's few seconds should delay a
        // request rather than fail it.
        KESTRUNE_TRY(s.connection().execute("PRAGMA busy_timeout = 30000"));
        // Requests run the same few statements again and again: preparing
        // them was about a third of the time of an addNote.
        s.connection().keep_statements(64);
        return std::make_unique<Storage>(std::move(s));
    }

private:
    std::filesystem::path path_;
    ZoneRules zone_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Storage>> free_;
};

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.starts_with(prefix);
}

}  // namespace

OriginDecision decide_origin(const std::vector<std::string>& allowed, const std::string& origin) {
    auto listed = [&](std::string_view o) {
        return std::find(allowed.begin(), allowed.end(), o) != allowed.end();
    };
    if (listed("*")) return {true, "*"};
    if (origin.empty()) return {true, "http://localhost"};
    if (listed(origin)) return {true, origin};
    if (listed("http://localhost") &&
        (origin == "http://127.0.0.1" || origin == "https://127.0.0.1" ||
         starts_with(origin, "http://127.0.0.1:") || starts_with(origin, "chrome-extension://") ||
         starts_with(origin, "moz-extension://") || starts_with(origin, "safari-web-extension://")))
        return {true, origin};
    return {false, "http://localhost"};
}

bool is_loopback(const std::string& address) {
    if (address == "localhost" || address == "::1" || address == "[::1]") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

struct Server::Impl {
    ServerOptions options;
    httplib::Server http;
    StoragePool pool;
    std::unique_ptr<TextIndex> texts;  // and the connection every write goes through
    int port = 0;
    int listen_fd = -1;  // the listening socket, once bound

    explicit Impl(ServerOptions o) : options(std::move(o)), pool(options.db_path, options.zone) {}

    void answer(const httplib::Request& req, httplib::Response& res) { answer(req, req.body, res); }

    void answer(const httplib::Request& req, const std::string& body, httplib::Response& res) {
        const std::string origin = req.get_header_value("Origin");
        auto decision = decide_origin(options.allowed_origins, origin);
        res.set_header("Access-Control-Allow-Headers", "*");
        if (req.method == "OPTIONS") {
            res.set_header("Access-Control-Allow-Origin", decision.allow_origin);
            if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
                res.set_header("Access-Control-Allow-Private-Network", "true");
            res.status = 200;
            return;
        }
        if (body.empty()) {
            res.set_header("Access-Control-Allow-Origin", decision.allow_origin);
            res.set_content(fmt::format("AnkiConnect v.{}", kProtocolVersion), "text/plain");
            return;
        }
        if (!decision.allowed) {
            // A refused page may still ask for permission, and read the answer.
            if (action_of(body) != "requestPermission") {
                res.set_header("Access-Control-Allow-Origin", decision.allow_origin);
                res.status = 403;
                return;
            }
            decision.allow_origin = origin;
        }
        res.set_header("Access-Control-Allow-Origin", decision.allow_origin);
        RequestContext ctx{options.media_dir, options.clock(), options.api_key, decision.allowed,
                           texts.get()};
        auto storage = pool.take();
        if (!storage) {
            res.set_content(
                nlohmann::ordered_json{{"result", nullptr}, {"error", storage.error().text()}}.dump(
                    -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                "application/json");
            return;
        }
        res.set_content(answer_body(**storage, body, ctx), "application/json");
        pool.give(std::move(*storage));
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

Result<std::unique_ptr<Server>> Server::bind(ServerOptions options) {
    // An empty address would listen on every interface.
    if (options.bind.empty())
        return std::unexpected(Error::invalid_input("the address to listen on is empty"));
    auto impl = std::make_unique<Impl>(std::move(options));
    // Open once now: a database that cannot be opened stops the start, and
    // the file and its schema exist before the first request.
    KESTRUNE_ASSIGN(auto first, impl->pool.take());
    impl->pool.give(std::move(first));
    KESTRUNE_ASSIGN(auto writer, impl->pool.take());
    impl->texts = std::make_unique<TextIndex>(std::move(writer));

    auto& http = impl->http;
    const int threads = std::max(impl->options.threads, 1);
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_payload_max_length(kBodyMaxBytes);
    // Replies are small and written at once: no waiting on the peer's ack.
    http.set_tcp_nodelay(true);
    // The library's default shares the port with any other process that
    // binds it (SO_REUSEPORT), so a second server would start and take half
    // the requests; address reuse alone lets a restart bind at once.
    int* listening = &impl->listen_fd;
    http.set_socket_options([listening](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listening = fd;
    });
    // A client that stalls mid-request or idles on a kept-alive connection
    // gives its worker back after a few seconds.
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_keep_alive_timeout(2);
    http.set_keep_alive_max_count(100);
    Impl* self = impl.get();
    auto handler = [self](const httplib::Request& req, httplib::Response& res) {
        self->answer(req, res);
    };
    // The body is read here whatever its Content-Type says: left to the
    // library, a form-encoded one (what `curl -d` sends) over 8 kB would get
    // 413 and a multipart one would not be read as text at all.
    auto reading = [self](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
        std::string body;
        auto append = [&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        };
        if (req.is_multipart_form_data())
            reader([](const httplib::MultipartFormData&) { return true; }, append);
        else
            reader(append);
        self->answer(req, body, res);
    };
    http.Post(".*", reading);
    http.Put(".*", reading);
    http.Get(".*", handler);
    http.Options(".*", handler);
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content("", "text/plain");
        });

    const auto& o = impl->options;
    if (o.port == 0) {
        impl->port = http.bind_to_any_port(o.bind);
        if (impl->port < 0) impl->port = 0;
    } else if (http.bind_to_port(o.bind, o.port)) {
        impl->port = o.port;
    }
    // The library listens with a queue of 5 connections: a burst of clients
    // beyond it would see connections dropped or delayed. Listening again on
    // the bound socket only enlarges the queue.
    if (impl->port != 0 && impl->listen_fd >= 0) ::listen(impl->listen_fd, SOMAXCONN);
    if (impl->port == 0)
        return std::unexpected(
            Error::io(fmt::format("cannot listen on {} port {}: the address is in use or "
                                  "cannot be used",
                                  o.bind, o.port)));
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

int Server::port() const {
    return impl_->port;
}

Result<void> Server::run() {
    if (!impl_->http.listen_after_bind() && impl_->http.is_running())
        return std::unexpected(Error::io("the server stopped listening"));
    return {};
}

void Server::stop() {
    impl_->http.stop();
}

}  // namespace kestrune::server
