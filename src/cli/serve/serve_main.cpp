// kestrune-serve: the word-mining endpoint, until SIGINT or SIGTERM. It is a
// program of its own, started by `kestrune serve` with the options that
// command has checked, so that only it loads the HTTP library and every other
// command starts as fast as before.
//
//   kestrune-serve --bind ADDR --port N [--api-key KEY] [--allow-origin ORIGIN]...
//
// The signals are taken by one thread of ours (blocked everywhere else),
// which stops the server; requests in flight finish and the connections
// close before it returns.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "learner_day.hpp"
#include "server/http_server.hpp"
#include "storage/storage.hpp"

namespace kestrune::serve {

struct ServeArgs {
    std::string bind = "127.0.0.1";
    int port = 8765;
    std::optional<std::string> api_key;
    std::vector<std::string> allow_origins;
};

int fail(const std::string& context, const Error& error) {
    std::fprintf(stderr, "Error: %s\n\nCaused by:\n    %s\n", context.c_str(),
                 error.text().c_str());
    return 1;
}

int serve(const ServeArgs& args) {
    auto path = Storage::default_path();
    if (!path) return fail("cannot determine data directory", path.error());
    server::ServerOptions options;
    options.bind = args.bind;
    options.port = args.port;
    options.api_key = args.api_key;
    if (!args.allow_origins.empty()) options.allowed_origins = args.allow_origins;
    options.db_path = *path;
    options.media_dir = path->parent_path() / "media";
    options.clock = [] { return now_utc(); };
    options.zone = system_zone();

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Before any thread starts, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto bound = server::Server::bind(std::move(options));
    if (!bound)
        return fail(fmt::format("cannot start the server (database {})", path->string()),
                    bound.error());
    auto& srv = *bound;
    if (!server::is_loopback(args.bind))
        std::fprintf(stderr,
                     "warning: listening on %s, which other machines may reach; anyone who can "
                     "connect can read and change your cards\n",
                     args.bind.c_str());
    const bool v6 = args.bind.find(':') != std::string::npos && !args.bind.starts_with('[');
    std::fputs(fmt::format("Listening on http://{}:{} (database {})\n",
                           v6 ? "[" + args.bind + "]" : args.bind, srv->port(), path->string())
                   .c_str(),
               stdout);
    std::fflush(stdout);

    std::atomic<bool> done{false};
    std::thread waiter([&] {
        const timespec tick{0, 200'000'000};
        while (!done.load()) {
            if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
                srv->stop();
                return;
            }
        }
    });
    auto ran = srv->run();
    done = true;
    waiter.join();
    srv.reset();  // closes every database connection
    if (!ran) return fail("the server stopped", ran.error());
    return 0;
}

}  // namespace kestrune::serve

int main(int argc, char** argv) {
    kestrune::serve::ServeArgs args;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--bind")
            args.bind = value;
        else if (name == "--port")
            args.port = std::atoi(value.c_str());
        else if (name == "--api-key")
            args.api_key = value;
        else if (name == "--allow-origin")
            args.allow_origins.push_back(value);
        else {
            std::fprintf(stderr, "kestrune-serve: unknown option %s (run `kestrune serve`)\n",
                         name.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "kestrune-serve: an option has no value (run `kestrune serve`)\n");
        return 2;
    }
    return kestrune::serve::serve(args);
}
