// init, the deck commands and the card list.
#include <fmt/format.h>

#include <limits>

#include "cmd/commands.hpp"
#include "protocol/responses.hpp"

namespace kestrune::cli {

namespace {

constexpr std::string_view kRule = "------------------------------------------------------------";

std::string deck_not_found(std::uint64_t id) {
    return fmt::format("Deck not found: {}", id);
}

Outcome deck_list(Storage& storage, const DeckList& args) {
    auto decks = storage.list_decks();
    if (!decks) return std::unexpected(Failure::context("failed to list decks", decks.error()));
    auto active = storage.get_active_deck_id();
    if (!active)
        return std::unexpected(Failure::context("failed to read active deck", active.error()));
    if (args.json) return print_json(serialize(DeckListResponse::make(*decks, *active)));
    if (decks->empty()) {
        print_line("No decks found.");
        return {};
    }
    print_line(fmt::format("{}  {}  {}  {}", pad_right("ACTIVE", 6), pad_right("ID", 6),
                           pad_right("NAME", 20), "DESCRIPTION"));
    print_line(kRule);
    for (const auto& d : *decks) {
        bool is_active = *active && **active == d.id;
        print_line(fmt::format("{}  {}  {}  {}", pad_right(is_active ? "*" : "", 6),
                               pad_right(std::to_string(d.id), 6), pad_right(d.name, 20),
                               d.description.value_or("")));
    }
    return {};
}

Outcome deck_create(Storage& storage, const DeckCreate& args) {
    auto deck = storage.insert_deck(args.name, args.description);
    if (!deck) {
        if (deck.error().kind() == ErrorKind::AlreadyExists) {
            return refuse(args.json, "deck_already_exists",
                          fmt::format("Deck already exists: {}", args.name));
        }
        return std::unexpected(Failure::from(deck.error()));
    }
    if (args.json) return print_json(serialize(DeckCreateResponse::make(*deck)));
    print_line(fmt::format("Created deck: {} (id={})", deck->name, deck->id));
    return {};
}

Outcome deck_use(Storage& storage, const DeckUse& args) {
    auto id = static_cast<std::int64_t>(args.deck);
    auto deck = storage.get_deck_by_id(id);
    if (!deck)
        return std::unexpected(
            Failure::context(fmt::format("failed to read deck {}", args.deck), deck.error()));
    if (!*deck) {
        if (args.json) return exit_json_error("deck_not_found", deck_not_found(args.deck));
        return std::unexpected(Failure::message(fmt::format("deck not found: {}", args.deck)));
    }
    if (auto r = storage.set_active_deck_id((*deck)->id); !r)
        return std::unexpected(
            Failure::context(fmt::format("failed to set active deck {}", args.deck), r.error()));
    if (auto r = storage.set_current_card_id(std::nullopt); !r)
        return std::unexpected(
            Failure::context("failed to clear current card on deck switch", r.error()));
    if (args.json) return print_json(serialize(DeckUseResponse::make(**deck)));
    print_line(fmt::format("Active deck: {} ({})", (*deck)->name, (*deck)->id));
    return {};
}

Outcome deck_delete(Storage& storage, const DeckDelete& args) {
    auto deck = storage.delete_deck(static_cast<std::int64_t>(args.id));
    if (!deck) {
        if (deck.error().kind() == ErrorKind::NotFound) {
            return refuse(args.json, "deck_not_found", deck_not_found(args.id));
        }
        return std::unexpected(Failure::from(deck.error()));
    }
    if (args.json) return print_json(serialize(DeckDeleteResponse::make(*deck)));
    print_line(fmt::format("Deleted deck: {} (id={})", deck->name, deck->id));
    return {};
}

Outcome deck_rename(Storage& storage, const DeckRename& args) {
    auto deck = storage.update_deck_name(static_cast<std::int64_t>(args.id), args.new_name);
    if (!deck) {
        if (deck.error().kind() == ErrorKind::NotFound) {
            return refuse(args.json, "deck_not_found", deck_not_found(args.id));
        }
        if (deck.error().kind() == ErrorKind::AlreadyExists) {
            return refuse(args.json, "deck_already_exists",
                          fmt::format("Deck already exists: {}", args.new_name));
        }
        return std::unexpected(Failure::from(deck.error()));
    }
    if (args.json) return print_json(serialize(DeckRenameResponse::make(*deck)));
    print_line(fmt::format("Renamed deck {} to: {}", args.id, deck->name));
    return {};
}

Outcome deck_current(Storage& storage) {
    auto deck = resolve_deck_scope(storage, std::nullopt, false);
    if (!deck) return std::unexpected(std::move(deck).error());
    if (!*deck) {
        print_line("No decks found.");
        return {};
    }
    print_line(fmt::format("Active deck: {} ({}) {}", (*deck)->name, (*deck)->id,
                           (*deck)->description.value_or("")));
    return {};
}

std::string meanings_text(const Card& card) {
    std::string out;
    for (const auto& m : card.meanings) {
        if (!out.empty()) out += "; ";
        if (!m.part_of_speech.empty()) out += fmt::format("[{}] ", m.part_of_speech);
        out += m.definition;
    }
    return out;
}

}  // namespace

Outcome cmd_init() {
    auto path = Storage::default_path();
    if (!path)
        return std::unexpected(Failure::context("cannot determine data directory", path.error()));
    auto storage = Storage::open(*path);
    if (!storage)
        return std::unexpected(Failure::context(
            fmt::format("cannot initialize database at {}", path->string()), storage.error()));
    { auto closing = std::move(*storage); }
    print_line(fmt::format("Initialized: {}", path->string()));
    return {};
}

Outcome cmd_deck(const DeckCmd& cmd) {
    auto storage = open_storage();
    if (!storage) return std::unexpected(std::move(storage).error());
    return std::visit(
        [&](const auto& c) -> Outcome {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, DeckList>)
                return deck_list(*storage, c);
            else if constexpr (std::is_same_v<T, DeckCreate>)
                return deck_create(*storage, c);
            else if constexpr (std::is_same_v<T, DeckUse>)
                return deck_use(*storage, c);
            else if constexpr (std::is_same_v<T, DeckDelete>)
                return deck_delete(*storage, c);
            else if constexpr (std::is_same_v<T, DeckRename>)
                return deck_rename(*storage, c);
            else
                return deck_current(*storage);
        },
        cmd);
}

Outcome cmd_card_list(const CardListArgs& args) {
    // Values of 2^63 and more arrive negative, as storage's signed integers.
    auto page = static_cast<std::int64_t>(args.page);
    auto page_size = static_cast<std::int64_t>(args.page_size);
    if (page < 1) {
        if (args.json)
            return exit_json_error("invalid_page", "Page must be greater than or equal to 1.");
        return std::unexpected(
            Failure::message(fmt::format("invalid --page '{}', expected a value >= 1", page)));
    }
    if (page_size < 1) {
        if (args.json)
            return exit_json_error("invalid_page_size",
                                   "Page size must be greater than or equal to 1.");
        return std::unexpected(Failure::message(
            fmt::format("invalid --page-size '{}', expected a value >= 1", page_size)));
    }
    auto storage = open_storage();
    if (!storage) return std::unexpected(std::move(storage).error());
    auto deck_id = static_cast<std::int64_t>(args.deck);
    auto deck = storage->get_deck_by_id(deck_id);
    if (!deck)
        return std::unexpected(
            Failure::context(fmt::format("failed to read deck {}", args.deck), deck.error()));
    if (!*deck) {
        if (args.json) return exit_json_error("deck_not_found", deck_not_found(args.deck));
        return std::unexpected(Failure::message(fmt::format("deck not found: {}", args.deck)));
    }
    auto total = storage->card_count_by_deck(deck_id);
    if (!total)
        return std::unexpected(Failure::context(
            fmt::format("failed to count cards for deck '{}'", args.deck), total.error()));
    // An offset past the signed range cannot name a card: clamp it to the end.
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(page - 1, page_size, &offset))
        offset = std::numeric_limits<std::int64_t>::max();
    auto cards = storage->list_cards_by_deck_paginated(deck_id, page_size, offset);
    if (!cards)
        return std::unexpected(Failure::context(
            fmt::format("failed to list cards for deck '{}'", args.deck), cards.error()));

    if (args.json)
        return print_json(
            serialize(CardListResponse::make(**deck, *cards, page, page_size, *total)));
    if (*total == 0) {
        print_line(fmt::format("No cards in deck '{}'.", args.deck));
        return {};
    }
    std::int64_t page_count = *total / page_size + (*total % page_size != 0 ? 1 : 0);
    if (cards->empty()) {
        print_line(fmt::format("No cards on page {} for deck '{}' ({} cards, {} pages).", page,
                               args.deck, *total, page_count));
        return {};
    }
    print_line(fmt::format("Deck: {} ({})  Page {}/{}  Total {}", (*deck)->name, (*deck)->id, page,
                           page_count, *total));
    print_line(fmt::format("{}  {}  {}", pad_right("ID", 6), pad_right("WORD", 20), "MEANINGS"));
    print_line(kRule);
    for (const auto& card : *cards)
        print_line(fmt::format("{}  {}  {}", pad_right(std::to_string(card.id), 6),
                               pad_right(card.word, 20), meanings_text(card)));
    return {};
}

}  // namespace kestrune::cli
