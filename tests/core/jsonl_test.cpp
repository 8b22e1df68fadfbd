/*
 * Pins how JSONL text becomes an ImportedDeck: one card for each line that is not blank, or a
 * single error for the whole import. Two helpers wrap the string import, one returning the deck
 * and one the single card of a line. Error texts are compared in full, down to line and column, so
 * a change in the parser's wording or in how it counts positions shows up here. The last test
 * reads from disk, where bad UTF-8 is reported differently.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "importer/importer.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

Result<ImportedDeck> read(std::string_view text) {
    return import_jsonl_str(text);
}

// An error is recorded as a failure without stopping the test, and the caller gets an empty card,
// as it does when the line gives no card or several. A fatal ASSERT would need a function
// returning void.
ImportCard read_one(std::string_view line) {
    auto deck = read(line);
    EXPECT_TRUE(deck) << line << "\n" << (deck ? "" : deck.error().display());
    if (!deck || deck->cards.size() != 1) return {};
    return deck->cards[0];
}

// Values are kept as written: the spaces around "run" stay, and so do the empty and the repeated
// tag. A meaning without a lang becomes "zh-CN", and each pronunciation gets its region as a
// prefix.
TEST(ImportJsonl, MapsEveryKey) {
    auto deck = import_jsonl_str(
        R"({"word":" run ","language":"en-GB","meanings":[{"lang":"en","text":"to move fast",)"
        R"("example":"I run."},{"text":"跑"}],"pronunciation":{"us":"/rʌn/","uk":"/rʌn/"},)"
        R"("tags":["verb","","verb"],"source":{"name":"mine","license":"CC0"}})");
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->cards.size(), 1u);
    const ImportCard expected{
        " run ",
        "en-GB",
        {{"en", "to move fast", "I run."}, {"zh-CN", "跑", std::nullopt}},
        {{"US /rʌn/", std::nullopt}, {"UK /rʌn/", std::nullopt}},
        {"verb", "", "verb"},
        Source{"mine", "CC0"},
    };
    EXPECT_EQ(deck->cards[0], expected);
}

// The key term is accepted in place of word, and a missing language becomes "en".
TEST(ImportJsonl, TermAloneGivesAnOtherwiseEmptyCard) {
    const ImportCard expected{"apple", "en", {}, {}, {}, std::nullopt};
    EXPECT_EQ(read_one(R"({"term":"apple"})"), expected);
}

TEST(ImportJsonl, NullsAndBlanksMeanAbsent) {
    const ImportCard card =
        read_one(R"({"word":"a","language":"","pronunciation":null,"source":null,)"
                 R"("meanings":[{"lang":"en","text":"x","example":null}]})");
    // An empty language is kept as it is; the "en" default is for a missing key.
    EXPECT_EQ(card.language, "");
    EXPECT_TRUE(card.pronunciations.empty());
    EXPECT_EQ(card.source, std::nullopt);
    EXPECT_EQ(card.meanings[0].example, std::nullopt);

    // A blank pronunciation is dropped rather than kept as a bare "US ", so only the UK entry
    // remains.
    EXPECT_EQ(read_one(R"({"word":"a","pronunciation":{"us":" ","uk":"/ei/"}})").pronunciations,
              (std::vector<Pronunciation>{{"UK /ei/", std::nullopt}}));
    EXPECT_EQ(read_one(R"({"word":"a","pronunciation":{"us":null}})").pronunciations.size(), 0u);
    EXPECT_EQ(read_one(R"({"word":"a","source":{"name":"s","license":null}})").source,
              (Source{"s", std::nullopt}));
}

// The word nested inside extra must neither reach the card nor count as a second word. The unknown
// id may appear twice, although a repeated known key is an error.
TEST(ImportJsonl, IgnoresUnknownKeysAtAnyDepth) {
    const ImportCard card = read_one(
        R"({"id":7,"word":"a","extra":{"deep":[1,{"x":[true,null,-2.5e3]}],"word":"no"},)"
        R"("pronunciation":{"us":"u","audio_url":"http://x"},"meanings":[{"text":"t","pos":"n"}],)"
        R"("source":{"name":"s","url":"x"},"id":8})");
    EXPECT_EQ(card.word, "a");
    EXPECT_EQ(card.pronunciations.size(), 1u);
    EXPECT_EQ(card.meanings.size(), 1u);
}

TEST(ImportJsonl, BlankLinesAreSkippedButCounted) {
    auto deck = read("\n  \r\n{\"word\":\"a\"}\r\n\t\n{\"word\":\"b\"}  \n");
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->cards.size(), 2u);
    EXPECT_EQ(deck->cards[1].word, "b");

    // Blank includes the ideographic space U+3000, and input without records gives an empty deck,
    // not an error.
    for (std::string_view empty : {"", "\n\n", " \r\n\u3000"}) {
        auto none = read(empty);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->cards.empty());
    }

    // The message holds two line numbers: the outer one is the line of the input, while the inner
    // one stays 1 because each line is parsed by itself. Column 9 is the digit 5.
    auto second = read("\n{\"word\":5}\n");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(),
              "JSONL line 2: invalid type: integer `5`, expected a string at line 1 column 9");
}

// Columns count bytes from 1. A wrong scalar is reported at its last byte and a wrong array at its
// opening bracket, so "apple" fails at column 7 but ["apple"] at column 1. A repeated key is
// reported at its closing quote, a missing one at the closing brace. Since term and word fill the
// same field, their clash is named `word` in either order. The row with a NUL passes its length,
// 13, because a view built from the bare literal would end before the NUL.
TEST(ImportJsonl, Failures) {
    struct Case {
        std::string_view line;
        std::string_view text;  // after "JSONL line 1: "
    };
    const Case cases[] = {
        {R"({"word":"a","term":"b"})", "duplicate field `word` at line 1 column 18"},
        {R"({"term":"a","word":"b"})", "duplicate field `word` at line 1 column 18"},
        {R"({"word":"a","tags":[],"tags":[]})", "duplicate field `tags` at line 1 column 28"},
        {R"({"word":"a","source":{"name":"a","license":null,"license":"x"}})",
         "duplicate field `license` at line 1 column 57"},
        {R"({"language":"en"})", "missing field `word` at line 1 column 17"},
        {R"({"word":"a","meanings":[{"lang":"en"}]})", "missing field `text` at line 1 column 37"},
        {R"({"word":"a","source":{}})", "missing field `name` at line 1 column 23"},
        {R"({"word":"a","language":null})",
         "invalid type: null, expected a string at line 1 column 27"},
        {R"({"word":"a","tags":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 22"},
        {R"({"word":"a","tags":[1]})",
         "invalid type: integer `1`, expected a string at line 1 column 21"},
        {R"({"word":"a","meanings":null})",
         "invalid type: null, expected a sequence at line 1 column 27"},
        {R"({"word":"a","meanings":["x"]})",
         "invalid type: string \"x\", expected struct DeckMeaningV1 at line 1 column 27"},
        {R"({"word":"a","pronunciation":[]})",
         "invalid type: sequence, expected struct DeckPronunciationV1 at line 1 column 29"},
        {R"({"word":"a","pronunciation":{"us":false}})",
         "invalid type: boolean `false`, expected a string at line 1 column 39"},
        {R"({"word":"a","source":"me"})",
         "invalid type: string \"me\", expected struct Source at line 1 column 25"},
        {R"({"word":-1.5})",
         "invalid type: floating point `-1.5`, expected a string at line 1 column 12"},
        {R"(["apple"])", "invalid type: sequence, expected struct DeckCardV1 at line 1 column 1"},
        {R"("apple")",
         "invalid type: string \"apple\", expected struct DeckCardV1 at line 1 column 7"},
        {R"({"word":"a"} {"word":"b"})", "trailing characters at line 1 column 14"},
        {R"({"word":"a"}x)", "trailing characters at line 1 column 13"},
        {R"({"word":"a",})", "trailing comma at line 1 column 13"},
        {R"({"word":"a")", "EOF while parsing an object at line 1 column 11"},
        {R"({"word":"a)", "EOF while parsing a string at line 1 column 10"},
        {R"({"word" "a"})", "expected `:` at line 1 column 9"},
        {R"({"word":"a" "b"})", "expected `,` or `}` at line 1 column 13"},
        {R"({word:"a"})", "key must be a string at line 1 column 2"},
        {R"({"word":})", "expected value at line 1 column 9"},
        {R"({"word":"\q"})", "invalid escape at line 1 column 11"},
        {R"({"word":"a","x":1e999})", "number out of range at line 1 column 21"},
        {"\xef\xbb\xbf{\"word\":\"a\"}", "expected value at line 1 column 1"},
        {"{\"word\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string "
         "at line 1 column 11"},
        {"{\"word\":\"caf\xc3\"}", "invalid UTF-8 in string at line 1 column 14"},
        {"{\"word\":\"\xed\xa0\x80\"}", "invalid UTF-8 in string at line 1 column 11"},
        {std::string_view("{\"word\":\"a\"}\0", 13), "trailing characters at line 1 column 13"},
    };
    for (const auto& c : cases) {
        auto deck = read(c.line);
        ASSERT_FALSE(deck) << c.line;
        EXPECT_EQ(deck.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(deck.error().text(), "JSONL line 1: " + std::string(c.text)) << c.line;
    }
}

TEST(ImportJsonl, BlankWordFailsWithoutALineNumber) {
    for (std::string_view line : {R"({"word":"  "})", R"({"term":""})", "\n{\"word\":\"\\t\"}"}) {
        auto deck = read(line);
        ASSERT_FALSE(deck) << line;
        EXPECT_EQ(deck.error().display(), "invalid input: deck.v1 card word is empty");
    }
    // An escaped NUL is an ordinary character.
    EXPECT_EQ(read_one(R"({"word":"\u0000"})").word, std::string(1, '\0'));
}

TEST(ImportJsonl, DeepNestingInAnUnknownKeyNeitherCrashesNorRecurses) {
    constexpr std::size_t depth = 100'000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(read_one(R"({"word":"a","x":)" + nested + "}").word, "a");

    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += R"({"k":)";
    objects += "1";
    objects += std::string(depth, '}');
    EXPECT_EQ(read_one(R"({"x":)" + objects + R"(,"word":"b"})").word, "b");

    auto open = read(R"({"word":"a","x":)" + std::string(depth, '['));
    ASSERT_FALSE(open);
    // The text before the brackets is 16 bytes long, so the input ends at column 16 + 100,000 =
    // 100,016.
    EXPECT_EQ(open.error().text(), "JSONL line 1: EOF while parsing a value at line 1 column " +
                                       std::to_string(16 + depth));

    // Deep nesting where a record is expected fails at the first bracket.
    auto wrong = read(R"({"word":"a","meanings":)" + nested + "}");
    ASSERT_FALSE(wrong);
    // Column 24 is the bracket that opens meanings, and 25 is its first element, where an object
    // was expected.
    EXPECT_EQ(wrong.error().text(),
              "JSONL line 1: invalid type: sequence, expected struct DeckMeaningV1 at line 1 "
              "column 25");
}

TEST(ImportJsonl, HandlesAFiftyMegabyteLine) {
    // The long value, 50 * 2^20 = 52,428,800 bytes, comes before word and has to be passed over to
    // reach it.
    auto deck = read(R"({"skip":")" + std::string(50u << 20, 'x') + R"(","word":"a"})");
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->cards[0].word, "a");
}

TEST(ImportJsonl, ReadsAFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "deck.jsonl";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the import reads it.
    std::ofstream(path) << "{\"word\":\"a\"}\n{\"word\":\"b\"}\n";
    auto deck = import_jsonl_file(path);
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->cards.size(), 2u);

    // From a file, a bad byte is an io error without line or column; in a string it is
    // InvalidInput with both.
    std::ofstream(path, std::ios::trunc) << "{\"word\":\"\xff\"}\n";
    auto bad = import_jsonl_file(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "io error: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace kestrune
