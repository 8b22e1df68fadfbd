// Several devices in one process, each with its own database and its own copy
// of the shared folder; a simulated syncing tool copies journals between the
// copies late, twice, or cut off mid-line. Whatever the order, once every
// device has read every journal all databases must hold the same decks,
// cards, logs and states, and those states must be what rating the merged
// log one by one through the rating step gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "learning_policy.hpp"
#include "scheduler/scheduler.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"
#include "sync/journal.hpp"
#include "sync/sync.hpp"
#include "testing/db.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Instant kBase = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 8h;

// The rating step with the moment given instead of read from the clock: the
// deck's scheduler on the stored state and last review, then the recorded
// review, as a rating does.
void rate_at(Storage& storage, std::int64_t card_id, Rating rating, Instant at) {
    auto card = storage.get_card_by_id(card_id);
    ASSERT_TRUE(card && *card);
    auto policy = learning_policy(storage, (*card)->deck_id);
    ASSERT_TRUE(policy.has_value());
    auto state = storage.get_card_state(card_id);
    auto last = storage.last_reviewed_at(card_id);
    ASSERT_TRUE(state && *state && last);
    auto review = policy->scheduler().compute_review(**state, *last, rating, at);
    ASSERT_TRUE(review.has_value()) << review.error().display();
    ASSERT_TRUE(storage.record_review(*review).has_value());
}

std::string rows(Storage& storage, const std::string& sql) {
    auto stmt = storage.connection().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    std::string out;
    while (stmt && *stmt->step()) {
        auto text = stmt->text(0);
        out += text ? *text : std::to_string(stmt->integer(0).value_or(-1));
        out += '\n';
    }
    return out;
}

// Everything the learner sees, by identity rather than by local ids: decks
// with their settings, cards with their holds, logs and states.
std::string card_dump(Storage& storage);
std::string dump(Storage& storage) {
    return rows(storage,
                "SELECT name || '|' || COALESCE(description, '-') FROM decks ORDER BY name") +
           rows(storage,
                "SELECT d.name || '|' || substr(s.key, length('deck.' || d.id || '.') + 1) || "
                "'|' || s.value FROM settings s JOIN decks d ON s.key LIKE 'deck.' || d.id || "
                "'.%' ORDER BY 1") +
           rows(storage,
                "SELECT d.name || '|' || c.word || '|' || h.suspended || '|' || "
                "COALESCE(h.buried_until, '-') FROM card_hold h JOIN cards c ON c.id = h.card_id "
                "JOIN decks d ON d.id = c.deck_id ORDER BY 1") +
           card_dump(storage);
}
std::string card_dump(Storage& storage) {
    return rows(storage,
                "SELECT d.name || '|' || c.word || '|' || c.language || '|' || c.meanings || '|' "
                "|| c.pronunciations || '|' || c.tags || '|' || c.created_at FROM cards c "
                "JOIN decks d ON d.id = c.deck_id ORDER BY d.name, c.word") +
           rows(storage,
                "SELECT d.name || '|' || c.word || '|' || l.reviewed_at || '|' || l.rating || '|' "
                "|| l.elapsed_days || '|' || l.scheduled_days FROM review_log l JOIN cards c ON "
                "c.id = l.card_id JOIN decks d ON d.id = c.deck_id "
                "ORDER BY d.name, c.word, l.reviewed_at, l.rating") +
           rows(storage,
                "SELECT d.name || '|' || c.word || '|' || printf('%!.17g', s.stability) || '|' || "
                "printf('%!.17g', s.difficulty) || '|' || s.due || '|' || s.reps || '|' || "
                "s.lapses || '|' || s.state FROM card_state s JOIN cards c ON c.id = s.card_id "
                "JOIN decks d ON d.id = c.deck_id ORDER BY d.name, c.word");
}

struct Device {
    fs::path folder;  // this device's copy of the shared folder
    std::optional<Storage> storage;
    std::string id;
    std::chrono::seconds skew{0};
};

class SyncTest : public ::testing::Test {
protected:
    Device& add_device(std::chrono::seconds skew = 0s) {
        auto& d = devices.emplace_back(std::make_unique<Device>());
        const auto n = std::to_string(++made);
        d->folder = tmp.path() / ("folder" + n);
        fs::create_directories(d->folder);
        auto s = Storage::open(tmp.path() / ("device" + n + ".db"));
        EXPECT_TRUE(s.has_value());
        d->storage.emplace(std::move(*s));
        d->skew = skew;
        return *d;
    }

    // Imports the same list on a device, made at one fixed moment.
    std::int64_t import_words(Device& d, const std::string& deck, int count) {
        std::vector<ImportCard> cards;
        for (int i = 0; i < count; ++i)
            cards.push_back(testing::word_card("w" + std::to_string(i)));
        auto made =
            d.storage->import_cards_into_new_deck(deck, std::nullopt, cards, DuplicateStrategy{});
        EXPECT_TRUE(made.has_value());
        testing::exec(*d.storage,
                      "UPDATE cards SET created_at = '2026-03-01 07:00:00'; "
                      "UPDATE card_state SET due = '2026-03-01 07:00:00'");
        return made->first.id;
    }

    sync::SyncReport sync(Device& d, Instant now) {
        auto r = sync::sync_folder(*d.storage, d.folder, now + d.skew);
        EXPECT_TRUE(r.has_value()) << r.error().display();
        if (!r) return {};
        d.id = r->device;
        return *r;
    }

    // The syncing tool: a copy of `from`'s journal in `to`'s folder.
    static void copy_journal(const Device& from, const Device& to, std::string bytes) {
        fs::create_directories(to.folder / from.id);
        std::ofstream(to.folder / from.id / "journal.jsonl", std::ios::binary | std::ios::trunc)
            << bytes;
    }
    static std::string journal_of(const Device& d) {
        std::ifstream in(d.folder / d.id / "journal.jsonl", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void copy_all() {
        for (auto& from : devices)
            for (auto& to : devices)
                if (from != to && !from->id.empty()) copy_journal(*from, *to, journal_of(*from));
    }
    void settle(Instant now) {
        for (int round = 0; round < 2; ++round) {
            for (auto& d : devices) {
                auto r = sync(*d, now);
                EXPECT_TRUE(r.skipped.empty()) << r.skipped.front().reason;
            }
            copy_all();
        }
        for (auto& d : devices) sync(*d, now);
    }

    static std::string word_of(Device& d, std::int64_t id) {
        auto word = rows(*d.storage, "SELECT word FROM cards WHERE id = " + std::to_string(id));
        return word.substr(0, word.size() - 1);
    }

    std::int64_t card_id(Device& d, const std::string& word) {
        return testing::query_int(
            *d.storage, "SELECT COALESCE(MIN(id), 0) FROM cards WHERE word = '" + word + "'");
    }

    testing::TempDir tmp;
    int made = 0;
    std::vector<std::unique_ptr<Device>> devices;
};

TEST_F(SyncTest, ReviewsFromAnotherDeviceGiveTheStateTheRatingStepGives) {
    auto& a = add_device();
    auto& b = add_device();
    import_words(a, "verbs", 3);
    // Alternate devices on one card, each rating on top of the merged log.
    const Rating ratings[] = {Rating::Good, Rating::Again, Rating::Hard, Rating::Easy,
                              Rating::Good};
    Instant t = kBase;
    for (int i = 0; i < 5; ++i) {
        Device& d = i % 2 ? b : a;
        sync(d, t);
        copy_all();
        sync(d, t);
        if (card_id(d, "w1") == 0) sync(d, t);
        rate_at(*d.storage, card_id(d, "w1"), ratings[i], t + std::chrono::hours(30 * i));
        sync(d, t);
        copy_all();
        t += std::chrono::hours(30);
    }
    settle(t);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
    EXPECT_EQ(testing::query_int(*a.storage,
                                 "SELECT reps FROM card_state s JOIN cards c ON "
                                 "c.id = s.card_id WHERE c.word = 'w1'"),
              5);
    // The same five ratings made on one device alone.
    auto& alone = add_device();
    import_words(alone, "verbs", 3);
    for (int i = 0; i < 5; ++i)
        rate_at(*alone.storage, card_id(alone, "w1"), ratings[i],
                kBase + std::chrono::hours(60 * i));
    EXPECT_EQ(dump(*alone.storage), dump(*a.storage));
}

TEST_F(SyncTest, UndoOnOneDeviceRemovesExactlyThatReviewEverywhere) {
    auto& a = add_device();
    auto& b = add_device();
    const auto deck = import_words(a, "verbs", 2);
    import_words(b, "verbs", 2);
    rate_at(*a.storage, card_id(a, "w0"), Rating::Good, kBase);
    rate_at(*b.storage, card_id(b, "w0"), Rating::Again, kBase + 1h);
    settle(kBase + 2h);
    EXPECT_EQ(testing::query_int(*a.storage, "SELECT COUNT(*) FROM review_log"), 2);
    // a takes back the later rating, which came from b.
    auto undone = a.storage->undo_last_review(deck);
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(undone->outcome, UndoneReview::Outcome::Undone);
    settle(kBase + 3h);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
    EXPECT_EQ(rows(*b.storage, "SELECT rating FROM review_log"), "3\n");
    // Syncing again changes nothing and sends nothing.
    const auto before = dump(*b.storage);
    EXPECT_EQ(sync(b, kBase + 4h).sent, 0);
    EXPECT_EQ(dump(*b.storage), before);
}

TEST_F(SyncTest, DeletionWinsOverAnEditMadeBeforeItWasSeenAndReviewsDoNotRevive) {
    auto& a = add_device();
    auto& b = add_device();
    import_words(a, "verbs", 2);
    settle(kBase);
    ASSERT_EQ(card_id(b, "w0") != 0, true);
    // a deletes w0; b, not knowing, edits and rates it later by the clock.
    ASSERT_TRUE(a.storage->delete_card(card_id(a, "w0")).has_value());
    auto edit = testing::word_card("w0", "edited");
    ASSERT_TRUE(b.storage->update_card_content(card_id(b, "w0"), edit).has_value());
    rate_at(*b.storage, card_id(b, "w0"), Rating::Good, kBase + 5h);
    sync(a, kBase + 1h);
    sync(b, kBase + 6h);
    settle(kBase + 7h);
    EXPECT_EQ(card_id(a, "w0"), 0);
    EXPECT_EQ(card_id(b, "w0"), 0);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
    // Added again after the deletion was seen: a new card, without the old reviews.
    const auto deck = testing::query_int(*b.storage, "SELECT id FROM decks");
    ASSERT_TRUE(b.storage->add_card(deck, testing::word_card("w0", "again")).has_value());
    settle(kBase + 8h);
    EXPECT_NE(card_id(a, "w0"), 0);
    EXPECT_EQ(testing::query_int(*a.storage, "SELECT COUNT(*) FROM review_log"), 0);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
}

TEST_F(SyncTest, TheSameListImportedTwiceIsOneSetOfCards) {
    auto& a = add_device();
    auto& b = add_device();
    import_words(a, "verbs", 3);
    import_words(b, "verbs", 3);
    testing::exec(*b.storage,
                  "UPDATE cards SET created_at = '2026-03-01 09:00:00'; "
                  "UPDATE card_state SET due = '2026-03-01 09:00:00'");
    rate_at(*a.storage, card_id(a, "w2"), Rating::Good, kBase);
    settle(kBase + 1h);
    EXPECT_EQ(testing::query_int(*b.storage, "SELECT COUNT(*) FROM cards"), 3);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
}

TEST_F(SyncTest, DeckRenameCarriesCardsAndReviews) {
    auto& a = add_device();
    auto& b = add_device();
    const auto deck = import_words(a, "verbs", 2);
    rate_at(*a.storage, card_id(a, "w1"), Rating::Hard, kBase);
    settle(kBase + 1h);
    ASSERT_TRUE(a.storage->update_deck_name(deck, "Verbs 1").has_value());
    settle(kBase + 2h);
    EXPECT_EQ(rows(*b.storage, "SELECT name FROM decks"), "Verbs 1\n");
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
}

// Deck settings, descriptions, empty decks, holds and a word's new spelling:
// each made on one device reaches the other, and a changed retention
// reschedules the deck's cards alike on both.
TEST_F(SyncTest, DeckSettingsHoldsEmptyDecksAndRenamedWordsTravel) {
    auto& a = add_device();
    auto& b = add_device();
    const auto verbs = import_words(a, "verbs", 3);
    rate_at(*a.storage, card_id(a, "w0"), Rating::Good, kBase);
    rate_at(*a.storage, card_id(a, "w0"), Rating::Hard, kBase + 30h);
    ASSERT_TRUE(a.storage->insert_deck("later", std::string("for the summer")).has_value());
    settle(kBase + 31h);
    EXPECT_EQ(rows(*b.storage,
                   "SELECT name || ':' || COALESCE(description, '-') FROM decks "
                   "ORDER BY name"),
              "later:for the summer\nverbs:-\n");

    const auto due_before = rows(*b.storage, "SELECT due FROM card_state ORDER BY card_id");
    ASSERT_TRUE(a.storage->set_deck_retention(verbs, 0.8).has_value());
    const auto b_verbs =
        testing::query_int(*b.storage, "SELECT id FROM decks WHERE name = 'verbs'");
    std::vector<std::int64_t> w1{card_id(b, "w1")}, w2{card_id(b, "w2")};
    ASSERT_TRUE(b.storage->suspend_cards(w1, true, kBase + 32h).has_value());
    ASSERT_TRUE(b.storage->bury_cards(w2, true, kBase + 32h).has_value());
    ASSERT_TRUE(
        a.storage->update_card_content(card_id(a, "w0"), testing::word_card("w0x")).has_value());
    settle(kBase + 33h);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
    EXPECT_EQ(testing::query_int(*b.storage,
                                 "SELECT COUNT(*) FROM review_log l JOIN cards c ON "
                                 "c.id = l.card_id WHERE c.word = 'w0x'"),
              2);
    EXPECT_NE(rows(*b.storage, "SELECT due FROM card_state ORDER BY card_id"), due_before);
    EXPECT_EQ(rows(*a.storage,
                   "SELECT c.word || ':' || h.suspended || ':' || "
                   "(h.buried_until IS NOT NULL) FROM card_hold h JOIN cards c ON "
                   "c.id = h.card_id ORDER BY c.word"),
              "w1:1:0\nw2:0:1\n");
    EXPECT_EQ(b.storage->get_deck_settings(b_verbs)->retention, 0.8f);

    // Taken back, and the empty deck deleted: gone on the other side too.
    ASSERT_TRUE(b.storage->suspend_cards(w1, false, kBase + 34h).has_value());
    ASSERT_TRUE(a.storage->set_deck_parameters(verbs, std::nullopt).has_value());
    const auto later = testing::query_int(*a.storage, "SELECT id FROM decks WHERE name = 'later'");
    ASSERT_TRUE(a.storage->delete_deck(later).has_value());
    settle(kBase + 35h);
    EXPECT_EQ(rows(*b.storage, "SELECT name FROM decks"), "verbs\n");
    EXPECT_EQ(testing::query_int(*a.storage, "SELECT COUNT(*) FROM card_hold WHERE suspended = 1"),
              0);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
}

// A deck deleted on one device while another adds a card to it: the deck
// stays, holding only that card, on both.
TEST_F(SyncTest, DeckDeletedWhileAnotherAddsToItKeepsOnlyTheNewCard) {
    auto& a = add_device();
    auto& b = add_device();
    const auto verbs = import_words(a, "verbs", 2);
    settle(kBase);
    ASSERT_TRUE(a.storage->delete_deck(verbs).has_value());
    const auto b_verbs = testing::query_int(*b.storage, "SELECT id FROM decks");
    ASSERT_TRUE(b.storage->add_card(b_verbs, testing::word_card("fresh")).has_value());
    sync(a, kBase + 1h);
    sync(b, kBase + 2h);
    settle(kBase + 3h);
    EXPECT_EQ(rows(*a.storage,
                   "SELECT d.name || ':' || c.word FROM cards c JOIN decks d ON "
                   "d.id = c.deck_id"),
              "verbs:fresh\n");
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
    // Once that card goes too, so does the deck, though the device deleting
    // it has a clock hours behind the one that made it.
    b.skew = -5h;
    ASSERT_TRUE(b.storage->delete_card(card_id(b, "fresh")).has_value());
    settle(kBase + 4h);
    EXPECT_EQ(rows(*a.storage, "SELECT name FROM decks"), "");
    EXPECT_EQ(rows(*b.storage, "SELECT name FROM decks"), "");
    ASSERT_TRUE(a.storage->insert_deck("later", std::nullopt).has_value());
    settle(kBase + 5h);
    ASSERT_EQ(rows(*b.storage, "SELECT name FROM decks"), "later\n");
    ASSERT_TRUE(
        b.storage->delete_deck(testing::query_int(*b.storage, "SELECT id FROM decks")).has_value());
    settle(kBase + 6h);
    EXPECT_EQ(rows(*a.storage, "SELECT name FROM decks"), "");
    EXPECT_EQ(rows(*b.storage, "SELECT name FROM decks"), "");
}

// Two ratings of one card in the same second on two devices are two
// reviews, replayed in (device, sequence) order everywhere.
TEST_F(SyncTest, SameSecondReviewsOrderByDeviceThenSequence) {
    auto& a = add_device();
    auto& b = add_device();
    import_words(a, "verbs", 1);
    settle(kBase);
    rate_at(*a.storage, card_id(a, "w0"), Rating::Again, kBase + 1h);
    rate_at(*b.storage, card_id(b, "w0"), Rating::Easy, kBase + 1h);
    settle(kBase + 2h);
    EXPECT_EQ(dump(*a.storage), dump(*b.storage));
    // The same two ratings on one device, the lower device id's first.
    auto& alone = add_device();
    import_words(alone, "verbs", 1);
    const bool a_first = a.id < b.id;
    rate_at(*alone.storage, card_id(alone, "w0"), a_first ? Rating::Again : Rating::Easy,
            kBase + 1h);
    rate_at(*alone.storage, card_id(alone, "w0"), a_first ? Rating::Easy : Rating::Again,
            kBase + 1h);
    EXPECT_EQ(card_dump(*alone.storage), card_dump(*a.storage));
}

// A journal with a corrupt line, a line claiming another device, a line dated
// days ahead and a torn last line, beside files that are not journals: the
// sound lines are applied, the bad ones listed, the torn one read once whole.
TEST_F(SyncTest, HostileJournalsAreSkippedAndReportedTornLinesWait) {
    auto& a = add_device();
    auto& b = add_device();
    import_words(a, "verbs", 2);
    rate_at(*a.storage, card_id(a, "w0"), Rating::Good, kBase);
    rate_at(*a.storage, card_id(a, "w0"), Rating::Again, kBase + 24h);
    const Instant now = kBase + 48h;
    sync(a, now);
    // b has a rating of its own, which must survive.
    import_words(b, "nouns", 1);
    rate_at(*b.storage, card_id(b, "w0"), Rating::Easy, kBase + 1h);
    std::vector<std::string> lines;
    {
        std::istringstream in(journal_of(a));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 6u);  // header, the deck, two cards, two reviews
    auto replace = [](std::string line, const std::string& from, const std::string& to) {
        auto at = line.find(from);
        EXPECT_NE(at, std::string::npos) << line;
        return line.replace(at, from.size(), to);
    };
    const std::string other(32, 'e');
    std::string hostile = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + "{\"device\":\n" +
                          replace(lines[3], "\"device\":\"" + a.id, "\"device\":\"" + other) +
                          "\n" +
                          replace(lines[4], "\"time\":\"2026-03-03", "\"time\":\"2026-03-09") +
                          "\n" + lines[5].substr(0, 20);
    copy_journal(a, b, hostile);
    std::ofstream(b.folder / "notes.txt") << "shopping list\n";
    fs::create_directories(b.folder / other);
    std::ofstream(b.folder / other / "journal.jsonl") << "name,meaning\nrun,to move\n";
    fs::create_directories(b.folder / std::string(32, 'f'));
    std::ofstream(b.folder / std::string(32, 'f') / "journal.jsonl") << lines[0] << "\n";

    auto report = sync(b, now);
    std::vector<std::string> skipped;
    for (const auto& s : report.skipped)
        skipped.push_back(s.file.substr(0, 6) + ":" + std::to_string(s.line));
    const std::string dir = a.id.substr(0, 6);
    // (In folder order, and a's random id may sort anywhere among the others.)
    std::vector<std::string> want{dir + ":4", dir + ":5", dir + ":6",
                                  "eeeeee:0", "ffffff:0", "notes.:0"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(skipped, want);
    EXPECT_EQ(report.received, 2);  // the deck verbs and its card w0
    EXPECT_EQ(testing::query_int(*b.storage, "SELECT COUNT(*) FROM review_log"), 1);
    // The torn line, once whole, is read; the bad lines are not reported again.
    copy_journal(a, b, hostile.substr(0, hostile.size() - 20) + lines[5] + "\n");
    report = sync(b, now);
    EXPECT_EQ(report.received, 1);
    EXPECT_EQ(report.skipped.size(), 3u);  // only the files that are not journals
    EXPECT_EQ(rows(*b.storage, "SELECT rating FROM review_log ORDER BY reviewed_at"), "4\n1\n");
    // Nothing of b's own was lost: a gets it.
    copy_all();
    sync(a, now);
    EXPECT_EQ(rows(*a.storage,
                   "SELECT rating FROM review_log l JOIN cards c ON c.id = l.card_id "
                   "JOIN decks d ON d.id = c.deck_id WHERE d.name = 'nouns'"),
              "4\n");
}

// Lines that are not changes, each refused with a reason rather than applied.
TEST(JournalLine, RefusesWhatIsNotAChange) {
    const std::string head = R"({"id":"x-1","device":"0123456789abcdef0123456789abcdef","seq":1,)"
                             R"("time":"2026-03-01 08:00:00",)";
    const char* bad[] = {
        R"("op":"review","deck":"d","word":"","gen":0,"reviewed_at":"2026-03-01 08:00:00","rating":3})",
        R"("op":"review","deck":"d","word":"w","gen":0,"reviewed_at":"2026-03-01 08:00:00","rating":5})",
        R"("op":"review","deck":"d","word":"w","gen":-1,"reviewed_at":"2026-03-01 08:00:00","rating":3})",
        R"("op":"review","deck":"d","word":"w","gen":0,"reviewed_at":"yesterday","rating":3})",
        R"("op":"card_hold","deck":"d","word":"w","gen":0,"suspended":1,"buried_until":null})",
        R"("op":"card_hold","deck":"d","word":"w","gen":0,"suspended":false,"buried_until":"soon"})",
        R"("op":"deck_config","deck":"d","key":"retention"})",
        R"("op":"deck_create","deck":"","gen":0})",
        R"("op":"deck_delete","deck":"d"})",
        R"("op":"deck_rename","deck":"d","new_name":""})",
        R"("op":"card","deck":"d","word":"w","gen":0})",
        R"("op":"merge","deck":"d"})",
    };
    for (const char* rest : bad) {
        auto change = sync::decode_change(head + rest);
        EXPECT_FALSE(change.has_value()) << rest;
        if (!change) EXPECT_FALSE(change.error().text().empty()) << rest;
    }
    EXPECT_TRUE(sync::decode_change(head + R"("op":"deck_config","deck":"d","key":"retention",)"
                                           R"("value":null})")
                    .has_value());
}

// A journal read a window at a time gives the same whole lines as one read,
// a line longer than the window included, and leaves the torn tail.
TEST(JournalRead, WindowsGiveEveryWholeLineAndLeaveTheTornTail) {
    testing::TempDir tmp;
    const auto file = tmp.path() / "journal.jsonl";
    std::ofstream(file, std::ios::binary) << "a\nbbbbbbbbbb\ncc\n\ndd";
    for (std::int64_t window : {1, 3, 4, 100}) {
        SCOPED_TRACE(window);
        std::vector<std::string> lines;
        std::int64_t at = 0;
        sync::JournalRead read;
        do {
            auto r = sync::read_new_lines(file, at, window);
            ASSERT_TRUE(r.has_value());
            read = *r;
            lines.insert(lines.end(), read.lines.begin(), read.lines.end());
            at = read.end;
        } while (read.more);
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "bbbbbbbbbb", "cc", ""}));
        EXPECT_EQ(at, 17);
        EXPECT_TRUE(read.torn);
    }
}

// Random changes on three to four devices with skewed clocks, random syncs,
// and a transport that delivers journals late, twice or torn.
TEST_F(SyncTest, RandomScenariosConverge) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        devices.clear();
        std::mt19937 rng(seed);
        const int n = 3 + static_cast<int>(seed % 2);
        for (int i = 0; i < n; ++i)
            add_device(std::chrono::hours(static_cast<int>(rng() % 7)) - 3h);
        for (auto& d : devices) import_words(*d, "verbs", 6);
        std::map<std::string, std::vector<std::string>> history;  // journal snapshots
        int next_word = 100;
        // Every rating made and taken back, as "word|moment|rating"; words
        // that were ever deleted or renamed, whose reviews may go with them.
        std::multiset<std::string> made;
        std::set<std::string> undone, touched;
        const std::string log_sql =
            "SELECT c.word || '|' || l.reviewed_at || '|' || l.rating FROM review_log l "
            "JOIN cards c ON c.id = l.card_id ORDER BY 1";
        for (int step = 0; step < 220; ++step) {
            const int di = static_cast<int>(rng() % n);
            Device& d = *devices[di];
            // Unique moments: seconds differ by device, minutes by step.
            const Instant at = kBase + std::chrono::minutes(37 * step) + std::chrono::seconds(di);
            const auto ids = rows(*d.storage, "SELECT id FROM cards ORDER BY id");
            std::vector<std::int64_t> cards;
            std::istringstream in(ids);
            for (std::string line; std::getline(in, line);) cards.push_back(std::stoll(line));
            const auto deck =
                testing::query_int(*d.storage, "SELECT COALESCE(MIN(id), 0) FROM decks");
            const unsigned op = rng() % 24;
            const auto some_card = [&] { return cards[rng() % cards.size()]; };
            if (op < 8 && !cards.empty()) {
                const auto id = some_card();
                const auto rating = static_cast<Rating::Value>(1 + rng() % 4);
                rate_at(*d.storage, id, rating, at + d.skew);
                made.insert(word_of(d, id) + "|" + format_utc(at + d.skew) + "|" +
                            std::to_string(int(rating)));
            } else if (op < 9 && deck) {
                const auto before = rows(*d.storage, log_sql);
                ASSERT_TRUE(d.storage->undo_last_review(deck).has_value());
                const auto after = rows(*d.storage, log_sql);
                std::istringstream b(before);
                for (std::string line; std::getline(b, line);)
                    if (after.find(line + "\n") == std::string::npos) undone.insert(line);
            } else if (op < 10 && !cards.empty()) {
                auto card = d.storage->get_card_by_id(some_card());
                ASSERT_TRUE(card && *card);
                // Now and then a new spelling of the word.
                const bool respell = rng() % 3 == 0;
                const auto word = respell ? "r" + std::to_string(step) : (*card)->word;
                if (respell) touched.insert((*card)->word), touched.insert(word);
                ASSERT_TRUE(
                    d.storage
                        ->update_card_content(
                            (*card)->id, testing::word_card(word, "edit " + std::to_string(step)))
                        .has_value());
            } else if (op < 11 && cards.size() > 2) {
                const auto id = some_card();
                touched.insert(word_of(d, id));
                ASSERT_TRUE(d.storage->delete_card(id).has_value());
            } else if (op < 12 && !cards.empty()) {
                std::vector<std::int64_t> ids{some_card()};
                const bool on = rng() % 2 == 0;
                if (rng() % 2)
                    ASSERT_TRUE(d.storage->suspend_cards(ids, on, at + d.skew).has_value());
                else
                    ASSERT_TRUE(d.storage->bury_cards(ids, on, at + d.skew).has_value());
            } else if (op < 13 && deck) {
                const double retention[] = {0.8, 0.85, 0.9};
                ASSERT_TRUE(d.storage->set_deck_retention(deck, retention[rng() % 3]).has_value());
            } else if (op < 14) {
                // An empty deck made, or one deleted.
                const auto extra = testing::query_int(
                    *d.storage, "SELECT COALESCE(MAX(id), 0) FROM decks WHERE name LIKE 'extra%'");
                if (extra && rng() % 2)
                    ASSERT_TRUE(d.storage->delete_deck(extra).has_value());
                else
                    ASSERT_TRUE(
                        d.storage
                            ->insert_deck("extra" + std::to_string(step),
                                          std::string("made at step ") + std::to_string(step))
                            .has_value());
            } else if (op < 15 && deck) {
                auto added = d.storage->add_card(
                    deck, testing::word_card("n" + std::to_string(next_word++)));
                ASSERT_TRUE(added.has_value());
                if (added->written)
                    testing::exec(*d.storage,
                                  "UPDATE cards SET created_at = '2026-03-01 07:00:00' "
                                  "WHERE id = " +
                                      std::to_string(added->written->id) +
                                      "; UPDATE card_state SET due = '2026-03-01 07:00:00' "
                                      "WHERE card_id = " +
                                      std::to_string(added->written->id));
            } else if (op < 20) {
                sync(d, at);
                history[d.id].push_back(journal_of(d));
            } else {
                // The syncing tool delivers some journal, maybe an old or torn copy.
                Device& to = *devices[rng() % n];
                Device& from = *devices[rng() % n];
                if (&to == &from || from.id.empty() || history[from.id].empty()) continue;
                const auto& snaps = history[from.id];
                std::string bytes = snaps[rng() % snaps.size()];
                if (rng() % 4 == 0 && bytes.size() > 10)
                    bytes.resize(bytes.size() - 1 - rng() % 10);
                copy_journal(from, to, bytes);
            }
        }
        settle(kBase + std::chrono::hours(200));
        const auto first = dump(*devices[0]->storage);
        for (int i = 1; i < n; ++i) EXPECT_EQ(dump(*devices[i]->storage), first) << "device " << i;
        // Idempotent: syncing again sends, receives and changes nothing.
        for (auto& d : devices) {
            auto again = sync(*d, kBase + std::chrono::hours(201));
            EXPECT_EQ(again.sent, 0);
            EXPECT_EQ(again.received, 0);
            EXPECT_EQ(dump(*d->storage), first);
        }
        // Nothing doubled or invented, every undo honoured, and nothing lost
        // of a word that was never deleted or respelled.
        std::multiset<std::string> merged;
        {
            std::istringstream in(rows(*devices[0]->storage, log_sql));
            for (std::string line; std::getline(in, line);) merged.insert(line);
        }
        // (Moments are unique, so a rating is its moment and value even
        // after its word was respelled.)
        const auto moment = [](const std::string& r) { return r.substr(r.find('|')); };
        std::multiset<std::string> made_moments, merged_moments;
        std::set<std::string> undone_moments;
        for (const auto& r : made) made_moments.insert(moment(r));
        for (const auto& r : merged) merged_moments.insert(moment(r));
        for (const auto& r : undone) undone_moments.insert(moment(r));
        for (const auto& r : merged) {
            // (Two devices respelling one card each to a word of its own make
            // two cards, each with the card's reviews.)
            if (!touched.contains(r.substr(0, r.find('|'))))
                EXPECT_EQ(merged_moments.count(moment(r)), 1u) << r;
            EXPECT_EQ(made_moments.count(moment(r)), 1u) << r;
            // (An undo made before a respelling elsewhere was seen names the
            // old spelling and does not reach the review under the new one.)
            if (!touched.contains(r.substr(0, r.find('|'))))
                EXPECT_FALSE(undone_moments.contains(moment(r))) << r;
        }
        for (const auto& r : made) {
            const auto word = r.substr(0, r.find('|'));
            if (undone.contains(r) || touched.contains(word)) continue;
            EXPECT_EQ(merged.count(r), 1u) << r;
        }

        // The merged log rated one review at a time on a fresh device.
        auto& oracle = add_device();
        import_words(oracle, "verbs", 0);
        auto& s0 = *devices[0]->storage;
        auto cards = rows(s0, "SELECT c.word FROM cards c ORDER BY c.word");
        std::istringstream cin(cards);
        const auto deck = testing::query_int(*oracle.storage, "SELECT id FROM decks");
        const auto verbs = testing::query_int(s0, "SELECT id FROM decks WHERE name = 'verbs'");
        auto retention = s0.get_deck_settings(verbs);
        ASSERT_TRUE(retention.has_value());
        if (retention->retention)
            ASSERT_TRUE(
                oracle.storage->set_deck_retention(deck, *retention->retention).has_value());
        for (std::string word; std::getline(cin, word);) {
            auto card = s0.get_card_by_id(card_id(*devices[0], word));
            ASSERT_TRUE(card && *card);
            ImportCard content{(*card)->word,           (*card)->language, (*card)->meanings,
                               (*card)->pronunciations, (*card)->tags,     (*card)->source};
            auto added = oracle.storage->add_card(deck, content);
            ASSERT_TRUE(added && added->written);
            testing::exec(*oracle.storage,
                          "UPDATE cards SET created_at = '" + (*card)->created_at +
                              "' WHERE id = " + std::to_string(added->written->id) +
                              "; UPDATE card_state SET due = '" + (*card)->created_at +
                              "' WHERE card_id = " + std::to_string(added->written->id));
            auto log = s0.review_log_for_card((*card)->id);
            ASSERT_TRUE(log.has_value());
            std::sort(log->begin(), log->end(),
                      [](auto& x, auto& y) { return x.reviewed_at < y.reviewed_at; });
            for (const auto& r : *log)
                rate_at(*oracle.storage, added->written->id, static_cast<Rating::Value>(r.rating),
                        *parse_utc(r.reviewed_at));
        }
        EXPECT_EQ(card_dump(*oracle.storage), card_dump(s0));
        EXPECT_GT(testing::query_int(s0, "SELECT COUNT(*) FROM review_log"), 10);
    }
}

}  // namespace
}  // namespace kestrune
