// Every saved fuzzing input (seeds and past findings) runs through its target
// again, so a fixed crash stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/targets.hpp"

namespace kestrune {
namespace {

TEST(FuzzCorpus, EveryInputRunsCleanly) {
    const std::filesystem::path root =
        std::filesystem::path(KESTRUNE_TEST_DATA).parent_path() / "fuzz" / "corpus";
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    int inputs = 0;
    for (const auto& dir : std::filesystem::directory_iterator(root)) {
        if (!dir.is_directory()) continue;
        std::string target = dir.path().filename().string();
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
            std::ifstream in(file.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            SCOPED_TRACE(file.path().string());
            EXPECT_TRUE(fuzz::run(target, bytes.str())) << "unknown target " << target;
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace kestrune
