// Black-box tests run the built binary with a temporary HOME.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/clock.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune::testing {

class CliTest : public ::testing::Test {
protected:
    // Runs that count "today" must all see the same day.
    CliTest() { wait_clear_of_midnight(); }

    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run_program(KESTRUNE_BINARY, args, home.path(), env);
    }
    // Runs and expects success with nothing on stderr; returns stdout.
    std::string ok(const std::vector<std::string>& args) {
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
    std::filesystem::path write_file(const std::string& name, const std::string& content) {
        auto p = home.path() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path db_path() const {
        return home.path() / ".local" / "share" / "kestrune" / "kestrune.db";
    }
    TempDir home;
};

}  // namespace kestrune::testing
