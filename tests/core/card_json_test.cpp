/*
 * Checks the JSON text form of a card's meanings, pronunciations and tags in both directions. The
 * encoders return a plain string, which is compared with fixed text and then with the output of
 * nlohmann's library for a list of awkward inputs. The decoders return a value or an error: first
 * what was encoded is read back, then looser input is accepted, then broken input must give an
 * exact message with line and column. Those positions make the wording and the point where parsing
 * stops part of what is tested.
 */
#include "card_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// An absent optional value is written as null and its key stays, while an empty string stays an
// empty string. The texts are compared whole, so a change in key order or an added space fails
// here.
TEST(EncodeCardJson, CompactWithKeysInOrderAndNullsForAbsentValues) {
    EXPECT_EQ(encode_meanings({}), "[]");
    EXPECT_EQ(encode_pronunciations({}), "[]");
    EXPECT_EQ(encode_tags({}), "[]");

    EXPECT_EQ(encode_meanings({{"n.", "fruit", std::nullopt}, {"", "x", "An apple."}}),
              R"([{"part_of_speech":"n.","definition":"fruit","example":null},)"
              R"({"part_of_speech":"","definition":"x","example":"An apple."}])");
    EXPECT_EQ(
        encode_pronunciations({{"US /a/", std::nullopt}, {"UK", "http://a/b.mp3"}}),
        R"([{"notation":"US /a/","audio_url":null},{"notation":"UK","audio_url":"http://a/b.mp3"}])");
    // The encoder neither trims nor drops anything: the empty tag and the spaces around b come out
    // as they went in.
    EXPECT_EQ(encode_tags({"a", "", " b "}), R"(["a",""," b "])");
}

TEST(EncodeCardJson, EscapesOnlyWhatJsonRequires) {
    const std::string nasty = std::string("q\"b\\s/\b\t\n\f\r") + '\0' + "\x01\x1f\x7f é 学 📚";
    EXPECT_EQ(encode_tags({nasty}),
              "[\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f é 学 📚\"]");
}

TEST(EncodeCardJson, InvalidUtf8DoesNotThrow) {
    // The stray byte becomes U+FFFD, which is the three bytes ef bf bd in UTF-8.
    EXPECT_EQ(encode_tags({"a\xff"}), "[\"a\xef\xbf\xbd\"]");
}

// The lists are written without building JSON values; every text must come
// out byte for byte as nlohmann's compact dump writes it, including the
// replacement of malformed UTF-8.
TEST(EncodeCardJson, WritesWhatTheJsonLibraryWrites) {
    std::vector<std::string> texts;
    // Puts every byte value between two letters. From 0x80 up the byte is malformed, since no
    // continuation byte follows it, and the z shows that the text after a bad byte is kept.
    // Building the middle as a one-character string keeps the zero byte.
    for (int b = 0; b < 256; ++b) texts.push_back("a" + std::string(1, static_cast<char>(b)) + "z");
    // Sequences at the edges of what UTF-8 allows. For example c2 80 is U+0080, the lowest
    // two-byte character; c0 80 is an overlong form; ed a0 80 would be the surrogate U+D800; f4 90
    // 80 80 would be U+110000, one past the last code point. Others break off early, where the
    // number of replacement characters matters.
    for (const char* t : {"\xc2\x80",         "\xdf\xbf",
                          "\xc0\x80",         "\xc1\xbf",
                          "\xe0\xa0\x80",     "\xe0\x80\x80",
                          "\xed\x9f\xbf",     "\xed\xa0\x80",
                          "\xef\xbf\xbf",     "\xf0\x90\x80\x80",
                          "\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf",
                          "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                          "\xe2\x82",         "\xe2\x82z",
                          "\xf0\x9f\x93",     "\x80",
                          "\xbf\xbf",         "\xe2\x82\xac\xff\xe2\x82\xac"})
        texts.push_back(t);
    // The arguments ask for compact output, leave non-ASCII text unescaped and replace malformed
    // UTF-8; the library's default would throw on it. ordered_json keeps keys in the order of
    // insertion, whereas the plain json type sorts them and would put definition before
    // part_of_speech.
    const auto dump = [](const nlohmann::ordered_json& j) {
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(::testing::PrintToString(t));
        // The tag x in front makes the list two long, so the separator is compared too.
        EXPECT_EQ(encode_tags({"x", t}), dump(nlohmann::ordered_json({"x", t})));
        // The keys must be set in the order in which the encoder writes them, because the two
        // sides are compared as text.
        nlohmann::ordered_json meaning = nlohmann::ordered_json::object();
        meaning["part_of_speech"] = "n.";
        meaning["definition"] = t;
        meaning["example"] = nullptr;
        EXPECT_EQ(encode_meanings({{"n.", t, std::nullopt}}),
                  dump(nlohmann::ordered_json::array({meaning})));
        nlohmann::ordered_json pronunciation = nlohmann::ordered_json::object();
        pronunciation["notation"] = "US";
        pronunciation["audio_url"] = t;
        EXPECT_EQ(encode_pronunciations({{"US", t}}),
                  dump(nlohmann::ordered_json::array({pronunciation})));
    }
}

TEST(DecodeCardJson, RoundTrips) {
    const std::vector<Meaning> meanings{{"n.", "fruit", std::nullopt},
                                        {"v.", "to \"pick\"\n", "Pick one.\t"}};
    EXPECT_EQ(decode_meanings(encode_meanings(meanings)).value(), meanings);
    const std::vector<Pronunciation> pronunciations{{"US 'æpl", std::nullopt}, {"x", "u"}};
    EXPECT_EQ(decode_pronunciations(encode_pronunciations(pronunciations)).value(), pronunciations);
    // Includes an empty tag and a tag made of one zero byte, which must come back as two different
    // values.
    const std::vector<std::string> tags{"", "\x01", std::string(1, '\0'), "学"};
    EXPECT_EQ(decode_tags(encode_tags(tags)).value(), tags);
}

TEST(DecodeCardJson, AcceptsWhitespaceUnknownKeysAndMissingOptionalKeys) {
    // The first object has its keys in reverse order, an unknown key with a nested value to skip,
    // and no example. The second has example set to null. Both forms of absence must read as
    // nullopt.
    auto meanings = decode_meanings(
        " [\n {\"definition\": \"d\", \"extra\": {\"x\": [1, 2.5, null]},\r\n"
        "   \"part_of_speech\": \"n.\"},\t{\"part_of_speech\":\"\",\"definition\":\"e\","
        "\"example\":null} ] ");
    ASSERT_TRUE(meanings) << meanings.error().text();
    EXPECT_EQ(*meanings,
              (std::vector<Meaning>{{"n.", "d", std::nullopt}, {"", "e", std::nullopt}}));

    // An unknown key may hold a value of any type, here a number, without making the object
    // invalid.
    auto pronunciations = decode_pronunciations(R"([{"notation":"n","url":1}])");
    ASSERT_TRUE(pronunciations);
    EXPECT_EQ(*pronunciations, (std::vector<Pronunciation>{{"n", std::nullopt}}));
}

TEST(DecodeCardJson, Failures) {
    using Decoder = bool (*)(std::string_view, std::string&);
    // The unary plus turns a lambda without captures into a plain function pointer. That hides the
    // different result types of the three decoders, so one table can hold them all.
    const auto meanings = +[](std::string_view j, std::string& e) {
        auto r = decode_meanings(j);
        if (!r) e = r.error().text();
        return r.has_value();
    };
    const auto pronunciations = +[](std::string_view j, std::string& e) {
        auto r = decode_pronunciations(j);
        if (!r) e = r.error().text();
        return r.has_value();
    };
    const auto tags = +[](std::string_view j, std::string& e) {
        auto r = decode_tags(j);
        if (!r) e = r.error().text();
        return r.has_value();
    };
    struct Case {
        Decoder decode;
        std::string_view json;
        std::string_view message;
    };
    const Case cases[] = {
        {meanings, R"([{"definition":"d"}])", "missing field `part_of_speech` at line 1 column 19"},
        {meanings, R"([{"part_of_speech":"n."}])",
         "missing field `definition` at line 1 column 24"},
        {meanings, "[{\"part_of_speech\":\"n.\",\n\"definition\":\"a\",\n\"definition\":\"b\"}]",
         "duplicate field `definition` at line 3 column 12"},
        {meanings, R"([{"part_of_speech":"","definition":"d","example":null,"example":"x"}])",
         "duplicate field `example` at line 1 column 63"},
        {meanings, R"([{"part_of_speech":null,"definition":"d"}])",
         "invalid type: null, expected a string at line 1 column 23"},
        {meanings, R"([["n.","d"]])",
         "invalid type: sequence, expected struct Meaning at line 1 column 2"},
        {meanings, R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
        {pronunciations, R"([{}])", "missing field `notation` at line 1 column 3"},
        {pronunciations, R"([{"notation":"n","audio_url":true}])",
         "invalid type: boolean `true`, expected a string at line 1 column 33"},
        {pronunciations, R"([1])",
         "invalid type: integer `1`, expected struct Pronunciation at line 1 column 2"},
        {tags, "null", "invalid type: null, expected a sequence at line 1 column 4"},
        {tags, R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 1"},
        {tags, R"(["a",null])", "invalid type: null, expected a string at line 1 column 9"},
        {tags, R"(["a",{}])", "invalid type: map, expected a string at line 1 column 6"},
        {tags, "[\"é\",2]",
         "invalid type: integer `2`, expected a string at line 1 column 7"},  // bytes
        {tags, "7", "invalid type: integer `7`, expected a sequence at line 1 column 1"},
        {tags, "[] 7", "trailing characters at line 1 column 4"},
        {tags, "[]\n\n  x", "trailing characters at line 3 column 3"},
        {tags, "[\n", "EOF while parsing a value at line 2 column 0"},
        {tags, "[\"a\"", "EOF while parsing a list at line 1 column 4"},
        {tags, "[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
        {tags, "[\"a\",]", "trailing comma at line 1 column 6"},
        {tags, "[-]", "invalid number at line 1 column 3"},
        {tags, "[tru]", "expected value at line 1 column 5"},
        {tags, "[\"\\ud800x\"]", "lone surrogate in hex escape at line 1 column 9"},
        {tags, "", "EOF while parsing a value at line 1 column 0"},
        {tags, std::string_view("[\0]", 3), "expected value at line 1 column 2"},
        {tags, std::string_view("[\"a\0\"]", 6),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.decode(c.json, error)) << c.json;
        EXPECT_EQ(error, c.message) << c.json;
    }
}

TEST(DecodeCardJson, DeepNestingFailsCleanly) {
    // 100,000 nested arrays would cost a recursive parser one call per level and could exhaust the
    // stack. For tags the second bracket is already the wrong type, so the error comes at column
    // 2.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto tags = decode_tags(deep);
    ASSERT_FALSE(tags);
    EXPECT_EQ(tags.error().text(), "invalid type: sequence, expected a string at line 1 column 2");

    // Here the nested value belongs to an unknown key, so the decoder has to skip all of it and
    // still succeed.
    auto meanings = decode_meanings(R"([{"definition":"d","part_of_speech":"","x":)" + deep + "}]");
    ASSERT_TRUE(meanings) << meanings.error().text();
}

}  // namespace
}  // namespace kestrune
