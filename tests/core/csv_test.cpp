/*
 * Tests the CSV importer from the smallest piece up: splitting one line into cells, choosing a
 * value among alternative column names, turning a whole text into cards, and reading a file. Rows
 * are matched to fields through the header, so most import tests pair a small header with one or
 * two rows and compare the resulting cards. Failures are compared by their full message, including
 * the row number.
 */
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "importer/importer.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using Cells = std::vector<std::string>;

Result<ImportedDeck> read(std::string_view text) {
    return import_csv_str(text);
}

TEST(ParseCsvLine, SplitsUnquotesAndTrims) {
    struct Case {
        std::string_view line;
        Cells cells;
    };
    // Quotes may open and close several times within a cell, and a doubled quote inside them
    // stands for one quote. Trimming comes after unquoting: the spaces just inside the quotes
    // around He said are removed as well. An empty line gives one empty cell, not none, and a tab
    // inside a cell is kept.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,b,", {"a", "b", ""}},
        {" a , b ", {"a", "b"}},
        {"a\"b,c\"d", {"ab,cd"}},  // a quote opens anywhere in a cell
        {R"(  " He said ""hi"" "  ,x)", {R"(He said "hi")", "x"}},
        {R"("")", {""}},
        {R"("""")", {"\""}},
        {R"("a""")", {"a\""}},
        {R"("a"b"c")", {"abc"}},
        {"\"a;b,c\",d", {"a;b,c", "d"}},
        {"\xe3\x80\x80x\xe3\x80\x80,\u00a0", {"x", ""}},  // Unicode spaces are trimmed
        {"a\tb", {"a\tb"}},
    };
    for (const auto& c : cases) {
        auto cells = parse_csv_line(c.line);
        ASSERT_TRUE(cells) << c.line;
        EXPECT_EQ(*cells, c.cells) << c.line;
    }
}

TEST(ParseCsvLine, RefusesAnOpenQuote) {
    // A doubled quote does not close the cell. In x followed by three quotes, the first one opens
    // and the other two make one literal quote, so the line ends with the cell still open.
    for (std::string_view line : {"\"abc", "a,\"b",
                                  R"("a""")"
                                  "\"",
                                  "x\"\"\""}) {
        auto cells = parse_csv_line(line);
        ASSERT_FALSE(cells) << line;
        EXPECT_EQ(cells.error().display(), "invalid input: unterminated CSV quote");
    }
}

TEST(FirstValue, TheFirstPresentColumnDecides) {
    // The order is the priority: a name is looked at only when the ones before it are not in the
    // row.
    static constexpr std::string_view names[] = {"word", "term", "name"};
    struct Case {
        std::map<std::string, std::string> row;
        std::optional<std::string> value;
    };
    // A column that is present but blank ends the search with no value. It does not fall through
    // to term or name, although they have text.
    const Case cases[] = {
        {{{"term", "apple"}}, "apple"},
        {{{"word", "pear"}, {"term", "apple"}}, "pear"},
        {{{"word", ""}, {"term", "apple"}}, std::nullopt},  // present but blank
        {{{"word", " \t"}, {"name", "apple"}}, std::nullopt},
        {{{"other", "x"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_value(c.row, names), c.value);
}

TEST(ImportCsv, FillsEveryFieldFromItsColumns) {
    auto deck = import_csv_str(
        "word,language,pos,meaning,example,tags,pronunciation,phone,usphone,ukphone,source,"
        "license,extra\n"
        "run,en-GB,v.,to move fast,I run daily,\"motion; sport,,daily\",/rʌn/,rʌn,/rʌn/,/rʌn/,"
        "my list,CC0,ignored\n");
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->cards.size(), 1u);
    // The tags cell is quoted, so its commas do not split the row. It is then divided at
    // semicolons and commas, its parts are trimmed and the empty one is dropped, leaving three
    // tags. The four pronunciation columns give one entry apiece in column order, with repeats
    // kept. The unknown extra column has no effect.
    const ImportCard expected{
        "run",
        "en-GB",
        {{"v.", "to move fast", "I run daily"}},
        {{"/rʌn/", {}}, {"rʌn", {}}, {"/rʌn/", {}}, {"/rʌn/", {}}},
        {"motion", "sport", "daily"},
        Source{"my list", "CC0"},
    };
    EXPECT_EQ(deck->cards[0], expected);
}

TEST(ImportCsv, DefaultsForAMinimalRow) {
    auto deck = read("term,meaning\napple,fruit\n");
    ASSERT_TRUE(deck);
    // With just a word and a meaning, the language is en, the part of speech is empty, and the
    // source is csv without a license.
    const ImportCard expected{"apple", "en", {{"", "fruit", std::nullopt}},
                              {},      {},   Source{"csv", std::nullopt}};
    ASSERT_EQ(deck->cards.size(), 1u);
    EXPECT_EQ(deck->cards[0], expected);
}

TEST(ImportCsv, AlternativeColumnNames) {
    auto deck = read(
        "name,lang,part_of_speech,definition\nx,fr,n.,un mot\n"
        "\n"
        "name,lang,part_of_speech,translation\n");
    ASSERT_TRUE(deck) << deck.error().display();
    // The header is followed by a data row, a blank line and a copy of the header with one name
    // changed. The blank line makes no card, so two cards remain.
    ASSERT_EQ(deck->cards.size(), 2u);
    EXPECT_EQ(deck->cards[0].word, "x");
    EXPECT_EQ(deck->cards[0].language, "fr");
    EXPECT_EQ(deck->cards[0].meanings[0], (Meaning{"n.", "un mot", std::nullopt}));
    // A later row is data even if it looks like a header.
    EXPECT_EQ(deck->cards[1].word, "name");

    auto trans = read("word,trans\ncat,animal\n");
    ASSERT_TRUE(trans);
    EXPECT_EQ(trans->cards[0].meanings[0].definition, "animal");
}

TEST(ImportCsv, RowsShorterThanTheHeaderLackTheirLastColumns) {
    auto deck = read("word,meaning,source,tags\napple,fruit\n");
    ASSERT_TRUE(deck);
    // The row ends before the source column, so the default source is used as if the header had no
    // such column.
    EXPECT_EQ(deck->cards[0].source, (Source{"csv", std::nullopt}));
    EXPECT_TRUE(deck->cards[0].tags.empty());
}

TEST(ImportCsv, ALaterColumnOfTheSameNameWinsWhenTheRowReachesIt) {
    // In the first row b from the third column replaces a. The second row has two cells and never
    // reaches the repeated column, so c stays.
    auto deck = read("word,meaning,word\na,m,b\nc,n\n");
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->cards.size(), 2u);
    EXPECT_EQ(deck->cards[0].word, "b");
    EXPECT_EQ(deck->cards[1].word, "c");
}

TEST(ImportCsv, LineEndingsBlankLinesAndHeaderOnly) {
    // Blank lines before the header are passed over, including one made of spaces. The carriage
    // return must not end up in the last cell, and the last row counts without a closing line
    // break.
    auto crlf = read("\r\n  \r\nword,meaning\r\n\r\napple,fruit\r\npear,fruit");
    ASSERT_TRUE(crlf);
    ASSERT_EQ(crlf->cards.size(), 2u);
    EXPECT_EQ(crlf->cards[0].word, "apple");
    EXPECT_EQ(crlf->cards[1].meanings[0].definition, "fruit");

    // A header without rows gives an empty deck, not an error. Its column names do not matter
    // until there is a row, so even unknown ones pass.
    for (std::string_view header_only : {"word,meaning\n", "nothing,useful", "\n\nx\n\n"}) {
        auto deck = read(header_only);
        ASSERT_TRUE(deck) << header_only;
        EXPECT_TRUE(deck->cards.empty());
    }
}

TEST(ImportCsv, Failures) {
    struct Case {
        std::string_view text;
        std::string_view display;
    };
    // Row numbers count lines that are not blank, with the header as row 1: in the case with three
    // blank lines in between, the row starting with c is row 3. A quoted cell cannot run over a
    // line break, so the line where the quote opens is refused. Column names are case-sensitive,
    // and an ideographic space counts as blank.
    const Case cases[] = {
        {"", "invalid input: CSV is empty"},
        {" \n\t\r\n\u3000\n", "invalid input: CSV is empty"},
        {"word,\"meaning\nx,y\n", "invalid input: unterminated CSV quote"},
        {"word,meaning\n\"apple,fruit\nmore\"\n", "invalid input: unterminated CSV quote"},
        {"word,meaning\n\n,fruit\n",
         "invalid input: CSV row 2: invalid input: missing word/term/name column"},
        {"word,meaning\na,b\n\n\n  \nc,\n",
         "invalid input: CSV row 3: invalid input: missing meaning/definition/trans column"},
        {"Word,meaning\napple,fruit\n",
         "invalid input: CSV row 2: invalid input: missing word/term/name column"},
        {"word,term,meaning\n,apple,fruit\n",
         "invalid input: CSV row 2: invalid input: missing word/term/name column"},
        {"meaning\nfruit\n",  // the word is looked up first
         "invalid input: CSV row 2: invalid input: missing word/term/name column"},
        {"word,meaning,definition\napple,,fruit\n",
         "invalid input: CSV row 2: invalid input: missing meaning/definition/trans column"},
        {"word,source,meaning\napple,x\n",
         "invalid input: CSV row 2: invalid input: missing meaning/definition/trans column"},
        {"\xef\xbb\xbfword,meaning\napple,fruit\n",  // a byte-order mark stays in the name
         "invalid input: CSV row 2: invalid input: missing word/term/name column"},
    };
    for (const auto& c : cases) {
        auto deck = read(c.text);
        ASSERT_FALSE(deck) << c.text;
        EXPECT_EQ(deck.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(deck.error().display(), c.display) << c.text;
    }
}

TEST(ImportCsv, ReadsAFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "words.csv";
    // The stream is a temporary and is destroyed at the end of this statement, so the text is on
    // file before the import reads it.
    std::ofstream(path) << "word,meaning\ncafé,a place for coffee\n";
    auto deck = import_csv_file(path);
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->cards.size(), 1u);
    EXPECT_EQ(deck->cards[0].word, "café");

    // A file that cannot be opened is an Io error, unlike the InvalidInput given for bad content.
    auto missing = import_csv_file(dir.path() / "missing.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace kestrune
