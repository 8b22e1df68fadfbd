// The compact JSON form of protocol records: key order, nulls, escaping and
// number forms, and the deck and error responses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/responses.hpp"

using namespace kestrune;

namespace {

// Compares the JSON text of protocol records with exact expected strings, so a change in key
// order, spacing or number form fails a test. Single records go through to_json and dump, which
// isolates one rule at a time; complete responses go through serialize, which can also return an
// error. The deck helper takes the id as an argument, because the deck list tells the active deck
// by it.
Deck deck(std::int64_t id, std::string name, std::optional<std::string> description = {}) {
    return Deck{id, std::move(name), std::move(description), "2024-01-02 03:04:05"};
}

// Returns an empty string after reporting a failure, so the caller's comparison fails too and no
// missing value is read. ASSERT_TRUE cannot be used here, because it returns without a value and
// the function has a result.
template <class T>
std::string text(const T& response) {
    auto out = serialize(response);
    EXPECT_TRUE(out.has_value()) << out.error().display();
    return out.value_or("");
}

}  // namespace

TEST(ProtocolWriter, EscapesOnlyWhatJsonRequires) {
    // Built from pieces because a string made from a plain literal would end at the zero byte, and
    // because a hex escape would absorb any hex digits after it.
    const std::string message = std::string("q\"b\\s/\b\t\n\f\r") + '\x01' + '\x1f' + '\x7f' +
                                "é📚" + std::string(1, '\0') + "end";
    const std::string expected =
        std::string(R"({"schema":"kestrune.protocol.error.v1","error":)"
                    R"({"code":"c","message":"q\"b\\s/\b\t\n\f\r\u0001\u001f)") +
        '\x7f' + R"(é📚\u0000end"}})";
    EXPECT_EQ(text(ErrorResponse::make("c", message)), expected);
}

// Whole values keep ".0", so a reader can tell a floating-point field from an integer one. The
// float 2.3065f is widened first and therefore shows the digits of the resulting double,
// 2.30649995803833. NaN and the infinities have no JSON form and become null.
TEST(ProtocolWriter, NumbersAreShortestRoundTripWithAPoint) {
    struct Case {
        double value;
        const char* written;
    };
    const std::vector<Case> cases = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {0.75, "0.75"},
        {static_cast<double>(2.3065f), "2.30649995803833"},
        {2.0 / 3.0, "0.6666666666666666"},
        {5.8, "5.8"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        ReviewFields review{"good", "2024-01-01 00:00:00", 0, 1, c.value, c.value, "review"};
        EXPECT_EQ(to_json(review).dump(),
                  std::string(R"({"rating":"good","due":"2024-01-01 00:00:00","elapsed_days":0,)") +
                      R"("scheduled_days":1,"stability":)" + c.written + R"(,"difficulty":)" +
                      c.written + R"(,"state":"review"})")
            << c.value;
        StatsSummaryFields summary{3, 1, c.value};
        EXPECT_EQ(to_json(summary).dump(),
                  std::string(R"({"reviews":3,"reviewed_today":1,"good_or_easy_rate":)") +
                      c.written + "}");
    }
}

// Neither limit would survive a detour through double, which is exact for consecutive integers
// only up to 2 to the power of 53. The writer does not judge the values either: a negative page
// size is written as given.
TEST(ProtocolWriter, IntegersKeepTheFull64BitRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    PaginationFields p{kMax, kMin, 0, 0, false, true};
    EXPECT_EQ(to_json(p).dump(),
              R"({"page":9223372036854775807,"page_size":-9223372036854775808,"total":0,)"
              R"("page_count":0,"has_previous":false,"has_next":true})");
}

// Absent and empty are kept apart. An absent example removes its key and an empty one is written
// as "", and an empty us value likewise stays "" where an absent one gives null.
TEST(ProtocolWriter, ExampleIsLeftOutButOtherAbsentValuesAreNull) {
    EXPECT_EQ(to_json(MeaningFields{"n.", "fruit", std::nullopt}).dump(),
              R"({"part_of_speech":"n.","definition":"fruit"})");
    EXPECT_EQ(to_json(MeaningFields{"n.", "fruit", ""}).dump(),
              R"({"part_of_speech":"n.","definition":"fruit","example":""})");
    EXPECT_EQ(to_json(SourceFields{"cet4", std::nullopt}).dump(),
              R"({"name":"cet4","license":null})");
    EXPECT_EQ(to_json(PhoneticFields{}).dump(), R"({"us":null,"uk":null,"other":[]})");
    EXPECT_EQ(to_json(PhoneticFields{"", std::nullopt, {"a"}}).dump(),
              R"({"us":"","uk":null,"other":["a"]})");
}

// The label is the description when there is one and the deck name otherwise. The text id remains
// the name in both cases, and the number goes to db_id.
TEST(ProtocolWriter, DeckFieldsUseNameAsIdAndLabelAsName) {
    EXPECT_EQ(to_json(deck_fields(deck(3, "cet4"))).dump(),
              R"({"id":"cet4","name":"cet4","db_id":3})");
    EXPECT_EQ(to_json(deck_fields(deck(3, "cet4", "College English 4"))).dump(),
              R"({"id":"cet4","name":"College English 4","db_id":3})");
}

TEST(ProtocolWriter, DeckListMarksOnlyTheActiveDeck) {
    const std::vector<Deck> decks = {deck(1, "a"), deck(2, "b", "B words")};
    const std::string prefix = R"({"schema":"kestrune.protocol.decks.v1","decks":[)";
    // Builds the expected list from the two active flags. Here id is the number and name is the
    // plain name, with the description in its own field, unlike the deck object inside cards.
    auto list = [&](bool a, bool b) {
        return prefix + R"({"id":1,"name":"a","description":null,"active":)" +
               (a ? "true" : "false") +
               R"(},{"id":2,"name":"b","description":"B words","active":)" +
               (b ? "true" : "false") + "}]}";
    };
    EXPECT_EQ(text(DeckListResponse::make(decks, std::nullopt)), list(false, false));
    EXPECT_EQ(text(DeckListResponse::make(decks, 2)), list(false, true));
    // An active id that matches no deck is not an error; every deck is simply marked false.
    EXPECT_EQ(text(DeckListResponse::make(decks, 9)), list(false, false));
    EXPECT_EQ(text(DeckListResponse::make({}, 1)), prefix + "]}");
}

// Create and rename write the full record including its creation time, while delete names just the
// id and name under "deleted". Use has no id, and its message shows the description if present and
// the name otherwise.
TEST(ProtocolWriter, DeckMutationResponses) {
    const Deck d = deck(7, "cet4", "Core words");
    EXPECT_EQ(text(DeckCreateResponse::make(d)),
              R"({"schema":"kestrune.protocol.deck_create.v1","deck":{"id":7,"name":"cet4",)"
              R"("description":"Core words","created_at":"2024-01-02 03:04:05"}})");
    EXPECT_EQ(text(DeckRenameResponse::make(deck(7, "cet6"))),
              R"({"schema":"kestrune.protocol.deck_rename.v1","deck":{"id":7,"name":"cet6",)"
              R"("description":null,"created_at":"2024-01-02 03:04:05"}})");
    EXPECT_EQ(text(DeckDeleteResponse::make(d)),
              R"({"schema":"kestrune.protocol.deck_delete.v1","deleted":{"id":7,"name":"cet4"}})");
    EXPECT_EQ(text(DeckUseResponse::make(d)),
              R"({"schema":"kestrune.protocol.deck_use.v1","name":"cet4",)"
              R"("description":"Core words","message":"Active deck: Core words"})");
    EXPECT_EQ(text(DeckUseResponse::make(deck(7, "cet4"))),
              R"({"schema":"kestrune.protocol.deck_use.v1","name":"cet4",)"
              R"("description":null,"message":"Active deck: cet4"})");
}

TEST(ProtocolWriter, InvalidUtf8IsAnErrorNotAnException) {
    auto out = serialize(DeckCreateResponse::make(deck(1, "bad\xff name")));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), ErrorKind::Json);
    // The index counts bytes from zero within the deck name, not within the JSON text: b, a and d
    // take 0 to 2, so 0xFF is at 3.
    EXPECT_EQ(out.error().text(), "invalid UTF-8 byte at index 3: 0xFF");

    // 0xC3 starts a two-byte character whose second byte never comes, so the error is found at the
    // end of the string and not at a bad byte.
    auto truncated = serialize(DeckUseResponse::make(deck(1, "caf\xc3")));
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(truncated.error().kind(), ErrorKind::Json);
}

// Unlike the deck responses, an error response replaces an invalid byte with U+FFFD, whose UTF-8
// form is EF BF BD. Those bytes stand in an ordinary literal, because raw strings do not interpret
// escapes.
TEST(ProtocolWriter, ErrorResponseAlwaysSerializes) {
    // The message may quote what the user typed; the report must still get out.
    EXPECT_EQ(text(ErrorResponse::make("invalid_range", "Invalid range: 7\xff")),
              R"({"schema":"kestrune.protocol.error.v1","error":{"code":"invalid_range",)"
              R"("message":"Invalid range: 7)"
              "\xEF\xBF\xBD"
              R"("}})");
}
