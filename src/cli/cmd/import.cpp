// import qwerty|csv|jsonl|anki-tsv: read the whole file, then store it in one
// transaction into an existing deck or a deck created for it.
#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "importer/importer.hpp"

namespace kestrune::cli {

namespace {

// Every reader returns the same ImportedDeck, so nothing after this step depends on the format.
// The return after the switch is for a value outside the listed formats.
Result<ImportedDeck> read_file(ImportFormat format, const std::string& path) {
    switch (format) {
        case ImportFormat::Qwerty:
            return import_qwerty_file(path);
        case ImportFormat::Csv:
            return import_csv_file(path);
        case ImportFormat::Jsonl:
            return import_jsonl_file(path);
        case ImportFormat::AnkiTsv:
            return import_anki_tsv_file(path);
    }
    return std::unexpected(Error::invalid_input("unknown import format"));
}

// Returns the deck together with the counts, because with --name the caller has no other way to
// learn the id of the new deck.
Checked<std::pair<Deck, ImportSummary>> persist_import(Storage& storage, const ImportArgs& args,
                                                       const std::vector<ImportCard>& cards,
                                                       DuplicateStrategy strategy) {
    // The two sides are equal when both options are given and also when neither is, so one
    // comparison refuses both cases. Past this point a missing --deck means that --name is set,
    // which makes the later *args.name valid.
    if (args.deck.has_value() == args.name.has_value())
        return std::unexpected(Failure::message("pass exactly one of --deck or --name"));
    if (args.deck) {
        auto id = static_cast<std::int64_t>(*args.deck);
        auto deck = TRY_AS_FAILURE(storage.get_deck_by_id(id),
                                   fmt::format("failed to read deck {}", *args.deck));
        // Looked up before any card is written, so that an unknown id gets a hint on how to create
        // a deck.
        if (!deck)
            return std::unexpected(Failure::message(fmt::format(
                "deck not found: {}. Run `kestrune deck create <name>` first.", *args.deck)));
        auto summary = TRY_AS_FAILURE(storage.import_cards(id, cards, strategy),
                                      "failed to write imported cards");
        return std::pair<Deck, ImportSummary>(std::move(*deck), std::move(summary));
    }
    // Creating the deck and storing its cards is one storage call, so both belong to the same
    // transaction.
    auto result = storage.import_cards_into_new_deck(*args.name, std::nullopt, cards, strategy);
    // Only a name that is taken gets the hint to use --deck; every other error goes to the general
    // message below.
    if (!result && result.error().kind() == ErrorKind::AlreadyExists)
        return std::unexpected(Failure::message(
            fmt::format("Deck already exists: {}. Use `kestrune deck list` to find its id, then "
                        "import with `--deck <id>`.",
                        *args.name)));
    return TRY_AS_FAILURE(std::move(result), "failed to write imported cards");
}

}  // namespace

Outcome cmd_import(const ImportArgs& args) {
    // The file is parsed and the duplicates option is checked before the database is opened, so a
    // bad file or a mistyped option changes nothing in storage.
    auto imported = TRY_AS_FAILURE(read_file(args.format, args.path),
                                   fmt::format("failed to parse {}", args.path));
    auto strategy = TRY_AS_FAILURE(DuplicateStrategy::from_str(args.duplicates),
                                   fmt::format("invalid --duplicates value '{}'", args.duplicates));

    auto storage = TRY_AS_FAILURE(open_storage());
    auto [deck, summary] = TRY_AS_FAILURE(persist_import(storage, args, imported.cards, strategy));

    auto active = TRY_AS_FAILURE(storage.get_active_deck_id(), "failed to read active deck");
    // The imported deck becomes the active one only if none was chosen yet; an existing choice
    // stays. This has to follow the import, since a deck made for --name has no id before it.
    if (!active) TRY_AS_FAILURE(storage.set_active_deck_id(deck.id), "failed to set active deck");
    print_line(fmt::format("Imported deck={} input={} inserted={} updated={} merged={} skipped={}",
                           deck.name, summary.input, summary.inserted, summary.updated,
                           summary.merged, summary.skipped));
    return {};
}

}  // namespace kestrune::cli
