// Card renderings: pronunciations, the one-line texts, masking, the protocol
// card and the card and card-list responses.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "protocol/responses.hpp"

using namespace kestrune;

namespace {

// The fixed id 4 is what the JSON tests expect as "db_id". A description, when given, replaces the
// name as the deck's displayed label, so leaving it out makes label and name the same.
Deck deck(std::string name, std::optional<std::string> description = {}) {
    return Deck{4, std::move(name), std::move(description), "2024-01-02 03:04:05"};
}

// Builds a card with fixed ids, so two cards from here share "db_id" 11. Definitions become noun
// meanings without an example, and notations carry no audio; tags and source stay empty unless a
// test fills them in.
Card card(std::string word, std::vector<std::string> notations,
          std::vector<std::string> definitions) {
    Card c;
    c.id = 11;
    c.deck_id = 4;
    c.word = std::move(word);
    c.language = "en";
    // Both vectors arrive by value, so moving strings out of them leaves a test's case table
    // intact.
    for (auto& n : notations) c.pronunciations.push_back({std::move(n), std::nullopt});
    for (auto& d : definitions) c.meanings.push_back({"n.", std::move(d), std::nullopt});
    return c;
}

// The same audio address goes on each entry and appears in no expected value, so sorting must
// depend on the notation text alone.
std::vector<Pronunciation> notations(std::vector<std::string> texts) {
    std::vector<Pronunciation> out;
    for (auto& t : texts) out.push_back({std::move(t), "https://audio.example/x.mp3"});
    return out;
}

}  // namespace

// Matching is by exact bytes: no case folding and no trimming. "masked" is rejected although
// display_fields produces a masked text, because that rendering cannot be asked for by format. The
// error repeats the input unchanged, so an empty name leaves nothing after the colon.
TEST(TextFormat, ParsesExactNamesOnly) {
    EXPECT_EQ(TextFormat::from_str("plain"), TextFormat(TextFormat::Plain));
    EXPECT_EQ(TextFormat::from_str("compact"), TextFormat(TextFormat::Compact));
    EXPECT_EQ(TextFormat::from_str("status"), TextFormat(TextFormat::Status));
    for (const char* bad : {"Plain", "masked", "statusline", "", " plain"}) {
        auto parsed = TextFormat::from_str(bad);
        ASSERT_FALSE(parsed.has_value()) << bad;
        EXPECT_EQ(parsed.error().text(), std::string("unknown format: ") + bad);
    }
    for (auto f : {TextFormat::Plain, TextFormat::Compact, TextFormat::Status}) {
        EXPECT_EQ(TextFormat::from_str(TextFormat(f).text()), TextFormat(f));
    }
}

// The prefix is two capital letters and one space, and just those three bytes are removed.
// Anything else goes to "other" unchanged and in its original order.
TEST(PhoneticFields, SortsNotationsByPrefix) {
    struct Case {
        std::vector<std::string> in;
        std::optional<std::string> us, uk;
        std::vector<std::string> other;
    };
    // A bare "US " yields a present but empty value, which differs from no value at all. With two
    // US entries the later one wins. "UK  /a/" has two spaces, so the second survives as " /a/",
    // while "US" without a space is no prefix and lands in "other".
    const std::vector<Case> cases = {
        {{"UK /a/", "US /b/"}, "/b/", "/a/", {}},
        {{"/x/"}, std::nullopt, std::nullopt, {"/x/"}},
        {{"US "}, "", std::nullopt, {}},
        {{"US /a/", "US /b/"}, "/b/", std::nullopt, {}},
        {{"us /a/", "US/a/", "US", "UK", "UK  /a/"},
         std::nullopt,
         " /a/",
         {"us /a/", "US/a/", "US", "UK"}},
        {{}, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto p = phonetic_fields(notations(c.in));
        EXPECT_EQ(p.us, c.us);
        EXPECT_EQ(p.uk, c.uk);
        EXPECT_EQ(p.other, c.other);
    }
}

TEST(DisplayFields, AppleInFruitDeck) {
    // The plain text shows the notation bare, while the other three put it between slashes.
    // Definitions are joined with "; ", and the masked text leaves them out so that it does not
    // give the answer away.
    auto d = display_fields(card("apple", {"US ˈæpəl"}, {"a fruit", "a tree"}), deck("fruit"));
    EXPECT_EQ(d.plain, "apple ˈæpəl - a fruit; a tree");
    EXPECT_EQ(d.compact, "📚 apple /ˈæpəl/ a fruit; a tree");
    EXPECT_EQ(d.status, "📚 apple /ˈæpəl/ | fruit | a fruit; a tree");
    EXPECT_EQ(d.masked, "📚 a____ /ˈæpəl/");
    EXPECT_EQ(display_text(d, TextFormat::Plain), d.plain);
    EXPECT_EQ(display_text(d, TextFormat::Compact), d.compact);
    EXPECT_EQ(display_text(d, TextFormat::Status), d.status);
}

// US beats UK wherever they stand in the card, so {"UK /a/", "US /b/"} gives /b/. Position matters
// only among unprefixed notations, where the first is taken, even if it is empty.
TEST(DisplayFields, ChoosesUsThenUkThenFirstOther) {
    struct Case {
        std::vector<std::string> notations;
        const char* plain;
    };
    const std::vector<Case> cases = {
        {{"UK /a/", "US /b/"}, "go /b/ - move"},
        {{"/x/", "UK /a/"}, "go /a/ - move"},
        {{"/x/", "/y/"}, "go /x/ - move"},
        // An empty chosen value means no pronunciation; the UK one is not tried.
        {{"UK /a/", "US "}, "go - move"},
        {{"", "/y/"}, "go - move"},
        {{}, "go - move"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_fields(card("go", c.notations, {"move"}), deck("d")).plain, c.plain);
    }
}

// Separators stay when there are no definitions, which is why plain ends in "- " and status in "|
// ". An empty notation drops its slashes and the space before them. The status text shows the
// description instead of the name "verbs".
TEST(DisplayFields, WithoutPronunciationOrMeanings) {
    auto d = display_fields(card("go", {"US "}, {}), deck("verbs", "Common verbs"));
    EXPECT_EQ(d.plain, "go - ");
    EXPECT_EQ(d.compact, "📚 go ");
    EXPECT_EQ(d.status, "📚 go | Common verbs | ");
    EXPECT_EQ(d.masked, "📚 g_");
}

// The first character is kept and each later one becomes an underscore, spaces and hyphens
// included: "ice cream" has nine characters, giving "i" and eight underscores. A single character
// therefore comes back unmasked.
TEST(MaskTerm, CountsCharactersNotBytes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // "日本語" takes nine bytes in UTF-8 but is three characters, so two underscores follow the
    // first. Cutting after one byte would split that character and produce invalid text.
    const std::vector<Case> cases = {
        {"", ""},
        {"a", "a"},
        {"é", "é"},
        {"ice cream", "i________"},
        {"well-known", "w_________"},
        {"Éçà", "É__"},
        {"日本語", "日__"},
        {"📚ab", "📚__"},
        {"Apple", "A____"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_term(c.in), c.out) << c.in;
}

// Continuation bytes (0x80 to 0xBF) do not start a new character, even without a lead byte, so
// "\x80\x80" counts as one and stays whole. 0xFF is no continuation byte, so after "a" it counts
// as a second character and is masked.
TEST(MaskTerm, ToleratesBytesThatAreNotUtf8) {
    EXPECT_EQ(mask_term("\x80\x80"), "\x80\x80");
    EXPECT_EQ(mask_term("a\xff"), "a_");
    EXPECT_EQ(mask_term("\xe6\x97"), "\xe6\x97");  // a cut-off character is one character
}

// The id joins deck name and word with a colon. Building it from the label would change card ids
// whenever a description was edited.
TEST(ProtocolCard, IdUsesDeckNameWhateverTheLabel) {
    auto c = protocol_card(card("apple", {}, {}), deck("fruit", "Fruit and trees"));
    EXPECT_EQ(c.id, "fruit:apple");
    EXPECT_EQ(c.deck.name, "Fruit and trees");
}

// Compares the exact string, so key order is part of the check. Absent values are written in two
// ways: a meaning without an example has no "example" key, but a source without a license has
// "license":null.
TEST(CardResponse, CurrentIsWrittenInFull) {
    Card c = card("apple", {"US ˈæpəl", "UK ˈapl", "ap-ple"}, {"a fruit"});
    c.meanings.push_back({"", "a tree", "an apple tree"});
    c.tags = {"food", "cet4"};
    c.source = Source{"cet4 list", std::nullopt};
    // In order: due, new cards remaining, new cards seen today, reviewed today. The third count
    // does not appear in a card response.
    ProgressCounts counts{3, 17, 3, 9};
    auto r = CardResponse::current(SelectedCard{c, SelectionReason::New}, deck("fruit"), counts);
    auto out = serialize(r);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out,
              R"({"schema":"kestrune.protocol.current.v1","card":{"id":"fruit:apple","db_id":11,)"
              R"("term":"apple","language":"en","phonetic":{"us":"ˈæpəl","uk":"ˈapl",)"
              R"("other":["ap-ple"]},"meanings":[{"part_of_speech":"n.","definition":"a fruit"},)"
              R"({"part_of_speech":"","definition":"a tree","example":"an apple tree"}],)"
              R"("deck":{"id":"fruit","name":"fruit","db_id":4},"tags":["food","cet4"],)"
              R"("source":{"name":"cet4 list","license":null}},"display":{)"
              R"("plain":"apple ˈæpəl - a fruit; a tree",)"
              R"("compact":"📚 apple /ˈæpəl/ a fruit; a tree",)"
              R"("status":"📚 apple /ˈæpəl/ | fruit | a fruit; a tree",)"
              R"("masked":"📚 a____ /ˈæpəl/"},)"
              R"("progress":{"due_count":3,"new_today_remaining":17,"reviewed_today":9},)"
              R"("selection":{"reason":"new"}})");
}

// Current and next responses differ in their schema name. SelectionReason::Current is written as
// "mature", not "current", so the enumerator name cannot be used as the output text.
TEST(CardResponse, SchemaAndReason) {
    const SelectedCard due{card("a", {}, {}), SelectionReason::Due};
    const SelectedCard mature{card("a", {}, {}), SelectionReason::Current};
    EXPECT_EQ(CardResponse::current(due, deck("d"), {}).schema, "kestrune.protocol.current.v1");
    EXPECT_EQ(CardResponse::next(due, deck("d"), {}).schema, "kestrune.protocol.next.v1");
    EXPECT_EQ(CardResponse::current(due, deck("d"), {}).selection.reason, "due");
    EXPECT_EQ(CardResponse::current(mature, deck("d"), {}).selection.reason, "mature");
    auto json = to_json(CardResponse::current(due, deck("d"), {}));
    EXPECT_EQ(json["card"]["source"], nullptr);
    EXPECT_EQ(json["card"]["tags"].dump(), "[]");
}

// The page count is total divided by page size, rounded up: 101 cards at 50 give 3. A next page
// exists while page is below that count. A previous one needs a page above 1 and a non-empty list,
// so page 3 of nothing has neither, yet page 4 of 3 still has a previous page.
TEST(CardListResponse, Pagination) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t page, page_size, total, page_count;
        bool has_previous, has_next;
    };
    // Rounding up by adding page_size - 1 to the total first would overflow int64_t when both are
    // kMax. kMax is odd, so at two per page the last card needs a page of its own: kMax / 2 + 1.
    const std::vector<Case> cases = {
        {1, 50, 0, 0, false, false},
        {3, 50, 0, 0, false, false},
        {1, 50, 101, 3, false, true},
        {3, 50, 101, 3, true, false},
        {4, 50, 101, 3, true, false},
        {2, 50, 100, 2, true, false},
        {1, 1, 3, 3, false, true},
        // No overflow at the top of the range.
        {1, kMax, kMax, 1, false, false},
        {1, kMax, 1, 1, false, false},
        {1, 1, kMax, kMax, false, true},
        {kMax, 2, kMax, kMax / 2 + 1, true, false},
    };
    for (const auto& c : cases) {
        // The card list is empty on purpose: pagination comes from the three numbers, not from how
        // many cards are passed.
        auto p = CardListResponse::make(deck("d"), {}, c.page, c.page_size, c.total).pagination;
        EXPECT_EQ(p.page, c.page);
        EXPECT_EQ(p.page_size, c.page_size);
        EXPECT_EQ(p.total, c.total);
        EXPECT_EQ(p.page_count, c.page_count) << c.total << "/" << c.page_size;
        EXPECT_EQ(p.has_previous, c.has_previous) << c.page << " of " << c.page_count;
        EXPECT_EQ(p.has_next, c.has_next) << c.page << " of " << c.page_count;
    }
}

TEST(CardListResponse, IsWrittenWithCardsOfTheDeck) {
    const std::vector<Card> cards = {card("a", {}, {}), card("b", {"/b/"}, {"bee"})};
    auto out = serialize(CardListResponse::make(deck("letters", "ABC"), cards, 1, 2, 2));
    ASSERT_TRUE(out.has_value());
    // This object appears at the top level and again inside both cards. Its id is the deck name
    // and its "name" is the label.
    const std::string deck_json = R"({"id":"letters","name":"ABC","db_id":4})";
    EXPECT_EQ(*out, R"({"schema":"kestrune.protocol.card_list.v1","deck":)" + deck_json +
                        R"(,"cards":[{"id":"letters:a","db_id":11,"term":"a","language":"en",)"
                        R"("phonetic":{"us":null,"uk":null,"other":[]},"meanings":[],"deck":)" +
                        deck_json +
                        R"(,"tags":[],"source":null},{"id":"letters:b","db_id":11,"term":"b",)"
                        R"("language":"en","phonetic":{"us":null,"uk":null,"other":["/b/"]},)"
                        R"("meanings":[{"part_of_speech":"n.","definition":"bee"}],"deck":)" +
                        deck_json +
                        R"(,"tags":[],"source":null}],"pagination":{"page":1,"page_size":2,)"
                        R"("total":2,"page_count":1,"has_previous":false,"has_next":false}})");
    // A page past the end (4 of 3) is no error, and its cards are written as an empty array, not
    // null.
    auto empty = serialize(CardListResponse::make(deck("d"), {}, 4, 50, 101));
    ASSERT_TRUE(empty.has_value());
    EXPECT_NE(empty->find(R"("cards":[],)"), std::string::npos);
}
