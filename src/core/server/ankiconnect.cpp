// Each action reads its parameters from the request, calls the storage, and
// builds its result. A refusal is an ActionError thrown inside this file and
// turned into the protocol's error object by the dispatcher; nothing thrown
// leaves answer_request.
#include "server/ankiconnect.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "html/html_text.hpp"
#include "importer/importer.hpp"
#include "importer/writers.hpp"
#include "learning_policy.hpp"
#include "server/text_index.hpp"
#include "storage/card_query.hpp"
#include "storage/cards.hpp"
#include "storage/sqlite.hpp"

namespace kestrune::server {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Not derived from std::exception, so a catch of that type does not see it; the dispatcher and the
// per-note loops catch it by name. The text goes to the client unchanged.
struct ActionError {
    std::string text;
};

// Being noreturn lets a function such as Call::need end in a call to it without a return after it.
[[noreturn]] void fail(std::string text) {
    throw ActionError{std::move(text)};
}

// The bridge from the storage's returned errors to this file's thrown refusals: a failed result
// throws its text, a good one is moved out to the caller.
template <typename T>
T check(Result<T> r) {
    if (!r) fail(r.error().text());
    // A Result<void> holds no value to move, so that instantiation must not contain the
    // dereference.
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// --- note types ----------------------------------------------------------

enum class Field { Word, Reading, Meaning, PartOfSpeech, Example };

// The order of `fields` is visible to clients: note_fields numbers the fields by it and
// modelFieldNames lists them in it. The views point at string literals, so they stay valid for the
// whole run.
struct NoteType {
    std::string_view name;
    std::int64_t id;
    std::vector<std::pair<std::string_view, Field>> fields;
};

// Position matters: note_info and card_info report each card as the type at index 0. "Basic" is
// another set of names for the word and the meaning, accepted on input.
const std::array<NoteType, 2>& note_types() {
    // Static, so the pointers that find_note_type hands out remain valid after the call.
    static const std::array<NoteType, 2> types = {
        NoteType{"kestrune",
                 1700000000001,
                 {{"Word", Field::Word},
                  {"Reading", Field::Reading},
                  {"Meaning", Field::Meaning},
                  {"PartOfSpeech", Field::PartOfSpeech},
                  {"Example", Field::Example}}},
        NoteType{"Basic", 1700000000002, {{"Front", Field::Word}, {"Back", Field::Meaning}}},
    };
    return types;
}

// The match is exact, case included, and nullptr means there is no such type. read_note is more
// lenient about field names than about this name.
const NoteType* find_note_type(std::string_view name) {
    for (const auto& t : note_types())
        if (t.name == name) return &t;
    return nullptr;
}

// Compares byte by byte. Sizes are compared first because std::equal with three iterators reads as
// many bytes of b as a has. The casts are needed since std::tolower is undefined for a negative
// char.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// --- parameters ----------------------------------------------------------

struct Call {
    // Both members refer to data owned elsewhere, so a Call must not outlive the request it was
    // made from.
    std::string_view action;
    const json& params;

    // A parameter given as null is found: the result is a pointer to a JSON null, not nullptr.
    // Callers that treat null as absent have to test for it, as store_media does.
    const json* find(std::string_view name) const {
        auto it = params.find(name);
        return it == params.end() ? nullptr : &*it;
    }
    const json& need(std::string_view name) const {
        // The text follows Python's wording for a missing argument. A null value passes here and
        // is refused by the type checks of string() and array().
        if (auto* v = find(name)) return *v;
        fail(fmt::format("{}() missing 1 required positional argument: '{}'", action, name));
    }
    std::string string(std::string_view name) const {
        const json& v = need(name);
        if (!v.is_string()) fail(fmt::format("{}: '{}' must be a string", action, name));
        return v.get<std::string>();
    }
    const json& array(std::string_view name) const {
        const json& v = need(name);
        if (!v.is_array()) fail(fmt::format("{}: '{}' must be a list", action, name));
        return v;
    }
    // Order and duplicates are kept. One element that is not an integer, such as "12" or 12.0,
    // refuses the whole list rather than being skipped.
    std::vector<std::int64_t> ids(std::string_view name) const {
        std::vector<std::int64_t> out;
        for (const auto& v : array(name)) {
            if (!v.is_number_integer())
                fail(fmt::format("{}: '{}' must be a list of ids", action, name));
            out.push_back(v.get<std::int64_t>());
        }
        return out;
    }
};

// --- storage helpers -----------------------------------------------------

std::optional<Deck> deck_named(Storage& storage, std::string_view name) {
    // The name must match exactly, case included. The list is read afresh on each call, and the
    // deck returned is a copy.
    for (auto& d : check(storage.list_decks()))
        if (d.name == name) return d;
    return std::nullopt;
}

// A deck that is not found gives an empty name instead of a refusal, so one such card does not
// fail a whole cardsInfo call.
std::string deck_name_of(Storage& storage, std::int64_t deck_id) {
    auto deck = check(storage.get_deck_by_id(deck_id));
    return deck ? deck->name : std::string();
}

// Text that does not parse gives 0, which is also the value for 1970-01-01 00:00:00.
std::int64_t unix_seconds(std::string_view stored) {
    auto t = parse_utc(stored);
    return t ? t->time_since_epoch().count() : 0;
}

// --- notes ---------------------------------------------------------------

std::string field_text(const json& value, std::string_view name) {
    // The value is turned from HTML into plain text before it is trimmed, so a field whose markup
    // leaves nothing behind counts as blank in the checks that follow.
    if (!value.is_string()) fail(fmt::format("field '{}' must be a string", name));
    return std::string(trim(html_to_text(value.get_ref<const std::string&>())));
}

// Writes one protocol field into the card. A card may hold several meanings and pronunciations,
// but the protocol's fields reach the first of each; the others stay as they are. Run
// settle_meanings after the last field, since this can leave a meaning without a definition.
void set_field(ImportCard& card, Field field, std::string text) {
    // Creates the first meaning on demand, because the fields may arrive in an order that puts an
    // example or a part of speech before the definition.
    auto meaning = [&]() -> Meaning& {
        if (card.meanings.empty()) card.meanings.push_back(Meaning{});
        return card.meanings.front();
    };
    switch (field) {
        case Field::Word:
            card.word = std::move(text);
            break;
        case Field::Meaning:
            meaning().definition = std::move(text);
            break;
        case Field::PartOfSpeech:
            meaning().part_of_speech = std::move(text);
            break;
        case Field::Example:
            // The blank test is complete before the text is moved from. A blank value clears an
            // example the card already had.
            meaning().example =
                is_blank(text) ? std::nullopt : std::optional<std::string>(std::move(text));
            break;
        case Field::Reading:
            // A blank reading deletes the first pronunciation, so a second one, if present,
            // becomes the first and is what note_fields shows next.
            if (is_blank(text)) {
                if (!card.pronunciations.empty())
                    card.pronunciations.erase(card.pronunciations.begin());
            } else if (card.pronunciations.empty()) {
                card.pronunciations.push_back(Pronunciation{std::move(text), std::nullopt});
            } else {
                // Replaces the notation alone; whatever else the existing pronunciation holds is
                // kept.
                card.pronunciations.front().notation = std::move(text);
            }
            break;
    }
}

// A card keeps a meaning only with a definition.
void settle_meanings(ImportCard& card) {
    // Looking at the front is enough, as set_field changes no other meaning. An example sent
    // without a definition, for instance, created a meaning that is dropped here, example
    // included.
    if (!card.meanings.empty() && is_blank(card.meanings.front().definition))
        card.meanings.erase(card.meanings.begin());
}

// A request that has passed its checks: the deck is resolved and the content is ready to be
// written. `allow_duplicate` chooses between the two write paths of add_note.
struct NewNote {
    Deck deck;
    ImportCard content;
    bool allow_duplicate = false;
};

// The checks of addNote, in the protocol's order; nothing is written.
// `find_duplicate`: look for the word in the deck now (add_note leaves it to
// the write, which looks under the write lock).
NewNote read_note(Storage& storage, const json& note, bool find_duplicate = true) {
    if (!note.is_object()) fail("note must be an object");
    // A missing key is refused with just its quoted name, the way Python prints a KeyError. The
    // reference points into `note`, so nothing is copied.
    auto key = [&](const char* name) -> const json& {
        auto it = note.find(name);
        if (it == note.end()) fail(fmt::format("'{}'", name));
        return *it;
    };
    const json& model_name = key("modelName");
    const json& deck_name = key("deckName");
    if (!model_name.is_string() || !deck_name.is_string())
        fail("'modelName' and 'deckName' must be strings");
    const NoteType* type = find_note_type(model_name.get_ref<const std::string&>());
    if (!type) fail(fmt::format("model was not found: {}", model_name.get<std::string>()));
    auto deck = deck_named(storage, deck_name.get_ref<const std::string&>());
    if (!deck) fail(fmt::format("deck was not found: {}", deck_name.get<std::string>()));
    const json& fields = key("fields");
    if (!fields.is_object()) fail("'fields' must be an object");

    NewNote out{*deck, ImportCard{}, false};
    // No part of the note is read for a language, so each added note gets this one.
    out.content.language = "en";
    // Case is ignored, so "front" fills Front. A name the type does not have is passed over, and
    // its value is not even checked to be a string. If "Front" and "front" are both present, the
    // second wins: json iterates its keys in sorted order, capitals first.
    for (const auto& [name, value] : fields.items())
        for (const auto& [fname, field] : type->fields)
            if (iequals(name, fname)) set_field(out.content, field, field_text(value, name));
    settle_meanings(out.content);
    // A null counts as no tags; any other value that is not a list is refused.
    if (auto it = note.find("tags"); it != note.end() && !it->is_null()) {
        if (!it->is_array()) fail("'tags' must be a list");
        for (const auto& t : *it) {
            if (!t.is_string()) fail("'tags' must be a list of strings");
            auto tag = trim(t.get_ref<const std::string&>());
            // A tag that is blank or not valid UTF-8 is dropped without failing the note, unlike
            // one that is not a string.
            if (!tag.empty() && valid_utf8(tag)) out.content.tags.emplace_back(tag);
        }
    }
    // Options that are not an object are ignored, and of those given just allowDuplicate is read.
    // Its type is strict: 1 or "true" is refused.
    if (auto it = note.find("options"); it != note.end() && it->is_object()) {
        if (auto a = it->find("allowDuplicate"); a != it->end()) {
            if (!a->is_boolean()) fail("option parameter \"allowDuplicate\" must be boolean");
            out.allow_duplicate = a->get<bool>();
        }
    }
    // The word is the one field a note must have, whether it was sent as Word or as Front. The
    // test comes after HTML removal and trimming, so markup alone does not satisfy it.
    if (is_blank(out.content.word)) fail("cannot create note because it is empty");
    // The lookup is limited to the target deck: the same word in another deck is no obstacle.
    // Neither condition concerns a time, so the instant passed is a default one.
    if (!out.allow_duplicate && find_duplicate) {
        std::vector<CardCondition> same = {
            {CardCondition::Kind::DeckId, {}, out.deck.id, {}},
            {CardCondition::Kind::ExactWord, out.content.word, 0, {}}};
        if (!check(find_card_ids_on(storage.connection(), same, Instant{})).empty())
            fail("cannot create note because it is a duplicate");
    }
    return out;
}

// Two ways to write. Normally add_card does the duplicate lookup and the insert together, which is
// why read_note is told to skip its own lookup. With allowDuplicate the card is inserted directly,
// with no lookup, in a transaction opened here.
std::int64_t add_note(Storage& storage, const json& note) {
    NewNote n = read_note(storage, note, false);
    if (!n.allow_duplicate) {
        auto added = storage.add_card(n.deck.id, n.content);
        // The deck may have been deleted since it was looked up.
        if (!added && added.error().kind() == ErrorKind::NotFound)
            fail(fmt::format("deck was not found: {}", n.deck.name));
        // The error kind has to be looked at before this line, because check would throw the
        // storage's own text in place of the protocol's.
        auto written = check(std::move(added));
        // `existing` is set when the word was already in the deck. It must be ruled out before
        // `written` is dereferenced.
        if (written.existing) fail("cannot create note because it is a duplicate");
        return written.written->id;
    }
    // The insert below runs on the connection of the same storage. If it fails, check throws
    // before commit is reached, so the card is not committed.
    auto tx = check(storage.begin_write());
    auto card = check(insert_card_with_metadata_on(storage.connection(), n.deck.id, n.content));
    check(tx.commit());
    return card.id;
}

// The reverse of set_field, reading the first meaning and the first pronunciation. A field the
// card lacks is reported as an empty string, so each field of the type is present in the reply.
ojson note_fields(const Card& card, const NoteType& type) {
    ojson fields = ojson::object();
    int order = 0;
    for (const auto& [name, field] : type.fields) {
        std::string value;
        const Meaning* m = card.meanings.empty() ? nullptr : &card.meanings.front();
        switch (field) {
            case Field::Word:
                value = card.word;
                break;
            case Field::Meaning:
                if (m) value = m->definition;
                break;
            case Field::PartOfSpeech:
                if (m) value = m->part_of_speech;
                break;
            case Field::Example:
                if (m && m->example) value = *m->example;
                break;
            case Field::Reading:
                if (!card.pronunciations.empty()) value = card.pronunciations.front().notation;
                break;
        }
        // `order` counts along the type's own list: for "kestrune", Word is 0, Reading 1 and
        // Example 4. The ordered JSON type keeps this insertion order in the output as well.
        fields[std::string(name)] = ojson{{"value", value}, {"order", order++}};
    }
    return fields;
}

// A note and its card are one record here: `noteId` and the single entry of `cards` are the same
// id, so clients may pass either to any of the note and card actions.
ojson note_info(const Card& card) {
    const NoteType& type = note_types()[0];
    return ojson{{"noteId", card.id},
                 {"modelName", type.name},
                 {"tags", card.tags},
                 {"fields", note_fields(card, type)},
                 {"cards", ojson::array({card.id})},
                 {"mod", unix_seconds(card.created_at)}};
}

// A card without a stored state is reported as new, with zero reviews and lapses. For the queue,
// suspension is tested before burial, so a card that is both shows -1; a relearning card has type
// 3 but sits in queue 1 with the learning ones.
ojson card_info(Storage& storage, const Card& card, Instant now) {
    const NoteType& type = note_types()[0];
    auto state = check(storage.get_card_state(card.id));
    auto hold = check(storage.card_hold(card.id, now));
    auto last = check(storage.last_reviewed_at(card.id));
    ReviewState rs = state ? state->state : ReviewState(ReviewState::New);
    std::int64_t reps = state ? state->reps : 0;
    // Anki's card type and queue numbers: 0 new, 1 learning, 2 review, 3 relearning.
    int type_no = rs == ReviewState::New        ? 0
                  : rs == ReviewState::Learning ? 1
                  : rs == ReviewState::Review   ? 2
                                                : 3;
    // A held card's queue says so: -1 suspended, -3 buried by the learner.
    int queue = hold.suspended ? -1 : hold.buried_until ? -3 : type_no == 3 ? 1 : type_no;
    // A new card's due is its place in line (its id); a reviewed card's, the
    // day it falls due, counted from 1970-01-01.
    std::int64_t due = card.id;
    // Whole days from the last review to the due time. It stays 0 for a card without reviews,
    // without a last review time, or with a time that does not parse.
    std::int64_t interval = 0;
    if (state && reps > 0) {
        if (auto t = parse_utc(state->due)) {
            // Integer division drops the time of day: 1970-01-03 12:00 is 216000 seconds, and
            // 216000 / 86400 gives day 2. The day is therefore counted in UTC, not from the
            // learner's day start.
            due = t->time_since_epoch().count() / 86400;
            if (last)
                if (auto l = parse_utc(*last)) interval = whole_days_between(*l, *t);
        }
    }
    const Meaning* m = card.meanings.empty() ? nullptr : &card.meanings.front();
    // `question` and `answer` are the bare word and the first definition, with no template
    // rendered around them. `fieldOrder`, `left` and `flags` are fixed at 0.
    return ojson{{"cardId", card.id},
                 {"note", card.id},
                 {"deckName", deck_name_of(storage, card.deck_id)},
                 {"modelName", type.name},
                 {"fieldOrder", 0},
                 {"fields", note_fields(card, type)},
                 {"question", card.word},
                 {"answer", m ? m->definition : std::string()},
                 {"type", type_no},
                 {"queue", queue},
                 {"due", due},
                 {"interval", interval},
                 {"reps", reps},
                 {"lapses", state ? state->lapses : 0},
                 {"left", 0},
                 {"flags", 0},
                 {"mod", unix_seconds(card.created_at)}};
}

// --- search --------------------------------------------------------------

// Splits at spaces outside double quotes; quotes are removed and a backslash
// keeps the next character as it is.
std::vector<std::string> search_terms(std::string_view query) {
    // For example, deck:"My Deck" cat gives two terms, deck:My Deck and cat: the quotes may open
    // in the middle of a term, and the space inside them does not split it.
    std::vector<std::string> terms;
    std::string cur;
    // `any` records that a term has begun even if it has no characters yet. A pair of quotes with
    // nothing between them thus yields an empty term, while a run of spaces yields none.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < query.size(); ++i) {
        char c = query[i];
        // A backslash is an escape just before a quote or another backslash. Before any other
        // character, or at the end of the query, it is kept as ordinary text.
        if (c == '\\' && i + 1 < query.size() && (query[i + 1] == '"' || query[i + 1] == '\\')) {
            cur += query[++i];
            any = true;
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (any) terms.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before the next term
            // is collected.
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    // The last term has no space after it to end it. A quote left open simply runs to the end of
    // the query and is not refused.
    if (any) terms.push_back(std::move(cur));
    return terms;
}

std::vector<std::int64_t> id_list(std::string_view text) {
    std::vector<std::int64_t> ids;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last part is still examined: "12," reaches start 3
    // with size 3, finds an empty part and is refused, as is an empty text. After the last good
    // part, start is one past the size and the loop ends.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        auto part = text.substr(start, end - start);
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // from_chars stops at the first character it cannot use, so the end pointer must be
        // compared too, or "12x" would pass as 12. Spaces around an id and numbers too large for
        // 64 bits are refused as well.
        if (ec != std::errc() || p != part.data() + part.size() || part.empty())
            fail(fmt::format("invalid id list: {}", text));
        ids.push_back(v);
        start = end + 1;
    }
    return ids;
}

// The learner's day a search is read in: `added:1` is its cards, and a card
// is due when it falls due before the day ends (at once, with no day-start).
struct SearchDay {
    // `today` supplies the start that `added:` counts back from; `due_before` is the limit that
    // `is:due` compares with.
    LearnerDay today;
    Instant due_before;
};

SearchDay search_day(Storage& storage, Instant now) {
    // Both reads use the same `now`, so the frame and the learner's day describe the same moment.
    auto frame = check(storage.day_frame(now));
    auto today = check(storage.learner_day(now));
    return {today, frame.day ? frame.day->end : now};
}

// `day` is read only for the terms that need it.
std::vector<CardCondition> parse_search(std::string_view query,
                                        const std::function<const SearchDay&()>& day) {
    using K = CardCondition::Kind;
    std::vector<CardCondition> conds;
    for (auto& term : search_terms(query)) {
        // Syntax that this parser does not implement is refused with the term named, rather than
        // being looked up as a word and returning unrelated cards.
        if (term == "or" || term == "OR" || term.starts_with('-') || term.starts_with('(') ||
            term.ends_with(')'))
            fail(fmt::format("search syntax not supported: {}", term));
        // The split is at the first colon, so word:a:b looks for the value a:b. A term that begins
        // with a colon has no key and is treated as plain text.
        auto colon = term.find(':');
        if (colon == std::string::npos || colon == 0) {
            conds.push_back({K::Text, term, 0, {}});
            continue;
        }
        std::string key = term.substr(0, colon);
        std::string value = term.substr(colon + 1);
        // Keys are matched without regard to case, but the value keeps its own: Deck:Foo is key
        // deck with value Foo. Taking the character as unsigned char keeps std::tolower defined
        // for non-ASCII bytes.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (key == "deck") {
            // A star means every deck, so it adds no condition.
            if (value != "*") conds.push_back({K::Deck, value, 0, {}});
        } else if (key == "tag") {
            // In Anki this asks for cards without tags. It is refused because passing it on would
            // look for a tag called "none".
            if (iequals(value, "none")) fail("search syntax not supported: tag:none");
            conds.push_back({K::Tag, value, 0, {}});
        } else if (key == "word" || key == "front") {
            // "front" and "back" are the names that the Basic type gives to the word and the
            // meaning.
            conds.push_back({K::Word, value, 0, {}});
        } else if (key == "meaning" || key == "back") {
            conds.push_back({K::Meaning, value, 0, {}});
        } else if (key == "is") {
            // The day is asked for in the `due` branch alone, so the other two values cost no
            // storage reads. Unlike the key, the value must be in lower case.
            if (value == "new")
                conds.push_back({K::New, {}, 0, {}});
            else if (value == "due")
                conds.push_back({K::Due, format_utc(day().due_before), 0, {}});
            else if (value == "suspended")
                conds.push_back({K::Suspended, {}, 0, {}});
            else
                fail(fmt::format("search syntax not supported: {}", term));
        } else if (key == "added") {
            std::int64_t days = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
            // The whole value must be a number of at least 1; trailing characters and overflow are
            // refused too.
            if (ec != std::errc() || p != value.data() + value.size() || days < 1)
                fail(fmt::format("invalid search: {}", term));
            // Past the earliest time the stored form can hold, every card counts.
            days = std::min<std::int64_t>(days, 1'000'000);
            // Today counts as the first day, hence the minus one: added:3 begins two days before
            // the start of the learner's today.
            conds.push_back({K::CreatedSince,
                             format_utc(day().today.start - std::chrono::days(days - 1)),
                             0,
                             {}});
        } else if (key == "nid" || key == "cid") {
            // Both keys give the same condition, since a note and its card share one id.
            conds.push_back({K::Ids, {}, 0, id_list(value)});
        } else if (key == "note") {
            // Cards are not stored with a note type, so a known name narrows nothing and adds no
            // condition. An unknown one adds K::None.
            if (!find_note_type(value)) conds.push_back({K::None, {}, 0, {}});
        } else {
            conds.push_back({K::None, {}, 0, {}});  // a field no note type has
        }
    }
    return conds;
}

// --- actions -------------------------------------------------------------

using Handler = std::function<ojson(Storage&, const Call&, const RequestContext&)>;

ojson names_and_ids(Storage& storage) {
    ojson out = ojson::object();
    for (const auto& d : check(storage.list_decks())) out[d.name] = d.id;
    return out;
}

ojson find_ids(Storage& storage, const Call& call, const RequestContext& ctx) {
    const json* q = call.find("query");
    // A missing query is not a refusal; it finds nothing. A query that is present but not a string
    // is refused.
    if (!q) return ojson::array();
    if (!q->is_string()) fail(fmt::format("{}: 'query' must be a string", call.action));
    // Filled on first use and then reused, so a query with several day-dependent terms reads the
    // day once and one without them does not read it at all. It is declared outside the lambda
    // because parse_search receives a reference to it.
    std::optional<SearchDay> day;
    auto conds = parse_search(q->get_ref<const std::string&>(), [&]() -> const SearchDay& {
        if (!day) day = search_day(storage, ctx.now);
        return *day;
    });
    auto is_text = [](const CardCondition& c) { return c.kind == CardCondition::Kind::Text; };
    if (ctx.texts && std::any_of(conds.begin(), conds.end(), is_text)) {
        // Bare words are looked up in the server's index; the other terms,
        // if any, are read in SQL among the cards it found.
        std::vector<std::string> texts;
        std::vector<CardCondition> rest;
        for (const auto& c : conds) {
            if (is_text(c))
                texts.push_back(c.value);
            else
                rest.push_back(c);
        }
        // The index is an optional shortcut here. If no lease is to be had, or the lookup gives no
        // answer, control falls through to the SQL search at the end, which gets the full `conds`,
        // text terms included.
        if (auto lease = ctx.texts->try_lease()) {
            if (auto found = check(lease->find(texts))) {
                if (rest.empty()) return std::move(*found);
                // The ids found become one more condition beside the remaining terms. The query
                // then runs on the lease's own storage while the lease is still held.
                rest.push_back({CardCondition::Kind::Ids, {}, 0, std::move(*found)});
                return check(find_card_ids_on(lease->storage().connection(), rest, ctx.now));
            }
        }
    }
    return check(find_card_ids_on(storage.connection(), conds, ctx.now));
}

std::string base64_decode(std::string_view in) {
    // Built once, on the first call. Each byte maps to its 6-bit value, or to -1 if it is outside
    // the alphabet.
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = i;
        t['-'] = 62;  // the URL-safe alphabet too
        t['_'] = 63;
        return t;
    }();
    std::string out;
    out.reserve(in.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char c : in) {
        if (c == '=') {
            ++pad;
            continue;
        }
        if (c == '\n' || c == '\r' || c == ' ') continue;
        int v = table[static_cast<unsigned char>(c)];
        // Once an '=' has been seen, any further data character is an error. Missing padding is
        // accepted, because `pad` serves no other purpose.
        if (v < 0 || pad) fail("storeMediaFile: 'data' is not valid base64");
        // Six bits come in per character and a byte goes out as soon as eight are there. "QQ==" is
        // 16 and 16: 16 * 64 + 16 = 1040, shifted right by the 4 spare bits gives 65, the letter
        // A. Bits already written drift off the top of the unsigned accumulator, which is well
        // defined.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Complete input leaves 0, 2 or 4 bits over. Six mean that the last group had a single
    // character, which cannot make up a byte.
    if (bits >= 6) fail("storeMediaFile: 'data' is not valid base64");
    return out;
}

// A file name that stays inside the media directory: one path component,
// no separators, not "." or "..", no control characters.
void check_media_name(std::string_view name) {
    // The size limit is in bytes, not characters; 255 is the usual limit of file systems for one
    // name.
    bool bad =
        name.empty() || name == "." || name == ".." || name.size() > 255 || !valid_utf8(name);
    // The loop variable is unsigned on purpose: with a signed char, the bytes of non-ASCII UTF-8
    // would be negative, fall below 0x20 and be refused.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) bad = true;
    // The name echoed here may itself be invalid UTF-8; answer_body writes such text with
    // replacement characters.
    if (bad) fail(fmt::format("invalid media file name: {}", name));
}

// The filesystem calls use the error_code overloads, so a failure becomes a refusal that names the
// path instead of a filesystem exception.
std::string read_media_path(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // Directories, pipes and devices are refused before anything is opened, since they have no
    // meaningful size and a read could block. A symbolic link is judged by its target.
    if (ec || !std::filesystem::is_regular_file(status))
        fail(fmt::format("not a regular file: {}", path));
    auto size = std::filesystem::file_size(path, ec);
    if (ec) fail(fmt::format("cannot read {}: {}", path, ec.message()));
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMediaMaxBytes)
        fail(fmt::format("media file too large: {} bytes (at most {})", size, kMediaMaxBytes));
    std::ifstream in(path, std::ios::binary);
    std::string data(size, '\0');
    // The read must deliver the full size found above; a file that has shrunk since then is
    // refused rather than stored with trailing zeros.
    if (!in.read(data.data(), static_cast<std::streamsize>(size)))
        fail(fmt::format("cannot read {}", path));
    return data;
}

// The name is checked before any data is decoded or read. Of the sources, `data` wins over `path`,
// and `path` over `url`.
ojson store_media(const Call& call, const RequestContext& ctx) {
    std::string name = call.string("filename");
    check_media_name(name);
    // A null or an empty string counts as not given, so a client that sends every key and fills in
    // one still gets the source it meant. Any other value that is not a string is refused.
    auto nonempty = [&](const char* key) -> const json* {
        const json* v = call.find(key);
        if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty()))
            return nullptr;
        if (!v->is_string()) fail(fmt::format("storeMediaFile: '{}' must be a string", key));
        return v;
    };
    std::string data;
    if (const json* d = nonempty("data")) {
        const auto& text = d->get_ref<const std::string&>();
        // A cheap estimate that refuses a huge body before decoding it. Padding can make it up to
        // two bytes larger than the real data ("QQ==" counts as 3 but holds 1), so three bytes of
        // slack are allowed; the exact check follows after decoding.
        if (text.size() / 4 * 3 > kMediaMaxBytes + 3)
            fail(fmt::format("media file too large (at most {} bytes)", kMediaMaxBytes));
        data = base64_decode(text);
    } else if (const json* p = nonempty("path")) {
        data = read_media_path(p->get<std::string>());
    } else if (nonempty("url")) {
        fail("storeMediaFile: downloads from a url are not supported; send \"data\" or \"path\"");
    } else {
        fail("You must provide a \"data\", \"path\", or \"url\" field.");
    }
    if (data.size() > kMediaMaxBytes)
        fail(fmt::format("media file too large (at most {} bytes)", kMediaMaxBytes));
    bool replace = true;
    // A value that is missing or not a boolean leaves the default, which is to replace the
    // existing file.
    if (const json* d = call.find("deleteExisting"); d && d->is_boolean()) replace = d->get<bool>();
    std::error_code ec;
    // An existing directory is not an error for this call, so no separate check is needed.
    std::filesystem::create_directories(ctx.media_dir, ec);
    if (ec) fail(fmt::format("cannot create {}: {}", ctx.media_dir.string(), ec.message()));
    std::string stored = name;
    if (!replace) {
        // Keep the existing file: the new one gets a numbered name.
        auto stem = std::filesystem::path(name).stem().string();
        auto ext = std::filesystem::path(name).extension().string();
        // With a.png taken, a-1.png is tried, then a-2.png, and so on. This overload of exists
        // returns false on an error, which also ends the loop.
        for (int n = 1; std::filesystem::exists(ctx.media_dir / stored, ec); ++n)
            stored = fmt::format("{}-{}{}", stem, n, ext);
    }
    check(write_file_atomically(ctx.media_dir / stored, data));
    // The client is told the name used, which differs from the one it asked for when a number was
    // added.
    return stored;
}

ojson update_fields(Storage& storage, const Call& call) {
    const json& note = call.need("note");
    if (!note.is_object()) fail("updateNoteFields: 'note' must be an object");
    auto id_it = note.find("id");
    if (id_it == note.end() || !id_it->is_number_integer())
        fail("updateNoteFields: 'note' needs an integer 'id'");
    std::int64_t id = id_it->get<std::int64_t>();
    auto card = check(storage.get_card_by_id(id));
    if (!card) fail(fmt::format("Note was not found: {}", id));
    // The update writes the card's whole content, so it begins from the stored card: fields that
    // the request does not name keep their values.
    ImportCard content = import_card_of(*card);
    if (auto f = note.find("fields"); f != note.end()) {
        if (!f->is_object()) fail("updateNoteFields: 'fields' must be an object");
        // The names of both types are accepted, as the card does not record which one it came
        // from: Front and Word both set the word. Names must match exactly here, and unknown ones
        // are passed over.
        for (const auto& [name, value] : f->items())
            for (const auto& type : note_types())
                for (const auto& [fname, field] : type.fields)
                    if (name == fname) set_field(content, field, field_text(value, name));
    }
    settle_meanings(content);
    if (is_blank(content.word)) fail("cannot create note because it is empty");
    auto written = storage.update_card_content(id, content);
    // The card was found above but may have been deleted before this write, so the same refusal is
    // given for that case.
    if (!written && written.error().kind() == ErrorKind::NotFound)
        fail(fmt::format("Note was not found: {}", id));
    // `existing` reports that the new word collides with a card already there.
    if (check(std::move(written)).existing) fail("cannot create note because it is a duplicate");
    return nullptr;
}

// The dispatch table. Its keys are string literals, which lets answer_at use a key as the action
// of a Call. "requestPermission" and "multi" are absent because answer_at handles them before it
// looks here.
const std::map<std::string_view, Handler>& handlers() {
    static const std::map<std::string_view, Handler> table = {
        {"version",
         [](Storage&, const Call&, const RequestContext&) { return ojson(kProtocolVersion); }},
        {"sync", [](Storage&, const Call&, const RequestContext&) { return ojson(nullptr); }},
        {"deckNames",
         [](Storage& s, const Call&, const RequestContext&) {
             ojson out = ojson::array();
             for (const auto& d : check(s.list_decks())) out.push_back(d.name);
             return out;
         }},
        {"deckNamesAndIds",
         [](Storage& s, const Call&, const RequestContext&) { return names_and_ids(s); }},
        {"createDeck",
         [](Storage& s, const Call& c, const RequestContext&) {
             std::string name = c.string("deck");
             if (is_blank(name)) fail("createDeck: 'deck' must not be empty");
             // Creating a deck that exists is not an error: the client gets the existing id.
             if (auto d = deck_named(s, name)) return ojson(d->id);
             auto made = s.insert_deck(name, std::nullopt);
             // Another connection may have created the deck between the lookup and the insert. The
             // second lookup then finds its id; if it does not, the error is reported below.
             if (!made && made.error().kind() == ErrorKind::AlreadyExists)
                 if (auto d = deck_named(s, name)) return ojson(d->id);
             return ojson(check(std::move(made)).id);
         }},
        {"modelNames",
         [](Storage&, const Call&, const RequestContext&) {
             ojson out = ojson::array();
             for (const auto& t : note_types()) out.push_back(t.name);
             return out;
         }},
        {"modelNamesAndIds",
         [](Storage&, const Call&, const RequestContext&) {
             ojson out = ojson::object();
             for (const auto& t : note_types()) out[std::string(t.name)] = t.id;
             return out;
         }},
        {"modelFieldNames",
         [](Storage&, const Call& c, const RequestContext&) {
             std::string name = c.string("modelName");
             const NoteType* t = find_note_type(name);
             if (!t) fail(fmt::format("model was not found: {}", name));
             ojson out = ojson::array();
             for (const auto& f : t->fields) out.push_back(f.first);
             return out;
         }},
        {"addNote", [](Storage& s, const Call& c,
                       const RequestContext&) { return ojson(add_note(s, c.need("note"))); }},
        {"addNotes",
         [](Storage& s, const Call& c, const RequestContext&) {
             ojson out = ojson::array();
             for (const auto& note : c.array("notes")) {
                 // Each refused note becomes a null in its own place, so the results line up with
                 // the request. An exception of another type is not caught here and ends the whole
                 // action.
                 try {
                     out.push_back(add_note(s, note));
                 } catch (const ActionError&) {
                     out.push_back(nullptr);
                 }
             }
             return out;
         }},
        {"canAddNotes",
         [](Storage& s, const Call& c, const RequestContext&) {
             ojson out = ojson::array();
             for (const auto& note : c.array("notes")) {
                 try {
                     // The parsed note is discarded; what counts is whether it throws. The
                     // duplicate lookup is on by default here, and since nothing is written, each
                     // note is compared with stored cards and not with others in the same list.
                     read_note(s, note);
                     out.push_back(true);
                 } catch (const ActionError&) {
                     out.push_back(false);
                 }
             }
             return out;
         }},
        {"canAddNotesWithErrorDetail",
         [](Storage& s, const Call& c, const RequestContext&) {
             ojson out = ojson::array();
             for (const auto& note : c.array("notes")) {
                 try {
                     read_note(s, note);
                     out.push_back(ojson{{"canAdd", true}});
                 } catch (const ActionError& e) {
                     out.push_back(ojson{{"canAdd", false}, {"error", e.text}});
                 }
             }
             return out;
         }},
        {"findNotes", find_ids},
        {"findCards", find_ids},
        {"notesInfo",
         [](Storage& s, const Call& c, const RequestContext& ctx) {
             std::vector<std::int64_t> ids;
             // `notes` takes precedence over `query`. With neither present, c.ids refuses and
             // names `notes` as the missing argument.
             if (!c.find("notes") && c.find("query"))
                 ids = find_ids(s, c, ctx).get<std::vector<std::int64_t>>();
             else
                 ids = c.ids("notes");
             ojson out = ojson::array();
             for (auto id : ids) {
                 auto card = check(s.get_card_by_id(id));
                 // An id without a card gives an empty object, so that the reply keeps one entry
                 // per id in the order asked.
                 out.push_back(card ? note_info(*card) : ojson::object());
             }
             return out;
         }},
        {"cardsInfo",
         [](Storage& s, const Call& c, const RequestContext& ctx) {
             ojson out = ojson::array();
             for (auto id : c.ids("cards")) {
                 auto card = check(s.get_card_by_id(id));
                 out.push_back(card ? card_info(s, *card, ctx.now) : ojson::object());
             }
             return out;
         }},
        {"updateNoteFields",
         [](Storage& s, const Call& c, const RequestContext&) { return update_fields(s, c); }},
        {"deleteNotes",
         [](Storage& s, const Call& c, const RequestContext&) {
             // Read before the transaction is opened, so a malformed list is refused without
             // starting a write.
             auto ids = c.ids("notes");
             auto tx = check(s.begin_write());
             for (auto id : ids) {
                 auto r = s.delete_card(id);
                 // An id that is already gone is passed over. Any other error throws before
                 // commit, so the deletions are not committed in part.
                 if (!r && r.error().kind() != ErrorKind::NotFound) fail(r.error().text());
             }
             check(tx.commit());
             return ojson(nullptr);
         }},
        {"getNumCardsReviewedToday",
         [](Storage& s, const Call&, const RequestContext& ctx) {
             auto day = check(s.learner_day(ctx.now));
             return ojson(check(count_reviews_between_on(s.connection(), day.start, day.end)));
         }},
        {"storeMediaFile",
         [](Storage&, const Call& c, const RequestContext& ctx) { return store_media(c, ctx); }},
    };
    return table;
}

// The actions that write, and the cards each one wrote.
bool writes(std::string_view action) {
    // Keep this list in step with the table: an action listed here runs on the text index's
    // storage and reports its cards to it, and one left out does neither. storeMediaFile is not
    // listed because it writes a file, not cards.
    return action == "addNote" || action == "addNotes" || action == "updateNoteFields" ||
           action == "deleteNotes" || action == "createDeck";
}

// Works from the result where the ids are new and from the request where the client named them.
// createDeck touches no card and gives an empty list.
std::vector<std::int64_t> touched_ids(const Call& call, const ojson& result) {
    std::vector<std::int64_t> ids;
    if (call.action == "addNote" || call.action == "addNotes") {
        if (result.is_number_integer()) ids.push_back(result.get<std::int64_t>());
        // The nulls that addNotes puts in place of refused notes are skipped.
        if (result.is_array())
            for (const auto& v : result)
                if (v.is_number_integer()) ids.push_back(v.get<std::int64_t>());
    } else if (call.action == "updateNoteFields") {
        // The handler has already succeeded when this runs, so `note` is known to be an object
        // with an integer id.
        ids.push_back(call.need("note").at("id").get<std::int64_t>());
    } else if (call.action == "deleteNotes") {
        ids = call.ids("notes");
    }
    return ids;
}

// Errors have this shape whatever the protocol version, unlike results, which are wrapped from
// version 5 on.
ojson error_reply(std::string text) {
    return ojson{{"result", nullptr}, {"error", std::move(text)}};
}

}  // namespace

namespace {

// How deep `multi` may hold `multi`: each level is a frame of the
// dispatcher, and a body of nested lists must not exhaust the stack.
constexpr int kMultiDepthMax = 8;

// Declared ahead because answer_request, which has to stand outside the unnamed namespace, calls
// it before its definition.
ojson answer_at(Storage& storage, const json& request, const RequestContext& ctx, int depth);

}  // namespace

ojson answer_request(Storage& storage, const json& request, const RequestContext& ctx) {
    return answer_at(storage, request, ctx, 0);
}

namespace {

// Answers one request, and calls itself for each item of a `multi`. As each call catches its own
// exceptions, a failing item becomes an error in the list and the items after it still run.
ojson answer_at(Storage& storage, const json& request, const RequestContext& ctx, int depth) {
    try {
        if (!request.is_object()) return error_reply("request must be a JSON object");
        auto action_it = request.find("action");
        if (action_it == request.end()) return error_reply("'action' is a required property");
        if (!action_it->is_string() || action_it->get_ref<const std::string&>().empty())
            return error_reply("'action' must be a non-empty string");
        const std::string& action = action_it->get_ref<const std::string&>();
        // Without a version the request counts as version 4, which gets bare results.
        std::int64_t version = 4;
        if (auto v = request.find("version"); v != request.end()) {
            if (!v->is_number_integer()) return error_reply("'version' must be an integer");
            version = v->get<std::int64_t>();
        }
        // Stands in for parameters that are absent or null, so handlers can rely on an object. It
        // is static because Call keeps a reference to it.
        static const json kNoParams = json::object();
        const json* params = &kNoParams;
        if (auto p = request.find("params"); p != request.end() && !p->is_null()) {
            if (!p->is_object()) return error_reply("'params' must be an object");
            params = &*p;
        }
        // Version 6 gets {"result": 5, "error": null} where version 4 gets plain 5. Items of a
        // `multi` are shaped by their own version, not by that of the request around them.
        auto shape = [&](ojson result) {
            if (version >= 5) return ojson{{"result", std::move(result)}, {"error", nullptr}};
            return result;
        };

        // Comes before the key check, so that a client without a key can ask whether it needs one.
        if (action == "requestPermission") {
            if (!ctx.origin_allowed) return shape(ojson{{"permission", "denied"}});
            return shape(ojson{{"permission", "granted"},
                               {"requireApikey", ctx.api_key.has_value()},
                               {"version", kProtocolVersion}});
        }
        // Items of a `multi` pass through here too, so with a key configured each item must carry
        // it as well as the outer request.
        if (ctx.api_key) {
            auto k = request.find("key");
            if (k == request.end() || !k->is_string() ||
                k->get_ref<const std::string&>() != *ctx.api_key)
                return error_reply("valid api key must be provided");
        }
        if (action == "multi") {
            // The outermost request has depth 0, so `multi` runs at depths 0 to 7, eight levels,
            // and one at depth 8 is refused.
            if (depth >= kMultiDepthMax)
                return error_reply(fmt::format("multi: nested more than {} deep", kMultiDepthMax));
            Call call{action, *params};
            ojson results = ojson::array();
            for (const auto& item : call.array("actions"))
                results.push_back(answer_at(storage, item, ctx, depth + 1));
            return shape(std::move(results));
        }
        const auto& table = handlers();
        auto h = table.find(action);
        if (h == table.end()) return error_reply("unsupported action");
        Call call{h->first, *params};
        // With an index present, a write goes through the lease's storage rather than the one
        // passed in, and the lease stays held until the cards written have been reported. Searches
        // can do without a lease; writes take one unconditionally.
        if (ctx.texts && writes(action)) {
            auto lease = ctx.texts->lease();
            ojson result;
            try {
                result = h->second(lease.storage(), call, ctx);
            } catch (const ActionError&) {
                throw;  // a refusal writes nothing
            } catch (...) {
                // After an unexpected exception there is no result to take ids from, so the index
                // cannot be told which cards changed and is made to forget instead.
                lease.forget();
                throw;
            }
            for (auto id : touched_ids(call, result)) lease.touched(id);
            return shape(std::move(result));
        }
        return shape(h->second(storage, call, ctx));
    } catch (const ActionError& e) {
        // Needs its own clause ahead of the general one, as ActionError is not a std::exception.
        return error_reply(e.text);
    } catch (const std::exception& e) {
        return error_reply(e.what());
    }
}

}  // namespace

std::string answer_body(Storage& storage, std::string_view body, const RequestContext& ctx) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is
    // tested below.
    json request = json::parse(body, nullptr, false);
    // Text that is not UTF-8 (a name echoed in an error) is written with
    // replacement characters rather than failing the reply.
    auto text = [](const ojson& reply) {
        // An indent of -1 gives compact output on one line.
        return reply.dump(-1, ' ', false, ojson::error_handler_t::replace);
    };
    if (request.is_discarded()) return text(error_reply("request body is not valid JSON"));
    return text(answer_request(storage, request, ctx));
}

// Gives an empty string for a body that is malformed, is not an object, or has no string action. A
// discarded parse result is not an object, so the one test covers it; the text is copied out
// because `request` is local.
std::string action_of(std::string_view body) {
    json request = json::parse(body, nullptr, false);
    if (!request.is_object()) return {};
    auto a = request.find("action");
    return a != request.end() && a->is_string() ? a->get<std::string>() : std::string();
}

}  // namespace kestrune::server
