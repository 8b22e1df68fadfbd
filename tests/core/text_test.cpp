/*
 * Pins down the text helpers on small tables of inputs: trimming, line splitting, reading UTF-8
 * files, parsing the duplicate strategy, counting display columns and wrapping. The tests share no
 * state. Those that touch the disk put their bytes there with write_file, in a temporary directory
 * of their own, and read them back through read_text_file. Inputs sit at the edges of each rule,
 * so a change in a helper shows up as one named case.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "importer/importer.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

// Binary mode and the explicit length put the bytes on disk unchanged, NULs included. The stream
// closes on return, so the caller can read the file at once.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Trim, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
    // The entries take one to three bytes in UTF-8, so trim has to compare whole code points:
    // U+00A0, for one, is the two bytes C2 A0.
    const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",
                            "\u0085", "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a",
                            "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    for (const char* sp : spaces) {
        // For a tab this is "\t\ta\tb\t\t" and must become "a\tb". The doubled ends show that
        // trimming repeats, the inner one that it stops at the first kept character.
        const std::string s = std::string(sp) + sp + "a" + sp + "b" + sp + sp;
        EXPECT_EQ(trim(s), std::string("a") + sp + "b") << ::testing::PrintToString(sp);
        EXPECT_TRUE(is_blank(std::string(sp) + " " + sp));
    }
}

TEST(Trim, KeepsCharactersThatAreNotWhiteSpace) {
    // The byte-order mark, zero-width space and Mongolian vowel separator are
    // not White_Space; neither are the neighbours of the ranges.
    for (const char* kept :
         {"\ufeff", "\u200b", "\u180e", "\u2030", "\u205e", "\u3001", "\u00a1", "\u0084"}) {
        // U+0084 and U+00A1 share their lead byte C2 with the white space U+0085 and U+00A0, so a
        // test of the lead byte alone would fail here.
        const std::string s = std::string(" ") + kept + " ";
        EXPECT_EQ(trim(s), kept);
        EXPECT_FALSE(is_blank(kept));
    }
    EXPECT_EQ(trim(""), "");
    // Empty text counts as blank, so a caller that refuses blank text needs no separate test for
    // empty.
    EXPECT_TRUE(is_blank(""));
    EXPECT_EQ(trim("a b"), "a b");
}

TEST(SplitLines, BreaksAtLineFeedAndDropsOneCarriageReturn) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    // A line feed ends a line rather than separating two: "a\n" is one line, "\n" is one empty
    // line and "" has none. In "a\r\r\nb" only the carriage return next to the line feed goes,
    // which leaves "a\r".
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"a\r", {"a\r"}},  // a carriage return not before a line feed stays
        {"a\rb", {"a\rb"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_lines(c.text), c.lines) << ::testing::PrintToString(c.text);
    }
}

TEST(ReadTextFile, ReadsTheWholeFileIncludingNulBytes) {
    testing::TempDir dir;
    // An array, not a pointer, so that sizeof sees past the NUL in the middle: 20 bytes less the
    // terminator gives 19. The last two sequences are U+10FFFF, the highest code point, and
    // U+D7FF, the last one before the surrogates.
    static constexpr char raw[] = "caf\xc3\xa9\n\0x\xf0\x9f\x93\x9a\xf4\x8f\xbf\xbf\xed\x9f\xbf";
    const std::string bytes(raw, sizeof raw - 1);
    write_file(dir.path() / "ok.txt", bytes);
    auto text = read_text_file(dir.path() / "ok.txt");
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, bytes);

    // An empty file is a value, not an error.
    write_file(dir.path() / "empty.txt", "");
    EXPECT_EQ(read_text_file(dir.path() / "empty.txt").value(), "");
}

TEST(ReadTextFile, RefusesMalformedUtf8) {
    const std::string_view bad[] = {
        "\x80",              // lone continuation byte
        "\xc0\x80",          // overlong NUL
        "\xc1\xbf",          // overlong
        "\xe0\x80\xaf",      // overlong three-byte form
        "\xf0\x80\x80\xaf",  // overlong four-byte form
        "\xed\xa0\x80",      // UTF-16 surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf5\x80\x80\x80",  // never a lead byte
        "\xff",              //
        "ok\xe2\x82",        // truncated at the end
        "\xe2\x82x",         // truncated in the middle
        "abcdefgh\xc3",      // after the eight-byte fast path
    };
    testing::TempDir dir;
    for (const auto bytes : bad) {
        // Opening the stream truncates the file, so each round leaves just its own bytes although
        // the name is reused.
        write_file(dir.path() / "bad.txt", bytes);
        auto text = read_text_file(dir.path() / "bad.txt");
        // ASSERT ends the test here, since error() may be read only when there is no value.
        ASSERT_FALSE(text) << ::testing::PrintToString(bytes);
        EXPECT_EQ(text.error().kind(), ErrorKind::Io);
        EXPECT_EQ(text.error().display(), "io error: stream did not contain valid UTF-8");
    }
}

TEST(ReadTextFile, ReportsTheSystemErrorForPathsThatCannotBeRead) {
    testing::TempDir dir;
    auto missing = read_text_file(dir.path() / "nope.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    EXPECT_EQ(missing.error().display(), "io error: No such file or directory");

    // On Linux a directory can be opened for reading and the fault comes with the first read, so
    // checking the open alone would not catch this.
    auto directory = read_text_file(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().display(), "io error: Is a directory");

    if (::geteuid() != 0) {  // root reads everything
        // The contents go in before the permissions are taken away; afterwards the owner could not
        // open the file for writing either.
        write_file(dir.path() / "secret.csv", "word,meaning\n");
        std::filesystem::permissions(dir.path() / "secret.csv", std::filesystem::perms::none);
        auto denied = read_text_file(dir.path() / "secret.csv");
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().display(), "io error: Permission denied");
    }
}

TEST(DuplicateStrategy, ParsesTheFourNamesExactly) {
    for (auto s : {DuplicateStrategy::Merge, DuplicateStrategy::Skip, DuplicateStrategy::Overwrite,
                   DuplicateStrategy::Keep}) {
        const DuplicateStrategy strategy(s);
        // The round trip ties text() to from_str() without spelling the names here; only "merge"
        // is pinned, by the default value below.
        EXPECT_EQ(DuplicateStrategy::from_str(strategy.text()).value(), s);
    }
    EXPECT_EQ(DuplicateStrategy().text(), "merge");
    // Case and trailing spaces count, and the error quotes the text as given: "merge " is reported
    // as 'merge ' with its space.
    for (const char* bad : {"Merge", "merge ", "", "replace"}) {
        auto r = DuplicateStrategy::from_str(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(),
                  std::string("invalid input: unknown duplicate strategy '") + bad + "'");
    }
}

TEST(DefaultLanguage, IsEnglish) {
    EXPECT_EQ(default_language(), "en");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(DisplayWidth, CountsColumnsNotCodePoints) {
    const struct {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"apple", 5},
        {"日本語", 6},           // East Asian wide: two columns each
        {"e\u0301te\u0301", 3},  // combining acute accents take none
        {"ｶﾀｶﾅ", 4},             // halfwidth katakana: one each
        {"caf\xc3", 4},          // a broken sequence still shows as one column
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(WrapToWidth, BreaksAtSpacesWithinTheWidth) {
    using Lines = std::vector<std::string_view>;
    // `first` limits the first line and `rest` those after it. With 10 and 6, "a round" is
    // followed by "fruit", because "fruit of a" needs ten columns. With 5, two wide characters
    // fill four columns and the fifth stays free, as a third would need six. Empty text still
    // gives one empty line, where split_lines gives none.
    const struct {
        const char* text;
        std::size_t first, rest;
        Lines lines;
    } cases[] = {
        {"a round fruit", 20, 20, {"a round fruit"}},
        {"a round fruit of a tree", 10, 10, {"a round", "fruit of a", "tree"}},
        {"a round fruit of a tree", 10, 6, {"a round", "fruit", "of a", "tree"}},
        {"one  two", 4, 4, {"one", "two"}},                // the spaces go at the break
        {"unbreakable", 4, 4, {"unbr", "eaka", "ble"}},    // cut at the edge
        {"日本語の単語", 5, 5, {"日本", "語の", "単語"}},  // wide: two columns each
        {"ae\u0301b cd", 3, 3, {"ae\u0301b", "cd"}},       // the accent stays on its letter
        {"line one\nline two", 20, 20, {"line one", "line two"}},
        {"", 5, 5, {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrap_to_width(c.text, c.first, c.rest), c.lines) << c.text;
}

}  // namespace
}  // namespace kestrune
