// Fits FSRS-6 to each reference review log and reports how the fit scores
// against the reference fit (log loss and RMSE(bins), as ratios), the wall
// time of the whole fit (items, training and both scorings; median of
// several runs) and the peak memory of a process that loads one log and
// fits it.
//
// usage: optimize_bench <data set .json>... [--runs N]
// Each data set holds `log` rows {card, day, rating} (reviews at 09:00 UTC
// on day `day` from 2025-01-01), the reference `fitted` vector and its
// `metrics`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "optimizer/optimizer.hpp"

namespace {

using namespace kestrune;

std::vector<optimizer::ReviewRow> read_log(const nlohmann::json& json) {
    std::vector<optimizer::ReviewRow> log;
    const auto origin = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
    for (const auto& row : json["log"]) {
        log.push_back({row["card"].get<std::int64_t>(),
                       origin + std::chrono::days{row["day"].get<int>()} + std::chrono::hours{9},
                       Rating(static_cast<Rating::Value>(row["rating"].get<int>()))});
    }
    return log;
}

// Loads, fits and scores one data set; returns whether the targets hold.
bool report(const std::string& path, int runs) {
    std::ifstream in(path);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) {
        std::cerr << path << ": cannot read\n";
        return false;
    }
    const auto log = read_log(json);
    std::vector<double> times;
    Result<optimizer::OptimizeResult> fit = std::unexpected(Error::invalid_input("no run"));
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fit = optimizer::optimize(log, fsrs::default_parameters());
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    if (!fit || !fit->fitted) {
        std::cerr << path << ": fit failed\n";
        return false;
    }
    const double ref_loss = json["metrics"]["fitted"]["logLoss"].get<double>();
    const double ref_rmse = json["metrics"]["fitted"]["rmseBins"].get<double>();
    const double loss_ratio = fit->fitted->log_loss / ref_loss;
    const double rmse_ratio = fit->fitted->rmse_bins / ref_rmse;
    double drift = 0.0;  // largest relative distance from the reference fit
    for (std::size_t i = 0; i < 21; ++i) {
        const double want = json["fitted"][i].get<double>();
        if (want != 0.0) drift = std::max(drift, std::abs(fit->parameters[i] - want) / want);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%s: %zu reviews, %zu items; fit %.0f ms (median of %d; reference %d ms)\n"
        "  log loss   %.6f  reference %.6f  ratio %.6f (target <= 1.002)\n"
        "  RMSE(bins) %.6f  reference %.6f  ratio %.6f (target <= 1.10)\n"
        "  defaults: log loss %.6f, RMSE(bins) %.6f\n"
        "  parameters within %.2g relative of the reference fit\n"
        "  peak RSS %.1f MB\n",
        path.c_str(), fit->reviews, fit->items, bench::median(times), runs,
        json["reference_fit_ms"].get<int>(), fit->fitted->log_loss, ref_loss, loss_ratio,
        fit->fitted->rmse_bins, ref_rmse, rmse_ratio, fit->current->log_loss,
        fit->current->rmse_bins, drift, static_cast<double>(usage.ru_maxrss) / 1024.0);
    return loss_ratio <= 1.002 && rmse_ratio <= 1.10;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        std::cerr << "usage: optimize_bench <data set .json>... [--runs N]\n";
        return 2;
    }
    bool all = true;
    for (const auto& path : paths) {
        // One process per data set, so its peak memory is its own.
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            const bool met = report(path, runs);
            std::fflush(stdout);
            _exit(met ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::printf(all ? "all targets met\n" : "TARGETS MISSED\n");
    return all ? 0 : 1;
}
