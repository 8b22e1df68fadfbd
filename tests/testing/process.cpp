/*
 * Starts child programs with fork and execve and folds their wait status into one number. The
 * parent builds the argument and environment arrays, so the child only opens files, redirects its
 * channels, changes directory and execs. The capturing path sends output to files under the home
 * directory, waits, then reads and removes them. The background path returns the pid at once, and
 * the caller hands it to wait_program to reap the child.
 */
#include "testing/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>

namespace kestrune::testing {

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// argv and envp for execve, built before fork so the child only execs.
struct ExecArgs {
    // Owns the strings that envp points into, so it must be complete before envp is filled: a
    // later insertion could move them. argv points into the caller's program and args, which must
    // outlive this object.
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecArgs(const std::string& program, const std::vector<std::string>& args,
             const std::filesystem::path& home, const std::vector<std::string>& extra_env)
        : env{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"} {
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& home,
                      const std::vector<std::string>& extra_env) {
    return run_program_with_input(program, args, home, std::nullopt, extra_env);
}

RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& home,
                                 const std::optional<std::string>& input,
                                 const std::vector<std::string>& extra_env) {
    static std::atomic<int> counter{0};
    // The pid separates processes sharing a home, the counter calls within one process: pid 812
    // gets .out-812-1 first, then .out-812-2.
    auto out_path = home / (".out-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    auto err_path = out_path;
    err_path += ".err";
    auto in_path = out_path;
    in_path += ".in";
    // The temporary stream closes at the end of this statement, so the input is flushed before the
    // child opens it.
    if (input) std::ofstream(in_path, std::ios::binary) << *input;

    ExecArgs exec(program, args, home, extra_env);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open(input ? in_path.c_str() : "/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Comes after the opens, so relative output paths resolve against the parent's directory,
        // but a relative program path resolves against home.
        if (chdir(home.c_str()) != 0) _exit(126);
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 3 stays 3; death by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    if (input) std::filesystem::remove(in_path);
    return r;
}

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& home) {
    return spawn_program(program, args, home, "/dev/null");
}

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& home, const std::filesystem::path& output) {
    ExecArgs exec(program, args, home, {});
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        // Both channels share one file offset, so their writes follow each other instead of
        // overwriting.
        dup2(out, 2);
        if (chdir(home.c_str()) != 0) _exit(126);
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    return pid;
}

int wait_program(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kestrune::testing
