// The strict reader's fault kinds and positions, for the syntax faults whose
// kind follows from where the parser stopped and the bytes it stopped at.
#include "importer/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrune::strict_json;

namespace {

struct Item {
    std::string name;
};

constexpr FieldSpec kItemFields[] = {
    string_field(
        "name", [](void* r, std::string&& v) { static_cast<Item*>(r)->name = std::move(v); },
        Presence::Required),
};
constexpr RecordSpec kItem{"Item", kItemFields};
constexpr FieldSpec kItems = record_list_field(
    {}, [](void* r) -> void* { return &static_cast<std::vector<Item>*>(r)->emplace_back(); },
    kItem);

std::expected<void, Fault> read(std::string_view text) {
    std::vector<Item> items;
    return parse(text, kItems, &items);
}

}  // namespace

TEST(StrictJson, SyntaxFaultKindsAndColumns) {
    using enum FaultKind;
    struct Case {
        std::string_view json;
        FaultKind kind;
        std::size_t column;
    };
    const Case cases[] = {
        // A well-formed token in the wrong place is reported at its first byte.
        {R"([{"name" "x"}])", ExpectedColon, 10},
        {R"([{"name":"x" 12}])", ExpectedCommaOrBrace, 14},
        {R"([{"name":"x"} true])", ExpectedCommaOrBracket, 15},
        {R"([{1e999:"x"}])", ExpectedKey, 3},
        {R"([{"name":"x",}])", TrailingComma, 14},
        // A token the lexer refused is reported at the byte it stopped at.
        {R"([{"name":"x" tru}])", ExpectedCommaOrBrace, 17},
        {R"([{"name":-x}])", InvalidNumber, 11},
        {R"([{"name":1e999}])", NumberOutOfRange, 14},
        {"[{\"name\":\"\xC3x\"}]", InvalidUtf8, 12},
        {"[{\"name\":\"\xC3\t\"}]", InvalidUtf8, 12},
        {"[{\"na\x01me\":1}]", ControlCharacter, 6},
        {R"([{"name":"\q"}])", InvalidEscape, 12},
        {R"([{"name":"\u12x"}])", InvalidEscape, 15},
        {R"([{"name":"\uDC00"}])", LoneSurrogate, 16},
        {R"([{"name":"\uD800x"}])", LoneSurrogate, 17},
        {R"([{"name":"\uD800\u00G0"}])", InvalidEscape, 21},
        {R"([{"name":"\uD800\u0041"}])", LoneSurrogate, 22},
        // The end of the input.
        {R"([{"name")", EndInObject, 8},
        {R"([{"name":)", EndInValue, 9},
        {R"([{"name":"x"})", EndInList, 13},
        {R"([{"name":"x)", EndInString, 11},
        {R"([{"name":tr)", EndInValue, 11},
        {R"([] x)", TrailingCharacters, 4},
    };
    for (const auto& c : cases) {
        auto r = read(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json << ": " << r.error().message();
        EXPECT_EQ(r.error().line, 1u) << c.json;
        EXPECT_EQ(r.error().column, c.column) << c.json << ": " << r.error().message();
    }
}

TEST(StrictJson, RecordFaultsNameTheKeyAndTypes) {
    auto missing = read("[\n{}]");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, FaultKind::MissingKey);
    EXPECT_EQ(missing.error().message(), "missing field `name` at line 2 column 2");

    auto wrong = read(R"([{"name":[]}])");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, FaultKind::WrongType);
    EXPECT_EQ(wrong.error().subject, "sequence");
    EXPECT_EQ(wrong.error().expected, "a string");
    EXPECT_EQ(wrong.error().message(),
              "invalid type: sequence, expected a string at line 1 column 10");
}
