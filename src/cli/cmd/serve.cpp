// serve: hands over to the kestrune-serve program (beside this one in the
// build, in lib/kestrune once installed), which alone links the HTTP library.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "cmd/commands.hpp"

namespace kestrune::cli {

// On success this function does not return, because execv replaces the running process with the
// server. Any return is therefore a failure.
Outcome cmd_serve(const ServeArgs& args) {
    std::error_code ec;
    // The link gives the real location of the running binary, so the lookup does not depend on the
    // working directory. If it cannot be read, ec rejects both candidates and the failure below is
    // returned.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path program;
    for (const auto& candidate :
         {self.parent_path() / "kestrune-serve",
          self.parent_path() / ".." / "lib" / "kestrune" / "kestrune-serve"})
        if (!ec && ::access(candidate.c_str(), X_OK) == 0) {
            program = candidate;
            break;
        }
    if (program.empty())
        return std::unexpected(Failure::message("kestrune-serve is not installed beside kestrune")
                                   .with_context("cannot start the server"));
    std::vector<std::string> words = {program.string(), "--bind", args.bind, "--port",
                                      std::to_string(args.port)};
    if (args.api_key) {
        words.push_back("--api-key");
        words.push_back(*args.api_key);
    }
    for (const auto& origin : args.allow_origins) {
        words.push_back("--allow-origin");
        words.push_back(origin);
    }
    // argv holds pointers into the strings of words, so words must not change once this is filled.
    // execv needs the closing null pointer to find the end.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Text still in the stdio buffer would be lost when the process image is replaced, so it is
    // written out first.
    std::fflush(stdout);
    ::execv(argv[0], argv.data());
    return std::unexpected(Failure::message(std::strerror(errno))
                               .with_context(fmt::format("cannot run {}", program.string())));
}

}  // namespace kestrune::cli
