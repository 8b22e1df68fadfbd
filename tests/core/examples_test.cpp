// The sample word lists shipped for new users must import cleanly.
#include <string>

#include <gtest/gtest.h>

#include "importer/importer.hpp"

namespace kestrune {
namespace {

// The examples directory is reached two levels above the test data directory, whose path comes
// from the build as a macro.
const std::filesystem::path kExamples =
    std::filesystem::path(KESTRUNE_TEST_DATA) / ".." / ".." / "examples";

TEST(Examples, EveryFormatImportsTheSameThirtyWords) {
    using Reader = Result<ImportedDeck> (*)(const std::filesystem::path&);
    // The four readers share one signature, so a plain function pointer lets each file name sit
    // beside its importer.
    const std::pair<const char*, Reader> files[] = {
        {"words.csv", import_csv_file},
        {"words.jsonl", import_jsonl_file},
        {"words.qwerty.json", import_qwerty_file},
        {"words.anki.tsv", import_anki_tsv_file},
    };
    for (const auto& [file, reader] : files) {
        auto deck = reader(kExamples / file);
        ASSERT_TRUE(deck) << file << ": " << deck.error().display();
        // Must stop the test on failure, as front() and back() below are undefined on an empty
        // list.
        ASSERT_EQ(deck->cards.size(), 30u) << file;
        EXPECT_EQ(deck->cards.front().word, "apple") << file;
        EXPECT_EQ(deck->cards.back().word, "journey") << file;
        for (const ImportCard& card : deck->cards) {
            // Exactly one meaning per card, which also makes the index 0 below valid.
            ASSERT_EQ(card.meanings.size(), 1u) << file << ": " << card.word;
            EXPECT_FALSE(card.meanings[0].definition.empty()) << file << ": " << card.word;
        }
    }
}

}  // namespace
}  // namespace kestrune
