// `kestrune serve` over loopback on a deck of 100,000 cards: the median round
// trip of addNote and of findNotes (one word) against that of `version` (the
// HTTP floor), taken round by round; then the server's resident memory over
// 100,000 requests after a warm-up.
//
//   serve_bench KESTRUNE_BINARY [ROUNDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <iostream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Binds a loopback socket to port 0, reads back the port the kernel picked, and closes the socket
// so that the server can bind that number itself.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port is what asks the kernel to choose a port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The server's resident memory now (VmRSS) or at its peak (VmHWM), in kB.
long status_kb(pid_t pid, const std::string& field) {
    // The field name is passed with its colon, so the number is parsed from just after it; atol
    // skips the padding and stops at the unit. A field that isn't found gives 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
    return 0;
}

long rss_kb(pid_t pid) {
    return status_kb(pid, "VmRSS:");
}

// Times one POST on the shared connection. The body is built by the caller and the reply checked
// after the second clock reading, so neither is counted. `ok` is only ever cleared, so one failure
// lasts to the end of the run.
double timed(httplib::Client& c, const std::string& body, bool* ok) {
    auto start = std::chrono::steady_clock::now();
    auto res = c.Post("/", body, "application/json");
    auto end = std::chrono::steady_clock::now();
    *ok = *ok && res && res->status == 200 && res->body.find("\"error\":null") != std::string::npos;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::string request(const std::string& action, json params) {
    return json{{"action", action}, {"version", 6}, {"params", std::move(params)}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: serve_bench KESTRUNE_BINARY [ROUNDS]\n";
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]).string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
    auto home = bench::make_home();
    {
        // The block closes the stream, so the whole deck is on disk before the import reads it.
        std::ofstream out(home / "deck.csv");
        out << "word,meaning,pos,usphone,tags\n";
        for (int i = 0; i < 100000; ++i)
            out << "word" << i << ",a meaning of word" << i << ",n.,,\n";
    }
    if (bench::run(binary, {"import", "csv", (home / "deck.csv").string(), "--name", "bench"}, home)
            .status != 0) {
        std::cerr << "import failed\n";
        return 1;
    }
    // Chosen before the fork, so that parent and child both know the port.
    const int port = free_port();
    pid_t pid = fork();
    if (pid == 0) {
        // The server's whole environment is this one variable, which points it at the home the
        // deck was imported into.
        std::string env_home = "HOME=" + home.string();
        char* envp[] = {env_home.data(), nullptr};
        std::string p = std::to_string(port);
        execle(binary.c_str(), binary.c_str(), "serve", "--port", p.c_str(), nullptr, envp);
        // Reached only if the exec fails. _exit skips the exit handlers and buffered output
        // inherited from the parent, and 127 makes the final status check fail.
        _exit(127);
    }
    httplib::Client c("127.0.0.1", port);
    // One connection is reused and small writes are sent at once, so the timings leave out
    // connection set-up and Nagle delays.
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    // Any HTTP reply ends the wait. The pauses add up to at most 10 seconds; if the server never
    // answers, the timed requests clear `ok`.
    for (int i = 0; i < 500 && !c.Get("/"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    bool ok = true;
    const std::string version = request("version", json::object());
    // `find` is one plain word (searched in the word and the definitions);
    // `field` the whole-word form popup dictionaries send ("word:TEXT").
    std::vector<double> floor, add, find, field, add_ratio, find_ratio, field_ratio;
    for (int r = 0; r < rounds; ++r) {
        // The round number makes each added word different from those of earlier rounds.
        json note = {{"deckName", "bench"},
                     {"modelName", "kestrune"},
                     {"fields", {{"Word", "mined" + std::to_string(r)}, {"Meaning", "m"}}}};
        double v = timed(c, version, &ok);
        double a = timed(c, request("addNote", {{"note", note}}), &ok);
        // Stepping by 331 spreads the lookups over the deck: with 300 rounds the last is
        // word98969, still below 100,000, so each names an imported word.
        double f =
            timed(c, request("findNotes", {{"query", "word" + std::to_string(r * 331)}}), &ok);
        double w = timed(
            c, request("findNotes", {{"query", "word:word" + std::to_string(r * 331 + 7)}}), &ok);
        floor.push_back(v);
        add.push_back(a);
        find.push_back(f);
        field.push_back(w);
        add_ratio.push_back(a / v);
        find_ratio.push_back(f / v);
        field_ratio.push_back(w / v);
    }
    std::printf(
        "round trips over %d rounds (ms, medians): version %.3f, addNote %.3f, "
        "findNotes %.3f, findNotes word: %.3f\n",
        rounds, bench::median(floor), bench::median(add), bench::median(find),
        bench::median(field));
    std::printf(
        "ratios to version (median of per-round ratios): addNote %.2fx, findNotes %.2fx, "
        "findNotes word: %.2fx\n",
        bench::median(add_ratio), bench::median(find_ratio), bench::median(field_ratio));

    // Memory: a mix of reads and duplicate checks, 100,000 requests.
    const std::string mix[] = {
        version,
        request("deckNames", json::object()),
        request("notesInfo", {{"notes", json::array({1, 2, 3})}}),
        request("canAddNotes", {{"notes", json::array({{{"deckName", "bench"},
                                                        {"modelName", "kestrune"},
                                                        {"fields", {{"Word", "word7"}}}}})}}),
        request("cardsInfo", {{"cards", json::array({5, 6})}}),
        request("findNotes", {{"query", "nid:10,11,12"}}),
    };
    const int kRequests = argc > 3 ? std::atoi(argv[3]) : 100000;
    long warm = 0;
    for (int i = 0; i < kRequests; ++i) {
        // Read once requests 0 to 9,999 are answered. A shorter run leaves it 0, and the growth is
        // then printed as 0.0 %.
        if (i == 10000) warm = rss_kb(pid);
        auto res = c.Post("/", mix[i % 6], "application/json");
        if (!res || res->status != 200) ok = false;
    }
    // Memory is read while the server still runs, before it is told to stop. Growth from 20,000 to
    // 21,000 kB would print as +5.0%.
    long end = rss_kb(pid);
    std::printf(
        "server memory: %ld kB after 10,000 requests, %ld kB after %d (%+.1f%%), peak %ld kB\n",
        warm, end, kRequests, warm ? 100.0 * (end - warm) / warm : 0.0, status_kb(pid, "VmHWM:"));
    ::kill(pid, SIGTERM);
    int status = 0;
    // Waits for the server to end before its home is removed.
    waitpid(pid, &status, 0);
    fs::remove_all(home);
    if (!ok) std::cerr << "some requests failed\n";
    // Success also needs the server to exit by itself with status 0 after SIGTERM; being killed by
    // the signal counts as failure.
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
