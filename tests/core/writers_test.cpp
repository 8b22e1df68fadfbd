// The writers against their readers: what is written reads back as the same
// content, within the limits each format states.
#include "importer/writers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

// Puts quotes, a comma and non-ASCII letters into the fields, which the writers must escape or
// pass through. The second meaning has no part of speech and no example. One US and one UK
// notation without audio make a list that the plain deck.v1 form can hold.
Card full_card() {
    Card c;
    c.id = 7;
    c.word = "naïve \"quoted\", word";
    c.language = "fr";
    c.meanings = {{"adj.", "innocent, unsuspecting", std::string("a naïve \"plan\"")},
                  {"", "second sense", std::nullopt}};
    c.pronunciations = {{"US naɪˈiːv", std::nullopt}, {"UK naɪˈiːv", std::nullopt}};
    c.tags = {"french loan", "adj"};
    c.source = Source{"mine", std::string("CC0")};
    return c;
}

// On an error, or on any number of cards but one, this returns an empty ImportCard, so the
// caller's comparison runs without reading a missing value.
ImportCard read_jsonl_line(const std::string& line) {
    auto deck = import_jsonl_str(line);
    EXPECT_TRUE(deck.has_value()) << (deck ? "" : deck.error().display());
    return deck && deck->cards.size() == 1 ? deck->cards.front() : ImportCard{};
}

TEST(DeckV1Writer, RoundTripsEverythingTheFormatCarries) {
    Card c = full_card();
    auto line = deck_v1_line(c);
    ASSERT_TRUE(line.has_value());
    // JSONL holds one record per line, so a line feed inside would cut the card in two.
    EXPECT_EQ(line->find('\n'), std::string::npos);
    EXPECT_EQ(read_jsonl_line(*line), import_card_of(c));

    // No source, no pronunciations, no meanings, empty language.
    Card bare;
    // The outer spaces must come back: a blank word is refused, but a word with spaces around it
    // is not trimmed.
    bare.word = "  spaced  ";
    EXPECT_EQ(read_jsonl_line(*deck_v1_line(bare)), import_card_of(bare));
}

TEST(DeckV1Writer, KeepsEveryPronunciationInOrder) {
    Card c = full_card();
    // The lists repeat a label, put UK before US, add an audio URL and have a label followed only
    // by spaces. Whole lists are compared, so the order, the URL and the trailing spaces must all
    // return.
    const std::vector<std::vector<Pronunciation>> lists = {
        {{"/plain/", std::nullopt},
         {"UK first", std::nullopt},
         {"US with audio", std::string("https://a/b.mp3")},
         {"US second", std::nullopt},
         {"UK later", std::nullopt}},
        {{"UK only", std::nullopt}, {"US after", std::nullopt}},
        {{"US  ", std::nullopt}, {"ˈæp.əl", std::nullopt}},
    };
    for (const auto& list : lists) {
        c.pronunciations = list;
        auto line = deck_v1_line(c);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(read_jsonl_line(*line).pronunciations, list) << *line;
    }
    // A card the plain form holds is written without the extra key.
    EXPECT_EQ(deck_v1_line(full_card())->find("other_pronunciations"), std::string::npos);
}

TEST(DeckV1Writer, RefusesBlankWord) {
    Card c = full_card();
    c.word = " ";
    EXPECT_FALSE(deck_v1_line(c).has_value());
}

TEST(CsvWriter, RoundTripsFirstMeaningAndUpToFourNotations) {
    Card c = full_card();
    // The CSV form keeps the first four notations and no audio, so "e" and the URL of "b" are
    // lost. Of the meanings only the first is written.
    c.pronunciations = {{"a", std::nullopt},
                        {"b", std::string("url")},
                        {"c", std::nullopt},
                        {"d", std::nullopt},
                        {"e", std::nullopt}};
    // The line feed is written as a space, so "multi\nline" reads back as "multi line".
    c.meanings.front().definition = "multi\nline";
    Card plain;
    plain.word = "apple";
    plain.language = "en";
    plain.meanings = {{"", "a fruit", std::nullopt}};
    // The second card has no pronunciations, tags or source. In the same file as the full one, it
    // shows that what it lacks reads back as absent and not as empty entries.
    const std::vector<Card> cards = {c, plain};
    auto text = cards_csv(cards);
    ASSERT_TRUE(text.has_value());
    auto deck = import_csv_str(*text);
    ASSERT_TRUE(deck.has_value()) << deck.error().display();
    ASSERT_EQ(deck->cards.size(), 2u);

    // Starts from the full record and replaces just what the format loses, so word, language, tags
    // and source are still compared exactly.
    ImportCard expected = import_card_of(c);
    expected.meanings = {{"adj.", "multi line", std::string("a naïve \"plan\"")}};
    expected.pronunciations = {
        {"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", std::nullopt}};
    EXPECT_EQ(deck->cards[0], expected);
    // No source reads back as the reader's default source.
    ImportCard plain_back = import_card_of(plain);
    plain_back.source = Source{"csv", std::nullopt};
    EXPECT_EQ(deck->cards[1], plain_back);
}

TEST(CsvWriter, RefusesCardsTheReaderWouldRefuse) {
    Card no_meaning;
    no_meaning.id = 3;
    no_meaning.word = "lonely";
    std::vector<Card> cards = {no_meaning};
    auto text = cards_csv(cards);
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(text.error().text().find("card 3 (lonely) has no meaning"), std::string::npos);

    // A definition of spaces alone counts as no meaning, even with a part of speech beside it.
    cards[0].meanings = {{"n.", "  ", std::nullopt}};
    EXPECT_FALSE(cards_csv(cards).has_value());
}

TEST(ReviewLogCsv, OneRowPerReview) {
    std::vector<ReviewLogEntry> entries = {{4, "a,b", "2024-01-02 03:04:05", 3, 1, 5},
                                           {5, "x", "2024-01-03 00:00:00", 1, 0, 1}};
    // The word is quoted even when it needs no quotes, as "x" shows, while the time and the
    // numbers are not. Ratings are written by name: 3 is good, 1 is again.
    EXPECT_EQ(review_log_csv(entries),
              "card_id,word,reviewed_at,rating,elapsed_days,scheduled_days\n"
              "4,\"a,b\",2024-01-02 03:04:05,good,1,5\n"
              "5,\"x\",2024-01-03 00:00:00,again,0,1\n");
}

TEST(CardDocument, ReadsBackExactly) {
    Card c = full_card();
    // Order and audio URLs survive in the document, unlike in deck.v1.
    c.pronunciations = {{"UK first", std::nullopt},
                        {"US second", std::nullopt},
                        {"/plain/", std::string("https://a/b.mp3")}};
    // An empty tag has to survive too, not be dropped.
    c.tags.push_back("");
    const ImportCard content = import_card_of(c);
    const std::string text = card_document(content);
    EXPECT_NE(text.find("\n  \"word\": "), std::string::npos);  // pretty-printed
    auto back = read_card_document(text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, content);
}

TEST(CardDocument, FaultsCarryTheirPosition) {
    struct Case {
        std::string text;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"{\n  \"word\": \"a\",\n  \"tags\": [1]\n}", "line 3"},
        {"{\n  \"word\": \"a\",\n", "line 3"},
        {"{\"language\": \"en\"}", "missing field `word`"},
        {"{\"word\": \"a\", \"other_pronunciations\": [{\"audio_url\": null}]}",
         "missing field `notation`"},
        {"{\"word\": \"  \"}", "deck.v1 card word is empty"},
        {"{\"word\": \"a\"} x", "trailing"},
    };
    for (const auto& c : cases) {
        auto r = read_card_document(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_NE(r.error().text().find(c.fault), std::string::npos)
            << c.text << " -> " << r.error().text();
    }
}

TEST(WriteFileAtomically, ReplacesWholeOrLeavesNothing) {
    testing::TempDir dir;
    auto path = dir.path() / "out.txt";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before it is replaced.
    std::ofstream(path) << "old";
    ASSERT_TRUE(write_file_atomically(path, "new text"));
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "new text");
    // One entry means that no temporary file stays behind next to the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // Missing parent directories are not created; the write fails with an Io error.
    auto missing = write_file_atomically(dir.path() / "no" / "such" / "dir.txt", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace kestrune
