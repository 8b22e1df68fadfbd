// Runs the built kestrune binary with a private HOME, capturing both channels.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program args...` with HOME=home and a minimal environment (plus
// `extra_env` entries "NAME=value"); the working directory is `home`.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& home,
                      const std::vector<std::string>& extra_env = {});

// The same, with `input` (when given) as standard input.
RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& home,
                                 const std::optional<std::string>& input,
                                 const std::vector<std::string>& extra_env = {});

// Starts `program args...` in the background (output discarded); returns its pid.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& home);
// The same, with standard output and standard error written to `output`.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& home, const std::filesystem::path& output);
// Waits for it; the exit status, or 128 + the signal that ended it.
int wait_program(pid_t pid);

}  // namespace kestrune::testing
