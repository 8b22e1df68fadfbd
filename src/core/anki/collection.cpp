// Reading an Anki collection: notetypes and decks (JSON in the col row of
// older schemas, tables of their own in newer ones), then notes, their
// cards and the cards' answers. The file is opened read-only and immutable,
// so nothing is ever written to it, not even a journal; the "unicase"
// collation its newer tables declare is registered as a case-insensitive
// comparison.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "anki/anki_import.hpp"
#include "anki/note_fields.hpp"
#include "html/html_text.hpp"
#include "importer/importer.hpp"

namespace kestrune::anki {

namespace {

namespace fs = std::filesystem;

// unique_ptr runs a deleter only for a non-null pointer, so the struct needs no null check.
// sqlite3_close_v2 may be called while statements are still open: SQLite then frees the connection
// once the last one is finalized.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// Finalizing here covers each early return of the readers below, so a failed row never leaves a
// statement open.
struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// SQLite hands over byte lengths, not terminated strings, so the loop stops at the shorter of the
// two. ASCII letters are lowered first and bytes from 0x80 up compare as they are. "Ab" and "aB"
// are equal; "ab" sorts before "ABC" because the common part ties and the shorter length decides.
int unicase_compare(void*, int a_len, const void* a, int b_len, const void* b) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    const int n = std::min(a_len, b_len);
    for (int i = 0; i < n; ++i) {
        int cx = x[i] < 0x80 ? std::tolower(x[i]) : x[i];
        int cy = y[i] < 0x80 ? std::tolower(y[i]) : y[i];
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    return a_len == b_len ? 0 : (a_len < b_len ? -1 : 1);
}

// "file:" URI of a path, every byte outside the unreserved set escaped.
std::string file_uri(const fs::path& path) {
    // The path is made absolute so that the URI does not depend on how a relative name would be
    // read after "file:".
    std::string absolute = fs::absolute(path).string();
    std::string out = "file:";
    for (unsigned char c : absolute) {
        // The slash stays because it separates directories. The others must be escaped: a bare '?'
        // would start the query, '#' a fragment and '%' an escape. A file "a b?.anki2" ends as
        // "a%20b%3F.anki2".
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    // immutable=1 makes SQLite skip locking and change detection, so this relies on nothing else
    // writing to the file while it is open.
    return out + "?mode=ro&immutable=1";
}

// Reads the connection's latest error, so call it right after the failing call, before another
// SQLite call replaces the message. A null db means that SQLite could not even allocate the
// connection.
Error damaged(sqlite3* db, std::string_view what) {
    return Error::invalid_input(fmt::format(
        "the Anki collection cannot be read ({}: {}); it may be damaged: export it from Anki "
        "again",
        what, db ? sqlite3_errmsg(db) : "out of memory"));
}

// The statement returned belongs to the caller and refers to db, which must stay open while it is
// stepped.
Result<Stmt> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return std::unexpected(damaged(db, "preparing a query"));
    return Stmt(stmt);
}

// Copies the text, because SQLite's pointer is good only until the next step or conversion of that
// column. The byte count is asked for after sqlite3_column_text, so that it measures the UTF-8
// form, and it keeps zero bytes inside the value. SQL NULL becomes an empty string.
std::string column_text(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

Result<bool> has_table(sqlite3* db, const char* name) {
    KESTRUNE_ASSIGN(auto s, prepare(db,
                                    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                    "name = ?1"));
    // SQLITE_STATIC means SQLite keeps the pointer without copying, so name has to live until the
    // statement is finalized at the end of this function.
    sqlite3_bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
    int rc = sqlite3_step(s.get());
    // A row means the table exists and DONE means it does not; any other code is a read failure
    // and must not pass for "no such table", or the wrong schema reader would be picked.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(damaged(db, "reading"));
    return rc == SQLITE_ROW;
}

// Both schema readers fill this same shape, so the rest of read_collection need not know which
// layout the file has. A notetype's fields and templates stand in their stored order: note values
// are matched to fields by position, and a card's ord is an index into templates.
struct Schema {
    std::map<std::int64_t, Notetype> notetypes;
    std::map<std::int64_t, std::string> decks;  // id → full path with "::"
};

// Older layout: one col row holds two JSON objects, each keyed by the id written as a string.
// Missing keys, wrong value types, ids that are not numbers and malformed JSON all throw, and the
// one handler below turns them into a single error.
Result<Schema> read_json_schema(sqlite3* db) {
    KESTRUNE_ASSIGN(auto s, prepare(db, "SELECT models, decks FROM col LIMIT 1"));
    if (sqlite3_step(s.get()) != SQLITE_ROW) return std::unexpected(damaged(db, "reading col"));
    Schema schema;
    try {
        auto models = nlohmann::json::parse(column_text(s.get(), 0));
        for (const auto& [id, model] : models.items()) {
            Notetype type;
            type.name = model.value("name", "");
            // Either sign makes the notetype cloze: type 1 here, or a question format with a cloze
            // filter in the template loop below.
            type.cloze = model.value("type", 0) == 1;
            // at() throws if the list is missing, whereas value() falls back to an empty name. A
            // notetype without a field list is therefore an error, and one with an unnamed field
            // is not.
            for (const auto& f : model.at("flds")) type.fields.push_back(f.value("name", ""));
            for (const auto& t : model.at("tmpls")) {
                type.templates.push_back(t.value("name", ""));
                if (t.value("qfmt", "").find("{{cloze:") != std::string::npos) type.cloze = true;
            }
            schema.notetypes[std::stoll(id)] = std::move(type);
        }
        auto decks = nlohmann::json::parse(column_text(s.get(), 1));
        for (const auto& [id, deck] : decks.items())
            schema.decks[std::stoll(id)] = deck.value("name", "");
    } catch (const std::exception& e) {
        return std::unexpected(Error::invalid_input(fmt::format(
            "the Anki collection's notetypes or decks cannot be read ({}); export it from Anki "
            "again",
            e.what())));
    }
    return schema;
}

// Newer layout: four queries, each in a scope of its own so that its statement is finalized before
// the next begins. The notetypes come first and the field and template rows are then appended to
// the entry with their ntid.
Result<Schema> read_table_schema(sqlite3* db) {
    Schema schema;
    {
        KESTRUNE_ASSIGN(auto s, prepare(db, "SELECT id, name FROM notetypes"));
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            schema.notetypes[sqlite3_column_int64(s.get(), 0)].name = column_text(s.get(), 1);
        // The loop ends on anything but a row, so the code has to be checked afterwards; without
        // this, a read error halfway would look like a shorter table.
        if (rc != SQLITE_DONE) return std::unexpected(damaged(db, "reading notetypes"));
    }
    {
        // The order by ord matters, since each name is pushed at the end and its position becomes
        // the index used for the note's values.
        KESTRUNE_ASSIGN(auto s, prepare(db, "SELECT ntid, name FROM fields ORDER BY ntid, ord"));
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            schema.notetypes[sqlite3_column_int64(s.get(), 0)].fields.push_back(
                column_text(s.get(), 1));
        if (rc != SQLITE_DONE) return std::unexpected(damaged(db, "reading fields"));
    }
    {
        // A cloze notetype asks for {{cloze:…}} in its question; the format
        // sits as plain bytes inside the template's config.
        KESTRUNE_ASSIGN(auto s,
                        prepare(db, "SELECT ntid, name, config FROM templates ORDER BY ntid, ord"));
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            auto& type = schema.notetypes[sqlite3_column_int64(s.get(), 0)];
            type.templates.push_back(column_text(s.get(), 1));
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(s.get(), 2));
            // A NULL or zero-length blob comes back as a null pointer, hence the empty literal.
            // The view points into SQLite's memory and is valid only until the next step, so it is
            // searched at once.
            std::string_view config(blob ? blob : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 2)));
            if (config.find("{{cloze:") != std::string_view::npos) type.cloze = true;
        }
        if (rc != SQLITE_DONE) return std::unexpected(damaged(db, "reading templates"));
    }
    {
        KESTRUNE_ASSIGN(auto s, prepare(db, "SELECT id, name FROM decks"));
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            std::string name = column_text(s.get(), 1);
            // Checked before the name is used anywhere, and the error gives the id because the
            // name itself could not be printed.
            if (!valid_utf8(name))
                return std::unexpected(Error::invalid_input(fmt::format(
                    "the name of the Anki deck with id {} is not valid UTF-8, so the collection "
                    "is damaged: rename that deck in Anki and export it again",
                    sqlite3_column_int64(s.get(), 0))));
            std::string full;
            // These tables separate deck levels with the byte 0x1F, while options and results use
            // "::". "Lang\x1fSpanish" becomes "Lang::Spanish".
            for (char c : name) {
                if (c == '\x1f')
                    full += "::";
                else
                    full += c;
            }
            schema.decks[sqlite3_column_int64(s.get(), 0)] = std::move(full);
        }
        if (rc != SQLITE_DONE) return std::unexpected(damaged(db, "reading decks"));
    }
    return schema;
}

// An empty list accepts every deck. Otherwise the name must equal a wanted path or continue it
// with "::" and at least one more character: with "Lang" wanted, "Lang::ES" passes, while
// "Language" does not, as the two characters after the prefix are "ua".
bool in_deck(const std::string& name, const std::vector<std::string>& wanted) {
    if (wanted.empty()) return true;
    for (const auto& w : wanted) {
        if (name == w) return true;
        if (name.size() > w.size() + 2 && name.starts_with(w) &&
            std::string_view(name).substr(w.size(), 2) == "::")
            return true;
    }
    return false;
}

// Most fields of a vocabulary collection are plain words: nothing in them
// that html_to_text would change, so the parser is spared.
bool plain_already(std::string_view v) {
    // An empty field counts as plain. A space at either end does not, and refusing it here also
    // guarantees that the last character is no space, which the look-ahead below needs.
    if (v.empty() || v.front() == ' ' || v.back() == ' ') return v.empty();
    for (std::size_t i = 0; i < v.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        // Markup, entities, brackets, braces, control bytes such as line breaks, and non-ASCII
        // text all go to the full conversion. A false answer costs only time, whereas a wrong true
        // would let unconverted text into a record.
        if (c == '<' || c == '&' || c == '[' || c == '{' || c < 0x20 || c >= 0x80) return false;
        // Reading v[i + 1] stays in range because the last character was shown above not to be a
        // space.
        if (c == ' ' && v[i + 1] == ' ') return false;
    }
    return true;
}

std::string field_text(std::string_view v) {
    return plain_already(v) ? std::string(v) : html_to_text(v);
}

// The one card that stands for a note: it supplies the record's deck, its suspended flag and,
// through its id, its review history. The other cards of the note contribute nothing.
struct ChosenCard {
    std::int64_t id = 0;
    std::int64_t deck = 0;
    std::int64_t ord = -1;
    bool template_match = false;
    bool suspended = false;
};

}  // namespace

// Works in a fixed order: open, schema version, notetypes and decks, checks of the caller's
// options, one card per note, records, then reviews. The options are checked before any note is
// read, so a misspelled name gives an error listing the choices instead of an empty import.
Result<AnkiImport> read_collection(const fs::path& path, const ReadOptions& options) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file_uri(path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                             nullptr);
    // Ownership is taken before the result is tested, because SQLite usually returns a handle even
    // when opening fails; it must be closed, and it holds the error message used on the next line.
    Db db(raw);
    if (rc != SQLITE_OK) return std::unexpected(damaged(raw, "opening"));
    // Must precede the first query: SQLite refuses statements that need a collation it does not
    // know.
    sqlite3_create_collation_v2(raw, "unicase", SQLITE_UTF8, nullptr, unicase_compare, nullptr);

    std::int64_t version = 0;
    {
        sqlite3_stmt* s = nullptr;
        // Prepared by hand instead of through prepare(), so that a missing col table can be told
        // apart from damage and reported as a different kind of file.
        if (sqlite3_prepare_v2(raw, "SELECT ver FROM col LIMIT 1", -1, &s, nullptr) != SQLITE_OK) {
            // The message is copied because SQLite owns the buffer and later calls may overwrite
            // it.
            std::string why = sqlite3_errmsg(raw);
            sqlite3_finalize(s);
            if (why.find("no such table") != std::string::npos)
                return std::unexpected(Error::invalid_input(
                    "the SQLite file is not an Anki collection (it has no col table); pass a "
                    "collection.anki2/.anki21 or a package exported from Anki"));
            return std::unexpected(damaged(raw, "reading its version"));
        }
        Stmt stmt(s);
        if (sqlite3_step(s) != SQLITE_ROW)
            return std::unexpected(damaged(raw, "reading its version"));
        version = sqlite3_column_int64(s, 0);
    }
    if (version < 11 || version > 18)
        return std::unexpected(Error::invalid_input(fmt::format(
            "the Anki collection has schema version {}, which this importer does not know (it "
            "reads 11 to 18); export it from a current Anki",
            version)));

    // The layout is chosen by whether the notetypes table exists, not by the version number read
    // above.
    KESTRUNE_ASSIGN(bool tables, has_table(raw, "notetypes"));
    Schema schema;
    if (tables) {
        KESTRUNE_ASSIGN(schema, read_table_schema(raw));
    } else {
        KESTRUNE_ASSIGN(schema, read_json_schema(raw));
    }

    for (const auto& wanted : options.decks) {
        // The wanted path must match a deck exactly; children are taken in later by in_deck.
        bool found = std::any_of(schema.decks.begin(), schema.decks.end(),
                                 [&](const auto& d) { return d.second == wanted; });
        if (!found) {
            std::vector<std::string> names;
            for (const auto& [id, name] : schema.decks) names.push_back(name);
            std::sort(names.begin(), names.end());
            return std::unexpected(Error::invalid_input(fmt::format(
                "the collection has no deck named '{}' (its decks: {}); pass a full deck path "
                "to --anki-deck",
                wanted, fmt::join(names, ", "))));
        }
    }
    FieldPlan plan;
    KESTRUNE_ASSIGN(plan, FieldPlan::make(options.fields));
    {
        // The pointers lead into schema.notetypes. They stay good because the map is not changed
        // after it was read.
        std::vector<const Notetype*> types;
        for (const auto& [id, type] : schema.notetypes) types.push_back(&type);
        KESTRUNE_TRY(plan.check_fields(types));
        if (options.template_name) {
            bool found = std::any_of(types.begin(), types.end(), [&](const Notetype* t) {
                return std::find(t->templates.begin(), t->templates.end(),
                                 *options.template_name) != t->templates.end();
            });
            if (!found) {
                std::vector<std::string> names;
                for (const auto* t : types)
                    for (const auto& name : t->templates)
                        if (std::find(names.begin(), names.end(), name) == names.end())
                            names.push_back(name);
                return std::unexpected(Error::invalid_input(fmt::format(
                    "no notetype of the collection has a card template named '{}' (templates "
                    "found: {}); pass one of them to --template",
                    *options.template_name, fmt::join(names, ", "))));
            }
        }
    }

    // Each note's card: of the named template, else the lowest template index.
    // The rows are taken in the table's own order and compared here, so
    // SQLite needs no sort (which would spill to temporary files of its own).
    std::unordered_map<std::int64_t, ChosenCard> chosen;
    {
        KESTRUNE_ASSIGN(auto s, prepare(raw,
                                        "SELECT c.id, c.nid, c.did, c.ord, c.queue, c.odid, "
                                        "n.mid FROM cards c JOIN notes n ON n.id = c.nid"));
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            ChosenCard card;
            card.id = sqlite3_column_int64(s.get(), 0);
            const std::int64_t nid = sqlite3_column_int64(s.get(), 1);
            const std::int64_t odid = sqlite3_column_int64(s.get(), 5);
            // A nonzero odid is the home deck of a card that sits in a filtered deck for now, and
            // it wins over did. The record thus lands in the deck the card belongs to.
            card.deck = odid != 0 ? odid : sqlite3_column_int64(s.get(), 2);
            card.ord = sqlite3_column_int64(s.get(), 3);
            card.suspended = sqlite3_column_int64(s.get(), 4) == -1;
            const std::int64_t mid = sqlite3_column_int64(s.get(), 6);
            if (options.template_name) {
                auto type = schema.notetypes.find(mid);
                // ord comes from the file, so it is checked against both ends of the list before
                // it serves as an index. A card with an ord outside the list simply does not
                // match.
                if (type != schema.notetypes.end() && card.ord >= 0 &&
                    static_cast<std::size_t>(card.ord) < type->second.templates.size() &&
                    type->second.templates[static_cast<std::size_t>(card.ord)] ==
                        *options.template_name)
                    card.template_match = true;
            }
            // emplace keeps the entry already there, so the first card of a note is held and each
            // later one has to beat it. A matching template beats a non-matching one; otherwise
            // the lower (ord, id) wins. With the second template named, ord 1 replaces ord 0; with
            // none named, ord 0 stays. A note without a card of the named template still keeps its
            // lowest one.
            auto [it, inserted] = chosen.emplace(nid, card);
            const ChosenCard& held = it->second;
            if (!inserted && (card.template_match != held.template_match
                                  ? card.template_match
                                  : std::pair(card.ord, card.id) < std::pair(held.ord, held.id)))
                it->second = card;
        }
        if (rc != SQLITE_DONE) return std::unexpected(damaged(raw, "reading cards"));
    }

    AnkiImport result;
    std::map<std::string, std::size_t> deck_index;
    // Where each chosen card's record went: (deck, position).
    std::unordered_map<std::int64_t, std::pair<std::size_t, std::size_t>> by_card;
    const std::string language = options.language.empty() ? default_language() : options.language;
    {
        KESTRUNE_ASSIGN(auto s, prepare(raw, "SELECT id, mid, tags, flds FROM notes ORDER BY id"));
        std::vector<std::string> values;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const std::int64_t nid = sqlite3_column_int64(s.get(), 0);
            auto card = chosen.find(nid);
            if (card == chosen.end()) continue;  // a note without cards has no deck
            auto deck = schema.decks.find(card->second.deck);
            std::string deck_name = deck != schema.decks.end() ? deck->second : "Default";
            // The deck test stands before the cloze and empty tests, so those counts cover only
            // notes in the wanted decks.
            if (!in_deck(deck_name, options.decks)) continue;
            auto type = schema.notetypes.find(sqlite3_column_int64(s.get(), 1));
            if (type == schema.notetypes.end())
                return std::unexpected(Error::invalid_input(
                    fmt::format("note {} uses a notetype the collection does not define; it may be "
                                "damaged: export it from Anki again",
                                nid)));
            if (type->second.cloze) {
                ++result.cloze;
                continue;
            }
            values.clear();
            std::string flds = column_text(s.get(), 3);
            std::size_t start = 0;
            // Fields are joined by 0x1F and the values must line up with the notetype's field
            // names, so empty ones are kept: "a\x1f" gives "a" and "", and an empty string gives
            // one empty value.
            while (true) {
                std::size_t sep = flds.find('\x1f', start);
                values.push_back(field_text(std::string_view(flds).substr(
                    start, sep == std::string::npos ? std::string::npos : sep - start)));
                if (sep == std::string::npos) break;
                start = sep + 1;
            }
            auto record = plan.build(type->second.fields, values);
            if (!record) {
                ++result.empty;
                continue;
            }
            record->language = language;
            std::string tags = column_text(s.get(), 2);
            // Runs of spaces and spaces at the ends yield no empty tags: " a b " gives "a" and
            // "b".
            for (std::size_t i = 0; i < tags.size();) {
                std::size_t end = tags.find(' ', i);
                if (end == std::string::npos) end = tags.size();
                if (end > i) record->tags.push_back(tags.substr(i, end - i));
                i = end + 1;
            }
            record->source = Source{"anki", std::nullopt};
            // The current size is offered as the new deck's index. It is stored only if the name
            // is new, and then the deck is pushed at exactly that position.
            auto [slot, added] = deck_index.emplace(deck_name, result.decks.size());
            if (added) result.decks.push_back(HistoryDeck{deck_name, {}});
            auto& cards = result.decks[slot->second].cards;
            // Taken before the push, while cards.size() is still the position the new card will
            // get. Positions are stored and not pointers, because the vectors may move as they
            // grow.
            by_card[card->second.id] = {slot->second, cards.size()};
            cards.push_back(HistoryCard{std::move(*record), {}, card->second.suspended});
            ++result.notes;
            if (card->second.suspended) ++result.suspended;
        }
        if (rc != SQLITE_DONE) return std::unexpected(damaged(raw, "reading notes"));
    }

    if (options.history && !by_card.empty()) {
        // Answers only: no manual or rescheduling entries, no cramming. In the
        // table's own (id) order, so each card's rows arrive oldest first.
        KESTRUNE_ASSIGN(auto s, prepare(raw,
                                        "SELECT id, cid, ease FROM revlog WHERE ease "
                                        "BETWEEN 1 AND 4 AND type NOT IN (4, 5) AND NOT "
                                        "(type = 3 AND factor = 0) ORDER BY id"));
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            auto at = by_card.find(sqlite3_column_int64(s.get(), 1));
            // Answers to a note's other cards and to cards of skipped notes end here.
            if (at == by_card.end()) continue;
            const std::int64_t ms = sqlite3_column_int64(s.get(), 0);
            // Whole seconds, as every stored moment; floor, also before 1970.
            std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
            // The query lets through only an ease of 1 to 4, so the cast never meets another
            // number.
            auto rating = static_cast<Rating::Value>(sqlite3_column_int64(s.get(), 2));
            result.decks[at->second.first].cards[at->second.second].reviews.push_back(
                {Instant{std::chrono::seconds{seconds}}, Rating(rating)});
        }
        if (rc != SQLITE_DONE) return std::unexpected(damaged(raw, "reading the review log"));
    }
    // Sorting has to come last, because by_card and deck_index hold positions in the unsorted
    // list.
    std::sort(result.decks.begin(), result.decks.end(),
              [](const HistoryDeck& a, const HistoryDeck& b) { return a.name < b.name; });
    return result;
}

}  // namespace kestrune::anki
