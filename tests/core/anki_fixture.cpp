/*
 * Builds Anki test data: SQLite collections in an older or a newer table layout, plus the zstd and
 * zip wrapping for packages. vocabulary_collection describes sample notes, cards and reviews in
 * memory, and write_collection turns such a description into a database file, choosing the layout
 * by its version. The SQL all goes through run, which reports failures as exceptions by way of
 * must.
 */
#include "anki_fixture.hpp"

#include <sqlite3.h>
#include <zip.h>
#include <zstd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace kestrune::testing {

namespace {

// SQLite passes lengths in bytes and does not promise a terminating zero, so both strings are
// built from pointer and length. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which UTF-8 bytes can be when char is signed.
int unicase(void*, int a_len, const void* a, int b_len, const void* b) {
    std::string x(static_cast<const char*>(a), a_len), y(static_cast<const char*>(b), b_len);
    for (auto& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (auto& ch : y) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return x.compare(y);
}

// Three codes count as success: OK from open and prepare, DONE from a step that finished, ROW from
// a step that produced a row. The message is read from the connection, so call this before
// anything else uses db.
void must(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Runs one statement with a single step. Integers are bound before texts, whatever order the
// arguments or columns have, so SQL with both must number its integers first: with two ints and
// one text, the text is ?3.
void run(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts = {},
         const std::vector<std::int64_t>& ints = {}) {
    sqlite3_stmt* s = nullptr;
    must(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db);
    int i = 1;
    for (auto v : ints) sqlite3_bind_int64(s, i++, v);
    // With length -1 a text ends at its first zero byte. SQLITE_TRANSIENT makes SQLite take its
    // own copy.
    for (const auto& t : texts) sqlite3_bind_text(s, i++, t.c_str(), -1, SQLITE_TRANSIENT);
    must(sqlite3_step(s), db);
    sqlite3_finalize(s);
}

// Empty entries keep their separator, so {"a", ""} becomes "a" plus one separator and the field
// count survives.
std::string joined(const std::vector<std::string>& v, char sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

}  // namespace

void write_collection(const AnkiCollection& c, const std::filesystem::path& path) {
    // The tables are created without IF NOT EXISTS, so a file left from an earlier call would make
    // them fail.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    must(sqlite3_open(path.c_str(), &db), db);
    // Must come before the CREATE TABLE statements that name unicase. A collation belongs to the
    // connection and is not stored in the file, so a reader that compares these names has to
    // register its own.
    sqlite3_create_collation_v2(db, "unicase", SQLITE_UTF8, nullptr, unicase, nullptr);
    run(db, "BEGIN");
    run(db,
        "CREATE TABLE col (id integer primary key, crt integer, mod integer, scm integer, ver "
        "integer, dty integer, usn integer, ls integer, conf text, models text, decks text, "
        "dconf text, tags text)");
    run(db,
        "CREATE TABLE notes (id integer primary key, guid text, mid integer, mod integer, usn "
        "integer, tags text, flds text, sfld integer, csum integer, flags integer, data text)");
    run(db,
        "CREATE TABLE cards (id integer primary key, nid integer, did integer, ord integer, mod "
        "integer, usn integer, type integer, queue integer, due integer, ivl integer, factor "
        "integer, reps integer, lapses integer, left integer, odue integer, odid integer, flags "
        "integer, data text)");
    run(db,
        "CREATE TABLE revlog (id integer primary key, cid integer, usn integer, ease integer, "
        "ivl integer, lastIvl integer, factor integer, time integer, type integer)");
    // Start as objects, not null, so that from version 15 on, where they stay empty, col stores
    // "{}" and not "null".
    nlohmann::json models = nlohmann::json::object(), decks = nlohmann::json::object();
    // From version 15 note types, fields, templates and decks get tables of their own; before that
    // they are JSON inside the single col row.
    if (c.version >= 15) {
        run(db,
            "CREATE TABLE notetypes (id integer primary key, name text not null COLLATE unicase, "
            "mtime_secs integer, usn integer, config blob)");
        run(db,
            "CREATE TABLE fields (ntid integer, ord integer, name text COLLATE unicase, config "
            "blob, primary key (ntid, ord))");
        run(db,
            "CREATE TABLE templates (ntid integer, ord integer, name text COLLATE unicase, "
            "mtime_secs integer, usn integer, config blob, primary key (ntid, ord))");
        run(db,
            "CREATE TABLE decks (id integer primary key, name text COLLATE unicase, mtime_secs "
            "integer, usn integer, common blob, kind blob)");
        for (const auto& t : c.notetypes) {
            run(db, "INSERT INTO notetypes VALUES (?1, ?2, 0, 0, x'')", {t.name}, {t.id});
            for (std::size_t i = 0; i < t.fields.size(); ++i)
                run(db, "INSERT INTO fields VALUES (?1, ?2, ?3, x'')", {t.fields[i]},
                    {t.id, static_cast<std::int64_t>(i)});
            // run binds only integers and text, hence the CAST to store the config as a blob. In
            // this layout the cloze flag shows only in that config.
            for (std::size_t i = 0; i < t.templates.size(); ++i)
                run(db, "INSERT INTO templates VALUES (?1, ?2, ?3, 0, 0, CAST(?4 AS BLOB))",
                    {t.templates[i], t.cloze ? "\x0a\x0c{{cloze:Text}}" : "\x0a\x08{{Front}}"},
                    {t.id, static_cast<std::int64_t>(i)});
        }
        for (const auto& [id, name] : c.decks) {
            std::string sep = name;
            // This layout separates deck levels with the byte 0x1f: "Japanese::Vocab" is stored as
            // "Japanese", 0x1f, "Vocab". The loop ends because a replacement never adds a colon.
            // The JSON layout keeps "::".
            for (std::size_t at; (at = sep.find("::")) != std::string::npos;)
                sep.replace(at, 2, "\x1f");
            run(db, "INSERT INTO decks VALUES (?1, ?2, 0, 0, x'', x'')", {sep}, {id});
        }
    } else {
        for (const auto& t : c.notetypes) {
            nlohmann::json flds = nlohmann::json::array(), tmpls = nlohmann::json::array();
            for (std::size_t i = 0; i < t.fields.size(); ++i)
                flds.push_back({{"name", t.fields[i]}, {"ord", i}});
            for (std::size_t i = 0; i < t.templates.size(); ++i)
                tmpls.push_back({{"name", t.templates[i]}, {"ord", i}});
            // JSON object keys are strings, so the numeric id is converted; type 1 marks a cloze
            // note type.
            models[std::to_string(t.id)] = {{"name", t.name},
                                            {"type", t.cloze ? 1 : 0},
                                            {"sortf", 0},
                                            {"flds", flds},
                                            {"tmpls", tmpls}};
        }
        for (const auto& [id, name] : c.decks)
            decks[std::to_string(id)] = {{"name", name}, {"id", id}};
    }
    run(db, "INSERT INTO col VALUES (1, 0, 0, 0, ?1, 0, 0, 0, '{}', ?2, ?3, '{}', '{}')",
        {models.dump(), decks.dump()}, {c.version});
    // Fields share one column, split by 0x1f. The ids take ?1 and ?2, so tags and fields are ?3
    // and ?4 although mod and usn stand between them.
    for (const auto& n : c.notes)
        run(db, "INSERT INTO notes VALUES (?1, 'g', ?2, 0, 0, ?3, ?4, '', 0, 0, '')",
            {n.tags, joined(n.fields, '\x1f')}, {n.id, n.mid});
    // Only the ids, ord, queue and odid vary; every card gets type 2, interval 1, factor 2500 and
    // one repetition.
    for (const auto& k : c.cards)
        run(db,
            "INSERT INTO cards VALUES (?1, ?2, ?3, ?4, 0, 0, 2, ?5, 0, 1, 2500, 1, 0, 0, 0, ?6, "
            "0, '{}')",
            {}, {k.id, k.nid, k.did, k.ord, k.queue, k.odid});
    for (const auto& r : c.revlog)
        run(db, "INSERT INTO revlog VALUES (?1, ?2, 0, ?3, 1, 0, ?4, 1000, ?5)", {},
            {r.id, r.cid, r.ease, r.factor, r.type});
    run(db, "COMMIT");
    sqlite3_close(db);
}

std::string zstd_compress(const std::string& bytes) {
    // ZSTD_compressBound gives the worst-case size, so the buffer always suffices; the string is
    // then cut to the bytes written.
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members) {
    std::filesystem::remove(path);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    // libzip reads the buffers when it closes the archive.
    std::vector<std::string> keep;
    // Without this, growing the vector would move the strings, and short ones hold their bytes
    // inside the object, so pointers already given to libzip would dangle.
    keep.reserve(members.size());
    for (const auto& [name, bytes] : members) {
        keep.push_back(bytes);
        // The final 0 tells libzip not to free the buffer, which keep owns.
        zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
        if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0)
            throw std::runtime_error("zip_file_add");
    }
    // The archive is written here, so write errors surface only now; keep must still be alive.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

// The content is the same for every version, so both layouts can be tested against the same
// expectations.
AnkiCollection vocabulary_collection(int version) {
    AnkiCollection c;
    c.version = version;
    c.notetypes = {{1, "Vocab", {"Expression", "Meaning", "Reading"}, {"Recognition", "Recall"}},
                   {2, "Basic", {"Front", "Back"}, {"Card 1"}},
                   {3, "Cloze", {"Text", "Back Extra"}, {"Cloze"}, true}};
    c.decks = {
        {1, "Default"}, {10, "Japanese::Vocab"}, {11, "Japanese"}, {12, "French"}, {13, "Cram"}};
    // Covers markup, entities, a sound tag, a back holding only markup, an empty field, and tags
    // both present and absent.
    c.notes = {
        {100,
         1,
         {"<b>猫</b>", "cat&nbsp;&amp; kitten<br>feline", "ねこ[sound:neko.mp3]"},
         " animal n5 "},
        {101, 1, {"犬", "dog", "いぬ"}, ""},
        {102, 2, {"bonjour", "hello"}, " greeting "},
        {103, 2, {"vide", "<div> </div>"}, ""},
        {104, 3, {"{{c1::Paris}} is the capital", ""}, ""},
        {105, 2, {"merci", "thanks"}, ""},
    };
    c.cards =
        {
            // The Recall card comes first in the table; the lowest template
            // index, not the table's order, makes the note's card.
            {1000, 100, 10, 0},        {999, 100, 10, 1},
            {1010, 101, 13, 0, 0, 10},  // in the filtered deck, home Japanese::Vocab
            {1011, 101, 10, 1},        {1020, 102, 12, 0},
            {1030, 103, 12, 0},        {1040, 104, 11, 0},
            {1050, 105, 12, 0, -1},  // suspended
        };
    // Review ids are times in milliseconds, so a day is 86,400,000. They are also the table's
    // primary key: the extra 1 and 9 below keep rows from clashing with those at t0 and t0 + 2 *
    // day.
    const std::int64_t day = 86'400'000;
    const std::int64_t t0 = 1'700'000'000'000;
    c.revlog = {
        {t0, 1000, 3, 0},
        {t0 + day + 500, 1000, 1, 1},
        {t0 + 2 * day, 1000, 0, 4},        // manual: left out
        {t0 + 2 * day + 9, 1000, 3, 4},    // manual with an ease: left out too
        {t0 + 3 * day, 1000, 3, 2},        // relearning
        {t0 + 4 * day, 1000, 4, 5},        // rescheduled: left out
        {t0 + 5 * day, 1000, 2, 3, 0},     // cramming: left out
        {t0 + 6 * day, 1000, 3, 3, 2500},  // filtered and rescheduled: kept
        {t0 + 7 * day, 999, 3, 0},         // the other template: not this note's card
        {t0 + 1, 1010, 3, 0},
        {t0 + 10 * day, 1010, 4, 1},
    };
    return c;
}

}  // namespace kestrune::testing
