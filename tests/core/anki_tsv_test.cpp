/*
 * Checks the import of plain tab-separated Anki text, from a string and from a file. Each table
 * row pairs a text with the cards or the error message it must give, and the expected cards are
 * built by one helper that fills in what the importer adds by itself. The file test then covers
 * only reading from disk and a missing file.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "importer/importer.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

Result<ImportedDeck> read(std::string_view text) {
    return import_anki_tsv_str(text);
}

// Language, tag and source are the fixed values expected on each imported card. Without a phone
// the pronunciation list stays empty.
ImportCard card(std::string word, std::string meaning, std::optional<std::string> phone = {}) {
    ImportCard c{std::move(word),
                 "en",
                 {{"", std::move(meaning), std::nullopt}},
                 {},
                 {"anki"},
                 Source{"anki-tsv", std::nullopt}};
    if (phone) c.pronunciations.push_back({std::move(*phone), std::nullopt});
    return c;
}

TEST(ImportAnkiTsv, OneCardPerNonBlankLine) {
    struct Case {
        std::string_view text;
        std::vector<ImportCard> cards;
    };
    // Cells are trimmed, and cells after the third are ignored even when the third is blank. A
    // line with one filled cell and a tab still makes a card, while one of only tabs and spaces
    // counts as blank. HTML is kept as written.
    const Case cases[] = {
        {"apple\tfruit", {card("apple", "fruit")}},
        {" apple \t fruit \t /ˈæp.əl/ \textra\tmore\n", {card("apple", "fruit", "/ˈæp.əl/")}},
        {"apple\tfruit\t\n", {card("apple", "fruit")}},  // an empty third cell adds nothing
        {"apple\tfruit\t \t/x/", {card("apple", "fruit")}},
        {"\tfruit", {card("", "fruit")}},
        {"apple\t", {card("apple", "")}},
        {"<b>apple</b>\t<i>fruit</i>", {card("<b>apple</b>", "<i>fruit</i>")}},
        {"\n \t \r\n\t\t\na\tb\r\n\nc\td\n", {card("a", "b"), card("c", "d")}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto deck = read(c.text);
        ASSERT_TRUE(deck) << c.text;
        EXPECT_EQ(deck->cards, c.cards) << c.text;
    }
}

TEST(ImportAnkiTsv, ALineWithoutATabFails) {
    struct Case {
        std::string_view text;
        std::string_view display;
    };
    const Case cases[] = {
        {"#separator:tab\napple\tfruit\n",
         "invalid input: Anki TSV line 1 needs at least word and meaning columns"},
        {"\napple fruit\n",
         "invalid input: Anki TSV line 2 needs at least word and meaning columns"},
        {"a\tb\n\n  \nc\n",
         "invalid input: Anki TSV line 4 needs at least word and meaning columns"},
    };
    for (const auto& c : cases) {
        auto deck = read(c.text);
        ASSERT_FALSE(deck) << c.text;
        EXPECT_EQ(deck.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(deck.error().display(), c.display);
    }
}

TEST(ImportAnkiTsv, ReadsAFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "notes.txt";
    std::ofstream(path) << "apple\tfruit\n";
    auto deck = import_anki_tsv_file(path);
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->cards, (std::vector<ImportCard>{card("apple", "fruit")}));

    auto missing = import_anki_tsv_file(dir.path() / "none.txt");
    ASSERT_FALSE(missing);
    // A missing file has its own error kind, apart from the InvalidInput of a malformed line.
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace kestrune
