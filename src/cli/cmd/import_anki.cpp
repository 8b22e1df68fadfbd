// import anki: read a package, collection or headed text export, then store
// its cards and their review history in one transaction.
#include <fmt/format.h>

#include "anki/anki_import.hpp"
#include "cmd/commands.hpp"
#include "history_import.hpp"
#include "protocol/import_anki.hpp"

namespace kestrune::cli {

namespace {

// Copies the command line into the reader's options. Only the --field entries can fail here, and
// the first malformed one ends the command before the file is read.
Checked<anki::ReadOptions> read_options(const ImportAnkiArgs& args) {
    anki::ReadOptions options;
    options.decks = args.anki_decks;
    for (const auto& field : args.fields) {
        // Splits at the first '=', so the part after it may contain more of them: "word=A=B" gives
        // the key "word" and the field "A=B". Both parts must be non-empty, which refuses
        // "=Expression" and "word=".
        auto eq = field.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == field.size())
            return std::unexpected(Failure::message(fmt::format(
                "invalid --field '{}': write KEY=FIELD, e.g. --field word=Expression", field)));
        options.fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
    }
    options.template_name = args.template_name;
    options.language = args.language.value_or("");
    // The command line has a switch that turns history off, while the reader expects one that
    // turns it on.
    options.history = !args.no_history;
    // True when --deck or --name sends everything to one deck.
    options.single_target = args.deck || args.name;
    return options;
}

}  // namespace

Outcome cmd_import_anki(const ImportAnkiArgs& args) {
    auto options = TRY_AS_FAILURE(read_options(args));
    // Reading the export comes before opening the database, so a file that cannot be parsed leaves
    // storage untouched.
    auto imported = TRY_AS_FAILURE(anki::read_anki(args.path, options),
                                   fmt::format("failed to parse {}", args.path));
    auto strategy = TRY_AS_FAILURE(DuplicateStrategy::from_str(args.duplicates),
                                   fmt::format("invalid --duplicates value '{}'", args.duplicates));

    auto storage = TRY_AS_FAILURE(open_storage());
    // Carries the destination: deck_id from --deck, new_name from --name. With neither option both
    // stay empty, and import_history is left to choose the decks.
    HistoryImportTarget target;
    if (args.deck) {
        target.deck_id = static_cast<std::int64_t>(*args.deck);
        auto deck = TRY_AS_FAILURE(storage.get_deck_by_id(*target.deck_id),
                                   fmt::format("failed to read deck {}", *args.deck));
        // Checked here, before the import starts, so that an unknown id ends in its own refusal
        // with a hint and not in a general write error.
        if (!deck)
            return refuse(
                args.json, "deck_not_found", fmt::format("Deck not found: {}", *args.deck),
                fmt::format("deck not found: {}. Run `kestrune deck create <name>` first.",
                            *args.deck));
    }
    target.new_name = args.name;
    auto stored =
        import_history(storage, imported.decks, target, strategy, !args.no_history, now_utc());
    // The test of args.name guards the dereference in the messages and keeps the hint to the case
    // where the user chose the name. Without --name the same error falls through to the general
    // failure below.
    if (!stored && stored.error().kind() == ErrorKind::AlreadyExists && args.name)
        return refuse(args.json, "deck_already_exists",
                      fmt::format("Deck already exists: {}", *args.name),
                      fmt::format("Deck already exists: {}. Use `kestrune deck list` to find its "
                                  "id, then import with `--deck <id>`.",
                                  *args.name));
    auto summaries = TRY_AS_FAILURE(std::move(stored), "failed to write imported cards");

    // An import may yield no decks, and front() on an empty vector is undefined, so this test must
    // stay. Otherwise the first deck stored becomes the active one, but only if none was chosen
    // before.
    if (!summaries.empty()) {
        auto active = TRY_AS_FAILURE(storage.get_active_deck_id(), "failed to read active deck");
        if (!active)
            TRY_AS_FAILURE(storage.set_active_deck_id(summaries.front().summary.deck_id),
                           "failed to set active deck");
    }

    ImportAnkiResponse response;
    response.notes = imported.notes;
    response.empty = imported.empty;
    response.cloze = imported.cloze;
    response.suspended = imported.suspended;
    // Adds up the totals for the whole import while building one entry per deck.
    for (const auto& s : summaries) {
        const auto& sum = s.summary;
        // Counts cards that were written in some way and leaves out the skipped ones: 6 inserted,
        // 1 updated, 1 merged and 2 skipped add 8.
        response.cards += sum.inserted + sum.updated + sum.merged;
        response.reviews += s.reviews;
        // The values are matched to the fields by position. Many of them are plain counts, so
        // swapping two would still compile and report wrong numbers.
        response.decks.push_back({sum.deck_id, sum.deck_name, s.created, sum.input, sum.inserted,
                                  sum.updated, sum.merged, sum.skipped, s.reviews});
    }
    if (args.json) return print_json(serialize(response));
    // Here skipped is what the reader left out, the sum of empty and cloze: empty=3 and cloze=2
    // print skipped=5. In the lines per deck below, skipped comes from the storage summary
    // instead, so the two do not add up to each other.
    print_line(fmt::format(
        "Imported anki: decks={} notes={} cards={} reviews={} skipped={} (empty={} cloze={}) "
        "suspended={}",
        response.decks.size(), response.notes, response.cards, response.reviews,
        response.empty + response.cloze, response.empty, response.cloze, response.suspended));
    for (const auto& d : response.decks)
        print_line(
            fmt::format("  deck={} notes={} inserted={} updated={} merged={} skipped={} "
                        "reviews={}",
                        d.name, d.notes, d.inserted, d.updated, d.merged, d.skipped, d.reviews));
    return {};
}

}  // namespace kestrune::cli
