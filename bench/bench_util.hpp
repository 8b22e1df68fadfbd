// Whole-process timing for the benchmarks: run the kestrune binary with a
// private HOME and read its wall time and peak memory from the kernel.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Sample {
    double wall_ms = 0;
    // Processor time, user and system: unlike the wall time, it does not
    // wait on the disk, whose speed varies from run to run on a shared host.
    double cpu_ms = 0;
    long peak_kb = 0;
    int status = -1;
};

inline Sample run(const std::string& binary, const std::vector<std::string>& args,
                  const std::filesystem::path& home) {
    std::vector<std::string> env_store = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    // The time zone is handed on, for the commands whose days depend on it.
    if (const char* tz = std::getenv("TZ")) env_store.push_back(std::string("TZ=") + tz);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    Sample s;
    s.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    s.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    s.peak_kb = usage.ru_maxrss;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline std::filesystem::path make_home() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

inline std::filesystem::path db_path(const std::filesystem::path& home) {
    return home / ".local" / "share" / "kestrune" / "kestrune.db";
}

}  // namespace bench
