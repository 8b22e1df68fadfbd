/*
 * Feeds JSON word lists to the Qwerty importer and checks the cards or the errors that come back.
 * Text goes to import_qwerty_str, and one test writes a temporary file and reads it through
 * import_qwerty_file. The whole text is parsed before words are turned into cards, so a Json error
 * takes precedence over a blank name. qwerty_word_to_card is also called directly, to check the
 * conversion rules without any JSON.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "importer/importer.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

Result<ImportedDeck> read(std::string_view text) {
    return import_qwerty_str(text);
}

// Blank translations and blank or null phonetics are dropped, and the unknown "notation" key is
// ignored. A missing "trans" counts as empty. The spaces around "pear" survive, since names are
// not trimmed.
TEST(ImportQwerty, ConvertsEachWord) {
    auto deck = import_qwerty_str(R"([
  {"name": "apple", "trans": ["n. 苹果", "  "], "usphone": "'æpl", "notation": "x"},
  {"name": " pear ", "trans": [], "usphone": null, "ukphone": "peə"},
  {"name": "plum", "usphone": " ", "ukphone": null}
])");
    ASSERT_TRUE(deck) << deck.error().display();
    // The importer puts this source on each card itself; nothing in the input supplies it.
    const Source source{"qwerty-learner", "GPL-3.0"};
    const std::vector<ImportCard> expected{
        {"apple", "en", {{"", "n. 苹果", std::nullopt}}, {{"US 'æpl", std::nullopt}}, {}, source},
        {" pear ", "en", {}, {{"UK peə", std::nullopt}}, {}, source},
        {"plum", "en", {}, {}, {}, source},
    };
    EXPECT_EQ(deck->cards, expected);

    auto empty = read(" [ ] \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->cards.empty());
}

TEST(ImportQwerty, ShapeFaultsAreJsonErrorsWithFilePositions) {
    struct Case {
        std::string_view text;
        std::string_view display;
    };
    // Columns count from 1 and point at the last character read. In the "trans":null case, null
    // fills columns 22 to 25, so 25 is reported; a missing field is reported at the closing brace.
    // Column 0 means nothing was read on that line. Null is refused for "trans" and "name", though
    // the phonetics accept it.
    const Case cases[] = {
        {R"({"name":"apple"})",
         "json error: invalid type: map, expected a sequence at line 1 column 1"},
        {"[\n  {\"name\": \"a\"},\n  \"b\"\n]",
         "json error: invalid type: string \"b\", expected struct QwertyWord at line 3 column 5"},
        {"[\n  {\"name\": \"a\"},\n  {\"trans\": [\"x\"]}\n]",
         "json error: missing field `name` at line 3 column 18"},
        {"[{\"name\": \"a\",\n\"name\": \"b\"}]",
         "json error: duplicate field `name` at line 2 column 6"},
        {R"([{"name":"a","trans":null}])",
         "json error: invalid type: null, expected a sequence at line 1 column 25"},
        {R"([{"name":"a","trans":["x",1]}])",
         "json error: invalid type: integer `1`, expected a string at line 1 column 27"},
        {R"([{"name":null}])",
         "json error: invalid type: null, expected a string at line 1 column 13"},
        {R"([{"name":"a","usphone":7}])",
         "json error: invalid type: integer `7`, expected a string at line 1 column 24"},
        {"[]\n[]", "json error: trailing characters at line 2 column 1"},
        {"[\n{\"name\":\"a\"},\n", "json error: EOF while parsing a value at line 3 column 0"},
        {"", "json error: EOF while parsing a value at line 1 column 0"},
        {"[{\"name\":\"a\"}\n,]", "json error: trailing comma at line 2 column 2"},
    };
    for (const auto& c : cases) {
        auto deck = read(c.text);
        ASSERT_FALSE(deck) << c.text;
        EXPECT_EQ(deck.error().kind(), ErrorKind::Json);
        EXPECT_EQ(deck.error().display(), c.display) << c.text;
    }
}

// The blank name comes after 100 good words, showing that no partial deck is returned. A space and
// a tab count as empty.
TEST(ImportQwerty, ABlankNameFailsTheWholeFile) {
    std::string text = "[";
    for (int i = 0; i < 100; ++i) text += R"({"name":"w"},)";
    text += R"({"name":" \t"}])";
    auto deck = read(text);
    ASSERT_FALSE(deck);
    EXPECT_EQ(deck.error().display(), "invalid input: Qwerty word name is empty");

    // A syntax fault anywhere is found before any word is converted.
    auto syntax = read(R"([{"name":""}, {"name": 1}])");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind(), ErrorKind::Json);
}

TEST(QwertyWordToCard, KeepsValuesAsWritten) {
    auto card = qwerty_word_to_card({" a ", {" x ", "", "y"}, " u ", "k"});
    ASSERT_TRUE(card);
    EXPECT_EQ(card->word, " a ");
    EXPECT_EQ(card->meanings,
              (std::vector<Meaning>{{"", " x ", std::nullopt}, {"", "y", std::nullopt}}));
    // "US  u " has two spaces: one belongs to the prefix, the other to the untrimmed value.
    // Trimming decides only whether a value is blank, not what is stored.
    EXPECT_EQ(card->pronunciations,
              (std::vector<Pronunciation>{{"US  u ", std::nullopt}, {"UK k", std::nullopt}}));
    EXPECT_FALSE(qwerty_word_to_card({"", {}, {}, {}}));
}

TEST(ImportQwerty, ReadsAFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "words.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the importer opens it.
    std::ofstream(path) << R"([{"name":"cat","trans":["a small animal"]}])";
    auto deck = import_qwerty_file(path);
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->cards.size(), 1u);
    EXPECT_EQ(deck->cards[0].meanings[0].definition, "a small animal");

    auto missing = import_qwerty_file(dir.path() / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace kestrune
