/*
 * Checks the voice chosen for a language tag and the way Speaker hands that voice and the text to
 * an external program. The fixture writes a shell script into a temporary directory, tests point
 * KESTRUNE_SPEAK at it, and spoken() reads back the arguments it recorded. Where no program can be
 * found, the notice returned by speak is checked instead.
 */
#include "speech.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.hpp"

namespace kestrune::cli {
namespace {

TEST(SpeechVoice, FollowsTheCardsLanguage) {
    struct Case {
        const char* language;
        const char* voice;
    };
    // Region suffixes after either "-" or "_" and capital letters must not change the voice; an
    // unknown or empty tag gives an empty one.
    for (const auto& c :
         {Case{"en", "en"}, Case{"en-GB", "en"}, Case{"ja", "ja"}, Case{"zh", "cmn"},
          Case{"zh_TW", "cmn"}, Case{"DE", "de"}, Case{"tlh", ""}, Case{"", ""}}) {
        EXPECT_EQ(speech_voice(c.language), c.voice) << c.language;
    }
}

// A fake speaking program that writes its arguments, one per line, to a file.
class SpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = dir_.path() / "fake-speak";
        out_ = dir_.path() / "spoken.txt";
        // The script fills a .tmp file and then renames it, so spoken(), which waits only for the
        // final name, cannot read a half-written list.
        std::ofstream(program_) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > "
                                << out_.string() << ".tmp\nmv " << out_.string() << ".tmp "
                                << out_.string() << "\necho noise; echo noise >&2\n";
        ::chmod(program_.c_str(), 0755);
    }
    // The environment is shared by the whole process, so a leftover value would point later tests
    // at this test's program.
    void TearDown() override { ::unsetenv("KESTRUNE_SPEAK"); }

    // What the program received, waiting a bounded time for it to run.
    std::string spoken() {
        // At most 200 waits of 10 ms, about 2 seconds; if the file never appears the result is an
        // empty string.
        for (int i = 0; i < 200 && !std::filesystem::exists(out_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testing::TempDir dir_;
    std::filesystem::path program_;
    std::filesystem::path out_;
};

TEST_F(SpeakerTest, RunsTheProgramWithTheVoiceAndTheWordAsOneArgument) {
    ::setenv("KESTRUNE_SPEAK", program_.c_str(), 1);
    Speaker speaker;
    EXPECT_EQ(speaker.speak("你好 世界; $(rm -rf x)", "zh"), std::nullopt);
    EXPECT_EQ(spoken(), "-v\ncmn\n--\n你好 世界; $(rm -rf x)\n");
}

TEST_F(SpeakerTest, UnknownLanguageUsesTheDefaultVoice) {
    ::setenv("KESTRUNE_SPEAK", program_.c_str(), 1);
    Speaker speaker;
    EXPECT_EQ(speaker.speak("qapla'", "tlh"), std::nullopt);
    // With no voice for "tlh", the "-v" pair is left out altogether.
    EXPECT_EQ(spoken(), "--\nqapla'\n");
}

TEST_F(SpeakerTest, AMissingProgramIsSaidOnce) {
    ::setenv("KESTRUNE_SPEAK", (dir_.path() / "nowhere").c_str(), 1);
    Speaker speaker;
    const auto first = speaker.speak("apple", "en");
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("KESTRUNE_SPEAK"), std::string::npos);
    EXPECT_EQ(speaker.speak("apple", "en"), std::nullopt);
}

TEST_F(SpeakerTest, MissingEspeakSaysHowToInstallIt) {
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", dir_.path().c_str(), 1);
    Speaker speaker;
    const auto notice = speaker.speak("apple", "en");
    ::setenv("PATH", saved.c_str(), 1);
    // A failed ASSERT leaves the test at once, so PATH is restored before it.
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find("apt install espeak-ng"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::cli
