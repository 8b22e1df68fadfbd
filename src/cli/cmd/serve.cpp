// serve: the word-mining endpoint, until SIGINT or SIGTERM. The signals are
// taken by one thread of ours (blocked everywhere else), which stops the
// server; requests in flight finish and the connections close before the
// command returns.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "server/http_server.hpp"

namespace kestrune::cli {

Outcome cmd_serve(const ServeArgs& args) {
    auto path = TRY(Storage::default_path(), "cannot determine data directory");
    server::ServerOptions options;
    options.bind = args.bind;
    options.port = args.port;
    options.api_key = args.api_key;
    if (!args.allow_origins.empty()) options.allowed_origins = args.allow_origins;
    options.db_path = path;
    options.media_dir = path.parent_path() / "media";
    options.clock = [] { return now_utc(); };

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Before any thread starts, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto srv = TRY(server::Server::bind(std::move(options)),
                   fmt::format("cannot start the server (database {})", path.string()));
    if (!server::is_loopback(args.bind))
        std::fprintf(stderr,
                     "warning: listening on %s, which other machines may reach; anyone who can "
                     "connect can read and change your cards\n",
                     args.bind.c_str());
    const bool v6 = args.bind.find(':') != std::string::npos && !args.bind.starts_with('[');
    print_line(fmt::format("Listening on http://{}:{} (database {})",
                           v6 ? "[" + args.bind + "]" : args.bind, srv->port(), path.string()));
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
    TRY(std::move(ran), "the server stopped");
    return {};
}

}  // namespace kestrune::cli
