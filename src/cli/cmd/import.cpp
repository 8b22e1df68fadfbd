// import qwerty|csv|jsonl|anki-tsv: read the whole file, then store it in one
// transaction into an existing deck or a deck created for it.
#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "importer/importer.hpp"

namespace kestrune::cli {

namespace {

Result<ImportedDeck> read_file(ImportFormat format, const std::string& path) {
    switch (format) {
        case ImportFormat::Qwerty:
            return import_qwerty_file(path, "", std::nullopt);
        case ImportFormat::Csv:
            return import_csv_file(path, "", std::nullopt);
        case ImportFormat::Jsonl:
            return import_jsonl_file(path, "", std::nullopt);
        case ImportFormat::AnkiTsv:
            return import_anki_tsv_file(path, "", std::nullopt);
    }
    return std::unexpected(Error::invalid_input("unknown import format"));
}

Checked<std::pair<Deck, ImportSummary>> persist_import(Storage& storage, const ImportArgs& args,
                                                       const std::vector<ImportCard>& cards,
                                                       DuplicateStrategy strategy) {
    if (args.deck.has_value() == args.name.has_value())
        return std::unexpected(Failure::message("pass exactly one of --deck or --name"));
    if (args.deck) {
        auto id = static_cast<std::int64_t>(*args.deck);
        auto deck = storage.get_deck_by_id(id);
        if (!deck)
            return std::unexpected(
                Failure::context(fmt::format("failed to read deck {}", *args.deck), deck.error()));
        if (!*deck)
            return std::unexpected(Failure::message(fmt::format(
                "deck not found: {}. Run `kestrune deck create <name>` first.", *args.deck)));
        auto summary = storage.import_cards(id, cards, strategy);
        if (!summary)
            return std::unexpected(
                Failure::context("failed to write imported cards", summary.error()));
        return std::pair<Deck, ImportSummary>(std::move(**deck), std::move(*summary));
    }
    auto result = storage.import_cards_into_new_deck(*args.name, std::nullopt, cards, strategy);
    if (!result) {
        if (result.error().kind() == ErrorKind::AlreadyExists)
            return std::unexpected(Failure::message(fmt::format(
                "Deck already exists: {}. Use `kestrune deck list` to find its id, then import "
                "with `--deck <id>`.",
                *args.name)));
        return std::unexpected(Failure::context("failed to write imported cards", result.error()));
    }
    return std::move(*result);
}

}  // namespace

Outcome cmd_import(const ImportCmd& cmd) {
    const ImportArgs& args = cmd.args;
    auto imported = read_file(cmd.format, args.path);
    if (!imported)
        return std::unexpected(
            Failure::context(fmt::format("failed to parse {}", args.path), imported.error()));
    auto strategy = DuplicateStrategy::from_str(args.duplicates);
    if (!strategy)
        return std::unexpected(Failure::context(
            fmt::format("invalid --duplicates value '{}'", args.duplicates), strategy.error()));

    auto storage = open_storage();
    if (!storage) return std::unexpected(std::move(storage).error());
    auto stored = persist_import(*storage, args, imported->cards, *strategy);
    if (!stored) return std::unexpected(std::move(stored).error());
    const auto& [deck, summary] = *stored;

    auto active = storage->get_active_deck_id();
    if (!active)
        return std::unexpected(Failure::context("failed to read active deck", active.error()));
    if (!*active) {
        if (auto r = storage->set_active_deck_id(deck.id); !r)
            return std::unexpected(Failure::context("failed to set active deck", r.error()));
    }
    print_line(fmt::format("Imported deck={} input={} inserted={} updated={} merged={} skipped={}",
                           deck.name, summary.input, summary.inserted, summary.updated,
                           summary.merged, summary.skipped));
    return {};
}

}  // namespace kestrune::cli
