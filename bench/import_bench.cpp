// Generates word lists of 1,000, 10,000 and 100,000 records in each of the
// four import formats (with meanings, pronunciations and tags, and about 5 %
// repeated words) and reports wall time and peak memory of `kestrune import`
// for each, the median of several runs into a fresh database.
//
// Each figure is also given as a ratio to the raw SQLite floor for the same
// number of records: the import_floor program beside this one, running the
// statements of an import on a fresh file with kestrune's schema and
// indexes, with no file to parse. The ratio is given for the wall time and
// for the processor time (user and system), which leaves out waiting on the
// disk; on a shared host that can vary by half from one run to the next.
//
// usage: import_bench <path to kestrune> [runs]
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "bench_util.hpp"

namespace {

std::string word(int i) {
    // Every twentieth record repeats an earlier word.
    int n = (i % 20 == 19) ? i / 2 : i;
    return "word" + std::to_string(n);
}

void write_csv(const std::filesystem::path& p, int count) {
    std::ofstream out(p);
    out << "word,meaning,pos,example,usphone,ukphone,tags\n";
    for (int i = 0; i < count; ++i)
        out << word(i) << ",\"a meaning of " << word(i) << ", with a comma\",n.,An example for "
            << word(i) << ".,ˈwɜːd" << i % 97 << ",wɜːd" << i % 89 << ",\"level" << i % 6
            << ";common\"\n";
}

void write_jsonl(const std::filesystem::path& p, int count) {
    std::ofstream out(p);
    for (int i = 0; i < count; ++i)
        out << R"({"word":")" << word(i)
            << R"(","language":"en","meanings":[{"lang":"en","text":"a meaning of )" << word(i)
            << R"(","example":"An example."},{"lang":"zh-CN","text":"含义"}],"pronunciation":{"us":"ˈwɜːd","uk":"wɜːd"},"tags":["level)"
            << i % 6 << R"(","common"],"source":{"name":"bench","license":"CC0"}})"
            << "\n";
}

void write_qwerty(const std::filesystem::path& p, int count) {
    std::ofstream out(p);
    out << "[\n";
    for (int i = 0; i < count; ++i)
        out << (i ? ",\n" : "") << R"({"name":")" << word(i) << R"(","trans":["n. a meaning of )"
            << word(i) << R"(","v. another meaning"],"usphone":"ˈwɜːd","ukphone":"wɜːd"})";
    out << "\n]\n";
}

void write_anki(const std::filesystem::path& p, int count) {
    std::ofstream out(p);
    for (int i = 0; i < count; ++i)
        out << word(i) << "\ta meaning of " << word(i) << " <b>bold</b>\tˈwɜːd\textra\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: import_bench <path to kestrune> [runs]\n";
        return 2;
    }
    std::string binary = std::filesystem::absolute(argv[1]).string();
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    auto data = bench::make_home();

    struct Format {
        const char* name;
        const char* ext;
        void (*write)(const std::filesystem::path&, int);
    };
    const Format formats[] = {{"csv", "csv", write_csv},
                              {"jsonl", "jsonl", write_jsonl},
                              {"qwerty", "json", write_qwerty},
                              {"anki-tsv", "tsv", write_anki}};
    const std::string floor_binary =
        (std::filesystem::absolute(argv[0]).parent_path() / "import_floor").string();
    std::printf("%-9s %8s %10s %12s %14s %9s %9s %9s\n", "format", "records", "file MB",
                "median ms", "peak MB (max)", "x floor", "cpu ms", "x floor");
    // The floor and the four formats take turns run by run, each after the
    // disk has caught up with the run before (sync), so that a slow spell of
    // the machine or the write-back of the last run's files falls on all of
    // them alike rather than on whichever came next.
    for (int count : {1000, 10000, 100000}) {
        std::vector<std::filesystem::path> files;
        for (const auto& f : formats) {
            files.push_back(data / (std::string("words-") + std::to_string(count) + "." + f.ext));
            f.write(files.back(), count);
        }
        std::vector<double> floor_times, floor_cpu;
        long floor_peak = 0;
        std::vector<std::vector<double>> times(std::size(formats)), cpu(std::size(formats));
        std::vector<long> peaks(std::size(formats), 0);
        for (int r = 0; r < runs; ++r) {
            auto home = bench::make_home();
            // An empty database with the schema and indexes kestrune makes.
            if (bench::run(binary, {"deck", "list"}, home).status != 0) {
                std::cerr << "could not create the database\n";
                return 1;
            }
            ::sync();
            auto s = bench::run(floor_binary,
                                {bench::db_path(home).string(), std::to_string(count)}, home);
            if (s.status != 0) {
                std::cerr << "import_floor failed with status " << s.status << "\n";
                return 1;
            }
            floor_times.push_back(s.wall_ms);
            floor_cpu.push_back(s.cpu_ms);
            floor_peak = std::max(floor_peak, s.peak_kb);
            std::filesystem::remove_all(home);
            for (std::size_t i = 0; i < std::size(formats); ++i) {
                home = bench::make_home();
                ::sync();
                s = bench::run(binary,
                               {"import", formats[i].name, files[i].string(), "--name", "bench"},
                               home);
                if (s.status != 0) {
                    std::cerr << "import failed with status " << s.status << "\n";
                    return 1;
                }
                times[i].push_back(s.wall_ms);
                cpu[i].push_back(s.cpu_ms);
                peaks[i] = std::max(peaks[i], s.peak_kb);
                std::filesystem::remove_all(home);
            }
        }
        const double floor = bench::median(floor_times), floor_c = bench::median(floor_cpu);
        std::printf("%-9s %8d %10s %12.1f %14.1f %9s %9.1f\n", "floor", count, "", floor,
                    floor_peak / 1024.0, "", floor_c);
        for (std::size_t i = 0; i < std::size(formats); ++i)
            std::printf("%-9s %8d %10.1f %12.1f %14.1f %8.2fx %9.1f %8.2fx\n", formats[i].name,
                        count, std::filesystem::file_size(files[i]) / 1e6, bench::median(times[i]),
                        peaks[i] / 1024.0, bench::median(times[i]) / floor, bench::median(cpu[i]),
                        bench::median(cpu[i]) / floor_c);
    }
    std::filesystem::remove_all(data);
    return 0;
}
