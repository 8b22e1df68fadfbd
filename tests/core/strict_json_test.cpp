// The strict reader's fault kinds and positions, for the syntax faults whose
// kind follows from where the parser stopped and the bytes it stopped at.
#include "strict_json.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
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

// The quick reader and the event reader, held to each other: on any text the
// quick reader takes, the event reader takes it too and stores the same
// things in the same order; a text the quick reader declines leaves nothing
// stored.
namespace {

struct Trace {
    std::string log;
};

// Every record of the schema writes into the one trace it belongs to.
struct Node {
    Trace& trace;
};

void put_to(void* r, std::string_view field, std::string&& v) {
    static_cast<Node*>(r)->trace.log += std::string(field) + "=" + v + ";";
}

// Records opened while reading live here; each notes its opening in the trace.
thread_local std::vector<std::unique_ptr<Node>> opened;

void* open_in(void* r, std::string_view field) {
    Trace& t = static_cast<Node*>(r)->trace;
    t.log += "open " + std::string(field) + ";";
    return opened.emplace_back(std::make_unique<Node>(Node{t})).get();
}

constexpr FieldSpec kPartFields[] = {
    string_field(
        "text", [](void* r, std::string&& v) { put_to(r, "text", std::move(v)); },
        Presence::Required),
    string_field(
        "note", [](void* r, std::string&& v) { put_to(r, "part.note", std::move(v)); },
        Presence::Nullable),
};
constexpr RecordSpec kPart{"Part", kPartFields};
constexpr FieldSpec kMetaFields[] = {
    string_field("a", [](void* r, std::string&& v) { put_to(r, "a", std::move(v)); }),
};
constexpr RecordSpec kMeta{"Meta", kMetaFields};
constexpr FieldSpec kEntryFields[] = {
    string_field(
        "name", [](void* r, std::string&& v) { put_to(r, "name", std::move(v)); },
        Presence::Required, "title"),
    string_field(
        "note", [](void* r, std::string&& v) { put_to(r, "note", std::move(v)); },
        Presence::Nullable),
    string_list_field("tags", [](void* r, std::string&& v) { put_to(r, "tag", std::move(v)); }),
    record_list_field(
        "parts", [](void* r) { return open_in(r, "part"); }, kPart),
    record_field(
        "meta", [](void* r) { return open_in(r, "meta"); }, kMeta, Presence::Nullable),
};
constexpr RecordSpec kEntry{"Entry", kEntryFields};
constexpr FieldSpec kEntries = record_list_field(
    {}, [](void* r) { return open_in(r, "entry"); }, kEntry);

// What each reader made of a text: the trace, and whether it took the text.
struct Outcome {
    bool taken;
    std::string log;
};

Outcome read_quickly(std::string_view text) {
    Trace t;
    Node root{t};
    const bool taken = detail::read_plain(text, kEntries, &root);
    opened.clear();
    return {taken, t.log};
}

Outcome read_by_events(std::string_view text) {
    Trace t;
    Node root{t};
    const bool taken = detail::read_events(text, kEntries, &root).has_value();
    opened.clear();
    return {taken, t.log};
}

// Whether the quick reader took the text.
bool expect_agreement(std::string_view text) {
    const Outcome quick = read_quickly(text);
    if (!quick.taken) {
        EXPECT_EQ(quick.log, "") << "declined but stored: " << testing::PrintToString(text);
        return false;
    }
    const Outcome events = read_by_events(text);
    EXPECT_TRUE(events.taken) << "only the quick reader took " << testing::PrintToString(text);
    EXPECT_EQ(quick.log, events.log) << testing::PrintToString(text);
    return true;
}

const std::string kSeeds[] = {
    R"([{"name":"cat","note":null,"tags":["a","b"],"parts":[{"text":"x","note":"y"}],"meta":{"a":"1"}}])",
    R"( [ { "title" : "caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t" , "extra" : {"k":[true,false,null,{"z":"w"}]} } ] )",
    "[{\"name\":\"\xE5\x90\xAB\xE4\xB9\x89 \xCB\x88w\xC9\x9C\xCB\x90"
    "d \xF0\x9F\x98\x80\x7F\",\"tags\":[],\"parts\":[]},\n{\"name\":\"b\",\"meta\":null}]",
    R"([{"parts":[{"text":"t"},{"text":"u","note":null}],"name":"n","x":"y","y":[]}])",
};

}  // namespace

TEST(StrictJson, QuickReaderTakesPlainTextsAsTheEventReaderDoes) {
    for (const auto& seed : kSeeds) {
        const Outcome quick = read_quickly(seed);
        EXPECT_TRUE(quick.taken) << seed;
        EXPECT_NE(quick.log, "") << seed;
        expect_agreement(seed);
    }
    // Texts the quick reader must decline without a trace, and the event
    // reader refuses or takes on its own.
    const std::string declined[] = {
        R"([{"name":"a","name":"b"}])",
        R"([{"name":"a","title":"b"}])",
        R"([{"note":"a"}])",
        R"([{"name":1}])",
        R"([{"name":"a","x":1}])",
        R"([{"name":null}])",
        R"([{"name":"a","tags":[null]}])",
        R"([{"name":"a","tags":"t"}])",
        R"([{"name":"a","parts":{}}])",
        R"([{"name":"a","meta":[]}])",
        R"([{"name":"a"}] x)",
        R"([{"name":"a"},])",
        R"([{"name":"a",}])",
        "\xEF\xBB\xBF[]",
        std::string("[{\"name\":\"a\"}]\0", 15),
        R"([{"name":"\uDC00"}])",
        R"([{"name":"\uD800\u0041"}])",
        R"([{"name":"\x"}])",
        "[{\"name\":\"a\tb\"}]",
        R"([{"name":"a"})",
        "",
        "null",
    };
    for (const auto& text : declined) {
        const Outcome quick = read_quickly(text);
        EXPECT_FALSE(quick.taken) << testing::PrintToString(text);
        EXPECT_EQ(quick.log, "") << testing::PrintToString(text);
    }
}

TEST(StrictJson, QuickReaderChecksUtf8AsTheEventReaderDoes) {
    // Every lead byte with every second byte, and the boundaries of the
    // third and fourth: the quick reader takes exactly what the event
    // reader takes.
    const unsigned char thirds[] = {0x00, 0x7F, 0x80, 0xBF, 0xC0};
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int second = 0; second <= 0xFF; ++second) {
            for (unsigned char third : thirds) {
                for (unsigned char fourth : thirds) {
                    std::string text = "[{\"name\":\"";
                    text += static_cast<char>(lead);
                    text += static_cast<char>(second);
                    text += static_cast<char>(third);
                    text += static_cast<char>(fourth);
                    text += "\"}]";
                    const bool quick = read_quickly(text).taken;
                    const bool events = read_by_events(text).taken;
                    ASSERT_EQ(quick, events) << testing::PrintToString(text);
                }
            }
        }
    }
}

TEST(StrictJson, QuickReaderAgreesOnMutatedTexts) {
    // Seeded mutations of the plain texts: bytes replaced, inserted and
    // removed, from the bytes that matter to a JSON reader.
    const std::string alphabet = std::string("\"\\{}[],: \t\nu0Dd8Cc9Ffnulltruea1-\x01\x7F") +
                                 "\xC3\xA9\xED\xA0\x80\xF4\x90\xEF\xBB\xBF" + std::string(1, '\0');
    std::mt19937 rng(20261215);
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = kSeeds[rng() % std::size(kSeeds)];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            const char byte = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0:
                    text[at] = byte;
                    break;
                case 1:
                    text.insert(at, 1, byte);
                    break;
                default:
                    text.erase(at, 1);
            }
        }
        taken += expect_agreement(text) ? 1 : 0;
    }
    // Enough of the mutated texts stay readable for the stores to be compared.
    EXPECT_GT(taken, 1000);
}

TEST(StrictJson, TextEndingInsideAnEscapeIsNotReadPast) {
    // The text is copied to the heap with nothing after it, so that under
    // the sanitizers a read past its end is reported. The first case is the
    // one fuzzing found, where the fault was looked up in escape digits the
    // text did not have.
    struct Case {
        std::string json;
        FaultKind kind;
        std::size_t column;
    };
    const Case cases[] = {
        {"[\"\\u\xD0", FaultKind::InvalidEscape, 5},
        {"[{\"name\":\"\\uD\xD0", FaultKind::InvalidEscape, 14},
        {"[{\"name\":\"\\uD8", FaultKind::EndInString, 14},
    };
    for (const auto& c : cases) {
        const auto copy = std::make_unique<char[]>(c.json.size());
        std::memcpy(copy.get(), c.json.data(), c.json.size());
        auto r = read(std::string_view(copy.get(), c.json.size()));
        ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.json);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
        EXPECT_EQ(r.error().column, c.column) << r.error().message();
    }
}
