// Reading Anki files (packages, collections, headed text) into records with
// history, and storing them: the replay equals rating the same sequence.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "anki/anki_import.hpp"
#include "anki_fixture.hpp"
#include "history_import.hpp"
#include "replay.hpp"
#include "review_step.hpp"
#include "scheduler/scheduler.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

using namespace kestrune::testing;
namespace fs = std::filesystem;

// Review moments in these tests are written as offsets from this fixed second, so the gaps between
// answers can be read off directly and the results don't depend on when the test runs.
constexpr std::int64_t kT0 = 1'700'000'000;  // seconds
constexpr std::int64_t kDay = 86'400;

Instant at(std::int64_t seconds) {
    return Instant{std::chrono::seconds{seconds}};
}

const HistoryDeck* deck_named(const anki::AnkiImport& r, std::string_view name) {
    for (const auto& d : r.decks)
        if (d.name == name) return &d;
    return nullptr;
}

// The package of each form around the vocabulary collection.
fs::path make_package(const fs::path& dir, int version) {
    // The version picks both the collection's layout and the package's form: 18 and up gives the
    // compressed form, 15 to 17 the collection.anki21 form, and anything lower a bare
    // collection.anki2. The work files c.db and, for the newest form, dummy.db stay in dir beside
    // deck.apkg, so a caller that lists the directory must expect them.
    auto collection = vocabulary_collection(version);
    write_collection(collection, dir / "c.db");
    auto bytes = read_bytes(dir / "c.db");
    fs::path out = dir / "deck.apkg";
    if (version >= 18) {
        // The placeholder is a working collection with one note of its own. A reader that opened
        // collection.anki2 here would not fail but would return one note, which the callers' check
        // for four notes catches.
        AnkiCollection dummy;
        dummy.notetypes = {{1, "Basic", {"Front", "Back"}, {"Card 1"}}};
        dummy.decks = {{1, "Default"}};
        dummy.notes = {{1, 1, {"Please update to the latest Anki version", "x"}, ""}};
        dummy.cards = {{1, 1, 1, 0}};
        write_collection(dummy, dir / "dummy.db");
        // The "../escaped" member is there for the path check in ReadsNotesDecksAndKeptAnswers:
        // unpacked under its own name, it would land one level above the target directory.
        write_zip(out, {{"meta", std::string("\x08\x03", 2)},
                        {"collection.anki2", read_bytes(dir / "dummy.db")},
                        {"collection.anki21b", zstd_compress(bytes)},
                        {"../escaped", "x"},
                        {"media", zstd_compress("")}});
    } else if (version >= 15) {
        // Legacy 2: collection.anki21 beside an older collection.anki2.
        write_zip(out, {{"meta", std::string("\x08\x02", 2)},
                        {"collection.anki2", "not this one"},
                        {"collection.anki21", bytes}});
    } else {
        write_zip(out, {{"collection.anki2", bytes}, {"media", "{}"}, {"0", "sound"}});
    }
    return out;
}

// The parameter is the collection version handed to make_package, so the same expectations run
// against each package form.
class AnkiPackageTest : public ::testing::TestWithParam<int> {};

TEST_P(AnkiPackageTest, ReadsNotesDecksAndKeptAnswers) {
    TempDir dir;
    auto package = make_package(dir.path(), GetParam());
    // TMPDIR points into the test's own directory while the package is read, so an unpacked
    // collection left behind there is found by the loop below. It is unset again before the first
    // ASSERT, which would leave the function early and let the setting leak into later tests.
    setenv("TMPDIR", dir.path().c_str(), 1);
    auto r = anki::read_anki(package, {});
    unsetenv("TMPDIR");
    ASSERT_TRUE(r) << r.error().display();
    // The unpacked collection is gone, and no member name became a path.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("kestrune-anki-")) << e.path();
    // Joined to dir, the member name "../escaped" resolves to this path.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped"));

    // For version 18 the count also shows that the compressed member was read, since the
    // placeholder holds a single note.
    EXPECT_EQ(r->notes, 4u);
    EXPECT_EQ(r->empty, 1u);
    EXPECT_EQ(r->cloze, 1u);
    EXPECT_EQ(r->suspended, 1u);
    // This has to be an ASSERT: the lines below index both decks, and going on with fewer would
    // read past the end of the vector.
    ASSERT_EQ(r->decks.size(), 2u);
    EXPECT_EQ(r->decks[0].name, "French");
    EXPECT_EQ(r->decks[1].name, "Japanese::Vocab");

    const auto& vocab = r->decks[1].cards;
    ASSERT_EQ(vocab.size(), 2u);
    EXPECT_EQ(vocab[0].card.word, "猫");
    ASSERT_EQ(vocab[0].card.meanings.size(), 1u);
    EXPECT_EQ(vocab[0].card.meanings[0].definition, "cat & kitten; feline");
    ASSERT_EQ(vocab[0].card.pronunciations.size(), 1u);
    EXPECT_EQ(vocab[0].card.pronunciations[0].notation, "ねこ");
    EXPECT_EQ(vocab[0].card.tags, (std::vector<std::string>{"animal", "n5"}));
    // Manual, rescheduled and cramming rows are left out; the other
    // template's card is not this note's history.
    std::vector<std::pair<std::int64_t, int>> kept;
    // Each answer is reduced to a pair of seconds and rating number, so one comparison covers
    // count, order, moment and rating. The expected moments lie 1, 2 and 3 days apart, at days 0,
    // 1, 3 and 6.
    for (const auto& rv : vocab[0].reviews)
        kept.emplace_back(rv.reviewed_at.time_since_epoch().count(), int(rv.rating.value));
    EXPECT_EQ(kept, (std::vector<std::pair<std::int64_t, int>>{
                        {kT0, 3}, {kT0 + kDay, 1}, {kT0 + 3 * kDay, 3}, {kT0 + 6 * kDay, 3}}));
    // A card in a filtered deck belongs to its home deck.
    EXPECT_EQ(vocab[1].card.word, "犬");
    EXPECT_EQ(vocab[1].reviews.size(), 2u);
    // Together with the suspended count of 1 above, this pins the flag to one particular card, the
    // second in French.
    EXPECT_TRUE(r->decks[0].cards[1].suspended);
}

// One value for each branch of make_package: 11 takes the last, 15 the middle one and 18 the
// first.
INSTANTIATE_TEST_SUITE_P(LegacyAndLatest, AnkiPackageTest, ::testing::Values(11, 15, 18));

TEST(AnkiCollectionTest, DeckTemplateAndFieldChoices) {
    TempDir dir;
    // The collection is written without a package around it, so this covers the reader's path for
    // a bare database file.
    write_collection(vocabulary_collection(18), dir.path() / "collection.anki21");
    anki::ReadOptions options;
    options.decks = {"Japanese"};  // a parent includes its children
    options.template_name = "Recall";
    // The two fields are deliberately crossed. The default read gives 猫 as the word and ねこ as its
    // pronunciation; here the word must become ねこ and the meaning 猫. The lower-case "reading" also
    // shows that field names match whatever their case.
    options.fields = {{"word", "reading"}, {"meaning", "Expression"}};
    options.history = true;
    auto r = anki::read_anki(dir.path() / "collection.anki21", options);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->decks.size(), 1u);
    const auto& cards = r->decks[0].cards;
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].card.word, "ねこ");
    EXPECT_EQ(cards[0].card.meanings[0].definition, "猫");
    ASSERT_EQ(cards[0].reviews.size(), 1u);  // the Recall card's one answer
    // Day 7 is not among the four moments that the default read keeps for this note, so the
    // history must have followed the chosen template and not just the note.
    EXPECT_EQ(cards[0].reviews[0].reviewed_at, at(kT0 + 7 * kDay));

    // Resetting first drops the deck, template and field choices, so the second read differs from
    // a default one only in leaving out history. The cards still come, but with empty review
    // lists.
    options = {};
    options.history = false;
    r = anki::read_anki(dir.path() / "collection.anki21", options);
    ASSERT_TRUE(r);
    for (const auto& d : r->decks)
        for (const auto& c : d.cards) EXPECT_TRUE(c.reviews.empty());
}

// A collection compressed on its own is read by its content, whatever its
// name; the file, kept in WAL mode as Anki keeps it, is not touched: same
// bytes and time, and no journal, WAL or shared-memory file beside it.
TEST(AnkiCollectionTest, ReadsByContentAndLeavesTheInputAsItWas) {
    TempDir dir;
    write_collection(vocabulary_collection(18), dir.path() / "c.db");
    // This one is to be switched to WAL mode below, while c.db only serves as the source of the
    // compressed file.
    write_collection(vocabulary_collection(11), dir.path() / "wal.anki2");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path() / "wal.anki2").c_str(), &db), SQLITE_OK);
        // SQLite records WAL mode in the database file itself, so it outlasts this connection.
        // Closing the last connection folds the log back in and removes the side files, which
        // leaves a single file that still asks for WAL when it is opened again.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // The .txt name is misleading on purpose, as the content is a zstd-compressed database. The
    // stream is a temporary and is closed at the end of this statement, so the file is complete
    // before it is read.
    std::ofstream(dir.path() / "export.txt", std::ios::binary)
        << zstd_compress(read_bytes(dir.path() / "c.db"));
    // make_package writes its own c.db into the same directory, which is harmless here because
    // export.txt has already been made from the earlier one.
    auto package = make_package(dir.path(), 18);
    for (const auto& input : {dir.path() / "export.txt", dir.path() / "wal.anki2", package}) {
        const auto bytes = read_bytes(input);
        const auto time = fs::last_write_time(input);
        // The listing is taken anew for each input and only after all setup is done, so a
        // difference can come from nothing but the read in between.
        std::vector<fs::path> before(fs::directory_iterator(dir.path()), {});
        auto r = anki::read_anki(input, {});
        ASSERT_TRUE(r) << input << ": " << r.error().display();
        EXPECT_EQ(r->notes, 4u) << input;
        EXPECT_EQ(read_bytes(input), bytes) << input;
        EXPECT_EQ(fs::last_write_time(input), time) << input;
        std::vector<fs::path> after(fs::directory_iterator(dir.path()), {});
        // Directory iteration has no specified order, so both listings are sorted before they are
        // compared.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << input;
    }
}

TEST(AnkiCollectionTest, RefusesWhatItCannotRead) {
    TempDir dir;
    auto package = make_package(dir.path(), 18);
    // Returning the path lets a row of the table below create its input file in place. The stream
    // is closed before the return, so the bytes are on file when the reader opens it.
    auto write = [&](const std::string& name, const std::string& bytes) {
        auto p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };
    auto collection = vocabulary_collection(11);
    // Only the number changes; the notes, cards and decks stay those of version 11. The refusal
    // must therefore come from the schema version and not from missing content.
    collection.version = 99;
    write_collection(collection, dir.path() / "v99.anki2");
    write_collection(vocabulary_collection(18), dir.path() / "c18.db");
    const auto compressed = zstd_compress(read_bytes(dir.path() / "c18.db"));
    auto full = read_bytes(package);
    write_zip(dir.path() / "nocol.apkg", {{"media", "{}"}});
    // The meta member is the same as in the compressed form, but only collection.anki2 is present.
    // The reader must report the placeholder and not try to open it as the user's collection.
    write_zip(dir.path() / "dummy.apkg",
              {{"meta", std::string("\x08\x03", 2)}, {"collection.anki2", "x"}});
    // The member begins with the zstd magic number and goes on with plain text, so it is taken for
    // compressed data and the failure comes from decompression.
    write_zip(dir.path() / "badzstd.apkg", {{"meta", std::string("\x08\x03", 2)},
                                            {"collection.anki21b", "\x28\xb5\x2f\xfd garbage"}});
    struct Case {
        fs::path path;
        anki::ReadOptions options;
        std::string message;
    };
    // The same package is read without trouble under the default limit, so only the lowered
    // maximum can cause the refusal.
    anki::ReadOptions small;
    small.max_collection_bytes = 4096;
    // These three option sets each name something that the collection lacks. The expected messages
    // repeat the field or deck that was asked for, or list the templates that were found, so the
    // user can correct the request.
    anki::ReadOptions bad_field;
    bad_field.fields = {{"word", "Nope"}};
    anki::ReadOptions bad_deck;
    bad_deck.decks = {"Spanish"};
    anki::ReadOptions bad_template;
    bad_template.template_name = "Production";
    // Each message is only a fragment, matched anywhere in the displayed error. Literals holding a
    // zero byte are given an explicit length, or the string would stop there: the SQLite header is
    // 16 bytes with its closing zero. The damaged files are cut in half, which costs a zip its
    // central directory at the end and leaves a zstd frame unfinished.
    const std::vector<Case> cases = {
        {write("random.bin", std::string("\x01\x02\x00\x03", 4)), {}, "is not an Anki package"},
        {write("plain.txt", "cat\tdog\n"), {}, "import anki-tsv"},
        {dir.path() / "nocol.apkg", {}, "without an Anki collection"},
        {dir.path() / "dummy.apkg", {}, "placeholder collection"},
        {dir.path() / "badzstd.apkg", {}, "damaged (zstd"},
        {write("trunc.apkg", full.substr(0, full.size() / 2)), {}, "truncated"},
        {write("bad.anki2", std::string("SQLite format 3\0", 16) + std::string(2000, 'x')),
         {},
         "cannot be read"},
        {dir.path() / "v99.anki2", {}, "schema version 99"},
        {package, small, "larger than 4096 bytes"},
        {package, bad_field, "--field word=Nope"},
        {package, bad_deck, "no deck named 'Spanish'"},
        {package, bad_template, "(templates found: Recognition, Recall, Card 1, Cloze)"},
        {write("cut.anki21b", compressed.substr(0, compressed.size() / 2)), {}, "ends early"},
    };
    // Whatever fails, the unpacked collection is removed.
    const auto tmp = dir.path() / "tmp";
    // A directory of its own, since the inputs lie in dir itself; that way a plain emptiness check
    // is enough after each read. The inputs are all written before TMPDIR is redirected.
    fs::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    for (const auto& c : cases) {
        auto r = anki::read_anki(c.path, c.options);
        ASSERT_FALSE(r) << c.path;
        EXPECT_NE(r.error().display().find(c.message), std::string::npos)
            << c.path << ": " << r.error().display();
        EXPECT_TRUE(fs::is_empty(tmp)) << c.path;
    }
    unsetenv("TMPDIR");
}

TEST(AnkiTextTest, HeadedExports) {
    struct Case {
        std::string text;
        std::vector<std::string> words;  // "deck|word|meaning|tags"
    };
    // In the Comma row, doubled quotes stand for one quote and, with html on, the line break tag
    // turns into "; ". In the Pipe row, column numbers count from 1, so column 3 gives the tags
    // and column 4 the deck; with no field options the word is the first column, "chat", whatever
    // the header calls it. In the last row, column 1 names the notetype, so the fields start at
    // column 2 and "Basic, w, m" gives word w with meaning m.
    const std::vector<Case> cases = {
        {"#separator:tab\n#html:false\n#deck:Words\ncat\tfeline\ndog\tcanine\n",
         {"Words|cat|feline|", "Words|dog|canine|"}},
        {"#separator:Comma\n#html:true\n#deck:D\n#tags:x y\n\"a, \"\"b\"\"\",\"line<br>two\"\n",
         {"D|a, \"b\"|line; two|x y"}},
        {"#separator:Semicolon\n#deck:D\n\"multi\nline\";m\n", {"D|multi\nline|m|"}},
        {"#separator:Pipe\n#columns:Meaning|Expression|Tags\n#deck column:4\n#tags column:3\n"
         "chat|cat|pet|French::A\n",
         {"French::A|chat|cat|pet"}},
        {"#separator:tab\n#deck:D\n#notetype column:1\nCloze\t{{c1::x}}\tq\nBasic\tw\tm\n"
         "Basic\tonly\t\n",
         {"D|w|m|"}},
    };
    for (const auto& c : cases) {
        auto r = anki::read_headed_text(c.text, {});
        ASSERT_TRUE(r) << c.text << r.error().display();
        std::vector<std::string> got;
        // Decks and cards are flattened in the order returned, so the comparison also checks that
        // order. The text has no separate mark for a missing tag list: a card without tags simply
        // ends in "|".
        for (const auto& d : r->decks)
            for (const auto& card : d.cards) {
                std::string tags;
                for (const auto& t : card.card.tags) tags += (tags.empty() ? "" : " ") + t;
                got.push_back(d.name + "|" + card.card.word + "|" +
                              card.card.meanings[0].definition + "|" + tags);
            }
        EXPECT_EQ(got, c.words) << c.text;
    }
    // The last case is read again for its counters. Of its three rows only one became a card: the
    // cloze row counts under cloze, and the row with the word "only" and no meaning counts under
    // empty.
    auto cloze = anki::read_headed_text(cases[4].text, {});
    EXPECT_EQ(cloze->cloze, 1u);
    EXPECT_EQ(cloze->empty, 1u);
    // --field names a column of #columns.
    anki::ReadOptions options;
    // The Pipe row is "chat|cat" under the headers Meaning and Expression, so naming the columns
    // swaps the default result and the word becomes "cat".
    options.fields = {{"word", "Expression"}, {"meaning", "Meaning"}};
    auto named = anki::read_headed_text(cases[3].text, options);
    ASSERT_TRUE(named) << named.error().display();
    EXPECT_EQ(named->decks[0].cards[0].card.word, "cat");
    EXPECT_FALSE(anki::read_headed_text("#separator:tab\ncat\tdog\n", {}));  // no deck
    options = {};
    // The same text that was just refused for naming no deck is accepted once the caller says
    // there is a single target.
    options.single_target = true;
    EXPECT_TRUE(anki::read_headed_text("#separator:tab\ncat\tdog\n", options));
}

// --- storing with history ------------------------------------------------------

struct StoredCard {
    // Stability, difficulty, due, reps, lapses and state, joined by "|".
    std::string state_row;
    // One "rating@moment/elapsed days/scheduled days" entry for each answer, oldest first, joined
    // by ";".
    std::string log_rows;
};

// Card and row ids are left out of both strings, so two cards with equal histories compare equal.
// The "!" in the format lets SQLite print more than its usual 16 significant digits, so that very
// small differences in stability or difficulty show. The inner SELECT does the ordering, because
// group_concat takes the rows as they arrive.
StoredCard stored(Storage& s, std::int64_t card_id) {
    auto id = std::to_string(card_id);
    return {query_text(s,
                       "SELECT printf('%!.17g|%!.17g|%s|%d|%d|%s', stability, difficulty, "
                       "due, reps, lapses, state) FROM card_state WHERE card_id = " +
                           id),
            query_text(s,
                       "SELECT group_concat(rating || '@' || reviewed_at || '/' || "
                       "elapsed_days || '/' || scheduled_days, ';') FROM (SELECT * FROM "
                       "review_log WHERE card_id = " +
                           id + " ORDER BY reviewed_at, id)")};
}

// The word is the same each time, so importing two such decks under one name makes the second card
// a duplicate of the first. The merge and skip tests rely on this.
HistoryDeck one_card_deck(std::string name, std::vector<ImportedReview> reviews) {
    HistoryDeck deck{std::move(name), {}};
    deck.cards.push_back({word_card("cat"), std::move(reviews), false});
    return deck;
}

TEST(HistoryImportTest, ReplayEqualsRatingTheSameSequence) {
    TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage);
    // The sequence mixes gaps of a minute and ten minutes with gaps of days, and includes Again
    // both as the first answer and after a longer pause, so same-day steps and lapses are both
    // replayed.
    const std::vector<ImportedReview> reviews = {{at(kT0), Rating::Again},
                                                 {at(kT0 + 600), Rating::Good},
                                                 {at(kT0 + kDay + 5), Rating::Hard},
                                                 {at(kT0 + 9 * kDay), Rating::Again},
                                                 {at(kT0 + 9 * kDay + 60), Rating::Good},
                                                 {at(kT0 + 40 * kDay), Rating::Easy}};
    std::vector<HistoryDeck> decks = {one_card_deck("imported", reviews)};
    auto summary = import_history(*storage, decks, {}, DuplicateStrategy::Merge, true);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ((*summary)[0].reviews, reviews.size());

    // The same ratings through the rating step's own pieces, one at a time.
    auto [deck, none] = *storage->import_cards_into_new_deck(
        "rated", std::nullopt, {word_card("cat")}, DuplicateStrategy::Merge);
    auto card_id =
        query_int(*storage, "SELECT id FROM cards WHERE deck_id = " + std::to_string(deck.id));
    // State and last moment are fetched again on each pass, since every rating has to build on
    // what record_review stored for the one before. A default Scheduler fits because neither deck
    // was given its own retention.
    for (const auto& r : reviews) {
        auto state = storage->get_card_state(card_id);
        auto last = storage->last_reviewed_at(card_id);
        auto review = Scheduler().compute_review(**state, *last, r.rating, r.reviewed_at);
        ASSERT_TRUE(review);
        ASSERT_TRUE(storage->record_review(*review));
    }
    auto imported_id = query_int(*storage, "SELECT id FROM cards WHERE deck_id = " +
                                               std::to_string((*summary)[0].summary.deck_id));
    auto a = stored(*storage, imported_id), b = stored(*storage, card_id);
    EXPECT_EQ(a.state_row, b.state_row);
    EXPECT_EQ(a.log_rows, b.log_rows);
    // Equality alone would also hold if both sides were wrong in the same way. This pins the
    // result: six answers, and two lapses for the two Again ratings, the first answer included.
    EXPECT_NE(a.state_row.find("|6|2|review"), std::string::npos) << a.state_row;
}

// The rating step itself, in a deck with its own retention: the twin card is
// rated now, after its log was moved back by each gap, so the step sees the
// same whole days as the imported moments. Only the moments then differ.
TEST(HistoryImportTest, ReplayEqualsTheRatingStepInTheDecksOwnSettings) {
    TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage);
    auto deck = storage->insert_deck("own", std::nullopt);
    ASSERT_TRUE(deck);
    // The retention must be set before the import, because the replay runs during it.
    ASSERT_TRUE(storage->set_deck_retention(deck->id, 0.8));
    const std::vector<ImportedReview> reviews = {{at(kT0), Rating::Good},
                                                 {at(kT0 + 3 * kDay + 40), Rating::Again},
                                                 {at(kT0 + 3 * kDay + 700), Rating::Hard},
                                                 {at(kT0 + 11 * kDay + 5), Rating::Good},
                                                 {at(kT0 + 50 * kDay), Rating::Easy}};
    // The deck's name plays no part, as target.deck_id sends both cards into the existing deck.
    // Cat arrives with its history and dog with none, to be rated below.
    HistoryDeck imported{"ignored", {}};
    imported.cards.push_back({word_card("cat"), reviews, false});
    imported.cards.push_back({word_card("dog"), {}, false});
    HistoryImportTarget target;
    target.deck_id = deck->id;
    ASSERT_TRUE(
        import_history(*storage, std::span(&imported, 1), target, DuplicateStrategy::Merge, true));
    const auto cat = query_int(*storage, "SELECT id FROM cards WHERE word = 'cat'");
    const auto dog = query_int(*storage, "SELECT id FROM cards WHERE word = 'dog'");
    for (std::size_t i = 0; i < reviews.size(); ++i) {
        if (i > 0) {
            // All of dog's earlier rows move back by the same amount, so the distances between
            // them stay as they were and the latest one ends up a full gap before now. Before the
            // second rating, for instance, the shift is 3 days and 40 seconds, or 259240 seconds.
            const auto gap =
                std::to_string((reviews[i].reviewed_at - reviews[i - 1].reviewed_at).count());
            exec(*storage, "UPDATE review_log SET reviewed_at = datetime(reviewed_at, '-" + gap +
                               " seconds') WHERE card_id = " + std::to_string(dog));
        }
        // Set on every pass, so the step finds dog as the current card whatever the previous
        // rating left there.
        ASSERT_TRUE(storage->set_current_card_id(dog));
        auto step = rate_current_card(*storage, deck->id, reviews[i].rating, dog, false, now_utc());
        ASSERT_TRUE(step);
        // A step can succeed as a call and still refuse to rate, so both are checked; a refused
        // rating would leave dog's log one row short.
        ASSERT_EQ(step->refusal, RateStep::Refusal::None);
    }
    // The due moment is compared as seconds after the card's last answer, because the two cards
    // were answered at different times. The rounding removes the floating-point noise of
    // subtracting Julian days.
    auto state = [&](std::int64_t id) {
        return query_text(*storage,
                          "SELECT printf('%!.17g|%!.17g|%d|%d|%s|%d', stability, difficulty, "
                          "reps, lapses, state, round((julianday(due) - (SELECT "
                          "julianday(MAX(reviewed_at)) FROM review_log WHERE card_id = " +
                              std::to_string(id) +
                              ")) * 86400)) FROM card_state WHERE card_id = " + std::to_string(id));
    };
    auto log = [&](std::int64_t id) {
        return query_text(*storage,
                          "SELECT group_concat(rating || '/' || elapsed_days || '/' || "
                          "scheduled_days, ';') FROM (SELECT * FROM review_log WHERE card_id = " +
                              std::to_string(id) + " ORDER BY id)");
    };
    EXPECT_EQ(state(cat), state(dog));
    EXPECT_EQ(log(cat), log(dog));
    // The deck's own retention was used: the default gives other intervals.
    auto replayed_default = replay_log(Scheduler(), 0, reviews);
    ASSERT_TRUE(replayed_default);
    // Each log entry ends in "/scheduled days", so the text after the last slash is the final
    // interval. Without this check the test would pass even if the import and the rating step both
    // ignored the deck's retention.
    EXPECT_NE(log(cat).substr(log(cat).rfind('/') + 1),
              std::to_string(replayed_default->reviews.back().scheduled_days));
}

// A failure while storing leaves nothing behind: the deck written before it
// is rolled back with everything else.
TEST(HistoryImportTest, AFailureStoresNothing) {
    TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage);
    // The order matters: A, with a card and an answer, comes first so that there is something to
    // roll back. The second name contains the byte 0xff, which never occurs in valid UTF-8.
    std::vector<HistoryDeck> decks = {one_card_deck("A", {{at(kT0), Rating::Good}}),
                                      one_card_deck("B\xff", {})};
    auto r = import_history(*storage, decks, {}, DuplicateStrategy::Merge, true);
    ASSERT_FALSE(r);
    // Counts can't be negative, so a sum of zero means that all three tables are empty.
    EXPECT_EQ(query_int(*storage,
                        "SELECT (SELECT COUNT(*) FROM decks) + (SELECT COUNT(*) FROM cards) + "
                        "(SELECT COUNT(*) FROM review_log)"),
              0);
}

TEST(HistoryImportTest, MergeAddsMissingRowsAndTwiceChangesNothing) {
    TempDir dir;
    auto storage = Storage::open(dir.path() / "k.db");
    ASSERT_TRUE(storage);
    const ImportedReview r1{at(kT0), Rating::Good}, r2{at(kT0 + 2 * kDay), Rating::Again},
        r3{at(kT0 + 5 * kDay), Rating::Good};
    // The missing answer is the middle one. Merging it can't just append a row: the later answer
    // now follows a different state and a shorter gap, 3 days instead of 5, so its row and the
    // card's state have to be worked out again.
    std::vector<HistoryDeck> partial = {one_card_deck("A", {r1, r3})};
    std::vector<HistoryDeck> full = {one_card_deck("A", {r1, r2, r3})};
    std::vector<HistoryDeck> reference = {one_card_deck("B", {r1, r2, r3})};
    ASSERT_TRUE(import_history(*storage, partial, {}, DuplicateStrategy::Merge, true));
    auto merged = import_history(*storage, full, {}, DuplicateStrategy::Merge, true);
    ASSERT_TRUE(merged);
    EXPECT_EQ((*merged)[0].summary.merged, 1u);
    // Only the added answer is counted, not the two already in the log.
    EXPECT_EQ((*merged)[0].reviews, 1u);
    ASSERT_TRUE(import_history(*storage, reference, {}, DuplicateStrategy::Merge, true));
    // The word alone would be ambiguous, since both decks hold a card "cat", so the ids are found
    // through the deck names.
    auto a = query_int(*storage,
                       "SELECT c.id FROM cards c JOIN decks d ON d.id = c.deck_id "
                       "WHERE d.name = 'A'");
    auto b = query_int(*storage,
                       "SELECT c.id FROM cards c JOIN decks d ON d.id = c.deck_id "
                       "WHERE d.name = 'B'");
    EXPECT_EQ(stored(*storage, a).state_row, stored(*storage, b).state_row);
    EXPECT_EQ(stored(*storage, a).log_rows, stored(*storage, b).log_rows);

    // The ids are part of the dump, so rows that were deleted and stored again under new ids would
    // show as a change even if their contents were equal.
    const std::string dump_sql =
        "SELECT (SELECT group_concat(id || word || meanings || tags, ';') FROM cards) || "
        "(SELECT group_concat(card_id || stability || due || reps, ';') FROM card_state) || "
        "(SELECT group_concat(id || reviewed_at || elapsed_days, ';') FROM review_log) || "
        "(SELECT group_concat(id || name, ';') FROM decks)";
    auto before = query_text(*storage, dump_sql);
    auto again = import_history(*storage, full, {}, DuplicateStrategy::Merge, true);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].reviews, 0u);
    EXPECT_EQ(query_text(*storage, dump_sql), before);

    // Skip leaves the card and its log alone.
    std::vector<HistoryDeck> more = {one_card_deck("A", {{at(kT0 + 9 * kDay), Rating::Easy}})};
    auto skipped = import_history(*storage, more, {}, DuplicateStrategy::Skip, true);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(query_text(*storage, dump_sql), before);
}

}  // namespace
}  // namespace kestrune
