// init, the deck commands and the card list.
#include <fmt/format.h>

#include <limits>

#include "cmd/commands.hpp"
#include "protocol/responses.hpp"

namespace kestrune::cli {

namespace {

constexpr std::string_view kRule = "------------------------------------------------------------";

// Takes the id unsigned, so that an id of 2^63 or more is shown as a positive number and not as
// the negative one that the cast for storage makes of it.
std::string deck_not_found(std::uint64_t id) {
    return fmt::format("Deck not found: {}", id);
}

}  // namespace

// Opening the database at the default path is the whole of the work; the opened storage is not
// kept. The path is resolved separately so that both messages can show it.
Outcome cmd_init() {
    auto path = TRY_AS_FAILURE(Storage::default_path(), "cannot determine data directory");
    TRY_AS_FAILURE(Storage::open(path),
                   fmt::format("cannot initialize database at {}", path.string()));
    print_line(fmt::format("Initialized: {}", path.string()));
    return {};
}

Outcome cmd_deck_list(const DeckListArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    auto decks = TRY_AS_FAILURE(storage.list_decks(), "failed to list decks");
    auto active = TRY_AS_FAILURE(storage.get_active_deck_id(), "failed to read active deck");
    // Comes before the check for an empty list, so JSON callers get a document even when there are
    // no decks.
    if (args.json) return print_json(serialize(DeckListResponse::make(decks, active)));
    if (decks.empty()) {
        print_line("No decks found.");
        return {};
    }
    // The widths 6, 6 and 20 must match those in the row format below, or the columns no longer
    // line up.
    print_line(fmt::format("{}  {}  {}  {}", pad_right("ACTIVE", 6), pad_right("ID", 6),
                           pad_right("NAME", 20), "DESCRIPTION"));
    print_line(kRule);
    for (const auto& d : decks) {
        // With no active deck stored, the first test fails and no row gets the star.
        bool is_active = active && *active == d.id;
        print_line(fmt::format("{}  {}  {}  {}", pad_right(is_active ? "*" : "", 6),
                               pad_right(std::to_string(d.id), 6), pad_right(d.name, 20),
                               d.description.value_or("")));
    }
    return {};
}

Outcome cmd_deck_create(const DeckCreateArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    // The result is held unopened so that a name already taken can become a refusal with its own
    // code. Any other error passes that test and is returned as a plain failure by the
    // TRY_AS_FAILURE that follows it. Delete and rename use the same pattern.
    auto created = storage.insert_deck(args.name, args.description);
    if (!created && created.error().kind() == ErrorKind::AlreadyExists)
        return refuse(args.json, "deck_already_exists",
                      fmt::format("Deck already exists: {}", args.name));
    auto deck = TRY_AS_FAILURE(std::move(created));
    if (args.json) return print_json(serialize(DeckCreateResponse::make(deck)));
    print_line(fmt::format("Created deck: {} (id={})", deck.name, deck.id));
    return {};
}

Outcome cmd_deck_use(const DeckUseArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(storage.get_deck_by_id(static_cast<std::int64_t>(args.deck)),
                               fmt::format("failed to read deck {}", args.deck));
    if (!deck)
        return refuse(args.json, "deck_not_found", deck_not_found(args.deck),
                      fmt::format("deck not found: {}", args.deck));
    // Written only after the deck was found, so an unknown id leaves the previous choice of deck
    // in place.
    TRY_AS_FAILURE(storage.set_active_deck_id(deck->id),
                   fmt::format("failed to set active deck {}", args.deck));
    // The current card was picked under the previous choice of deck and must not outlive it. This
    // also runs when the chosen deck was already the active one, so choosing it again drops the
    // current card too.
    TRY_AS_FAILURE(storage.set_current_card_id(std::nullopt),
                   "failed to clear current card on deck switch");
    if (args.json) return print_json(serialize(DeckUseResponse::make(*deck)));
    print_line(fmt::format("Active deck: {} ({})", deck->name, deck->id));
    return {};
}

Outcome cmd_deck_delete(const DeckDeleteArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    // Storage hands back the deleted deck, which is where the message and the JSON get its name
    // once the row is gone.
    auto deleted = storage.delete_deck(static_cast<std::int64_t>(args.id));
    if (!deleted && deleted.error().kind() == ErrorKind::NotFound)
        return refuse(args.json, "deck_not_found", deck_not_found(args.id));
    auto deck = TRY_AS_FAILURE(std::move(deleted));
    if (args.json) return print_json(serialize(DeckDeleteResponse::make(deck)));
    print_line(fmt::format("Deleted deck: {} (id={})", deck.name, deck.id));
    return {};
}

Outcome cmd_deck_rename(const DeckRenameArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    // Two errors get their own refusal here: an id that does not exist and a new name that another
    // deck holds. On success the deck that comes back supplies the name that is printed.
    auto renamed = storage.update_deck_name(static_cast<std::int64_t>(args.id), args.new_name);
    if (!renamed && renamed.error().kind() == ErrorKind::NotFound)
        return refuse(args.json, "deck_not_found", deck_not_found(args.id));
    if (!renamed && renamed.error().kind() == ErrorKind::AlreadyExists)
        return refuse(args.json, "deck_already_exists",
                      fmt::format("Deck already exists: {}", args.new_name));
    auto deck = TRY_AS_FAILURE(std::move(renamed));
    if (args.json) return print_json(serialize(DeckRenameResponse::make(deck)));
    print_line(fmt::format("Renamed deck {} to: {}", args.id, deck.name));
    return {};
}

Outcome cmd_deck_current() {
    auto storage = TRY_AS_FAILURE(open_storage());
    // No deck is passed, so the choice is left to resolve_deck_scope. An empty result is not an
    // error here: it prints a sentence and the command succeeds.
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, std::nullopt, false));
    if (!deck) {
        print_line("No decks found.");
        return {};
    }
    print_line(fmt::format("Active deck: {} ({}) {}", deck->name, deck->id,
                           deck->description.value_or("")));
    return {};
}

Outcome cmd_card_list(const CardListArgs& args) {
    // Values of 2^63 and more arrive negative, as storage's signed integers.
    auto page = static_cast<std::int64_t>(args.page);
    auto page_size = static_cast<std::int64_t>(args.page_size);
    // Refuses 0 as well as the values that the cast made negative, and does so before the database
    // is opened. The long message prints the signed number, so 2^64 - 1 is reported as -1.
    if (page < 1)
        return refuse(args.json, "invalid_page", "Page must be greater than or equal to 1.",
                      fmt::format("invalid --page '{}', expected a value >= 1", page));
    // The page count further down divides by this number, so a zero must not get past this point.
    if (page_size < 1)
        return refuse(args.json, "invalid_page_size",
                      "Page size must be greater than or equal to 1.",
                      fmt::format("invalid --page-size '{}', expected a value >= 1", page_size));
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck_id = static_cast<std::int64_t>(args.deck);
    auto deck = TRY_AS_FAILURE(storage.get_deck_by_id(deck_id),
                               fmt::format("failed to read deck {}", args.deck));
    if (!deck)
        return refuse(args.json, "deck_not_found", deck_not_found(args.deck),
                      fmt::format("deck not found: {}", args.deck));
    // Counts the whole deck, not the page, because the page count and the reported total need it.
    auto total = TRY_AS_FAILURE(storage.card_count_by_deck(deck_id),
                                fmt::format("failed to count cards for deck '{}'", args.deck));
    // An offset past the signed range cannot name a card: clamp it to the end.
    std::int64_t offset = 0;
    // Page 3 with 20 cards a page gives (3 - 1) * 20 = 40 cards to pass over. Both factors are
    // known to be non-negative after the checks above, so the product can only overflow upwards
    // and the largest value is the right clamp.
    if (__builtin_mul_overflow(page - 1, page_size, &offset))
        offset = std::numeric_limits<std::int64_t>::max();
    auto cards = TRY_AS_FAILURE(storage.list_cards_by_deck_paginated(deck_id, page_size, offset),
                                fmt::format("failed to list cards for deck '{}'", args.deck));

    if (args.json)
        return print_json(serialize(CardListResponse::make(*deck, cards, page, page_size, total)));
    // Separates a deck without cards from a page past the end, which is handled below. JSON output
    // has already returned, with an empty list in both cases.
    if (total == 0) {
        print_line(fmt::format("No cards in deck '{}'.", args.deck));
        return {};
    }
    // Rounds up: 45 cards at 20 a page give 2 + 1 = 3 pages, and 40 give exactly 2. The usual
    // (total + page_size - 1) / page_size could overflow with a very large page size.
    std::int64_t page_count = total / page_size + (total % page_size != 0 ? 1 : 0);
    // The deck has cards at this point, so an empty page means the number lies past the last one,
    // such as page 4 of 45 cards at 20 a page, whose offset is 60.
    if (cards.empty()) {
        print_line(fmt::format("No cards on page {} for deck '{}' ({} cards, {} pages).", page,
                               args.deck, total, page_count));
        return {};
    }
    print_line(fmt::format("Deck: {} ({})  Page {}/{}  Total {}", deck->name, deck->id, page,
                           page_count, total));
    print_card_table(cards);
    return {};
}

}  // namespace kestrune::cli
