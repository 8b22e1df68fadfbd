// The command tree, declared with CLI11. Every help text, value name and
// default lives here; handlers receive plain records.
#include "args.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <memory>

namespace kestrune::cli {

namespace {

constexpr const char* kJsonHelp = "Emit stable JSON protocol output";
constexpr const char* kDeckIdHelp = "Deck id (numeric, from `deck list`)";
// Shared by `current`, `status`, `stats` and `rate`, where --deck may be left out. `card list`
// requires its --deck and so uses kDeckIdHelp instead.
constexpr const char* kScopeHelp =
    "Deck id used as this command's learning scope (optional, defaults to active deck)";

// CLI11 would wrap "-1" into a huge unsigned value; ids and page numbers must be
// plain digits.
const CLI::Validator kUnsigned(
    [](std::string& value) -> std::string {
        // The number parsed here is thrown away. It only proves that the text fits in 64 bits;
        // CLI11 converts the text again when it stores the option.
        std::uint64_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // from_chars stops quietly at the first character it cannot use, so success alone is not
        // enough: "12x" parses as 12 with end short of the text. "-1" fails the digit test, and
        // 18446744073709551616 (2^64) has only digits but sets ec to out of range.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            ec != std::errc() || end != value.data() + value.size())
            return "Value " + value + " is not a non-negative integer below 2^64";
        // An empty string tells CLI11 that the value is accepted; a non-empty one is the error
        // message.
        return {};
    },
    "", "UNSIGNED");

// Everything the parse writes into; the records are assembled afterwards.
struct Targets {
    // CLI11 keeps references to these fields and writes through them during the parse, so the
    // object has to stay in place until app.parse has returned.
    InitCmd init;
    DeckList deck_list;
    DeckCreate deck_create;
    // Kept apart from the record so that an option not given can be told from its value; it is
    // copied over only when --description was seen.
    std::string deck_create_description;
    DeckUse deck_use;
    DeckDelete deck_delete;
    DeckRename deck_rename;
    CardListArgs card_list;
    ImportArgs import[4];
    // The import arrays run in parallel: index i is the same format here, in `formats` and in the
    // arrays of option pointers. A new format means raising every 4 together, the loop bounds
    // included.
    std::uint64_t import_deck[4] = {};
    std::string import_name[4];
    CardOutputArgs current;
    // Each plain id like this one pairs with an optional `deck` in its record. opt_id joins the
    // two after the parse.
    std::uint64_t current_deck = 0;
    StatusArgs status;
    std::uint64_t status_deck = 0;
    StatsArgs stats;
    std::uint64_t stats_deck = 0;
    RateArgs rate;
    std::uint64_t rate_deck = 0;
};

CLI::Option* add_json(CLI::App* app, bool& flag) {
    return app->add_flag("--json", flag, kJsonHelp);
}

// Every numeric option goes through here, so none can miss the kUnsigned check. The option is
// returned so that the caller can chain required() or default_str(), or keep it to ask later
// whether it was given.
CLI::Option* add_id(CLI::App* app, const std::string& name, std::uint64_t& value,
                    const std::string& help, const char* value_name) {
    return app->add_option(name, value, help)->check(kUnsigned)->type_name(value_name);
}

void configure(CLI::App& app) {
    app.name("kestrune");
    app.description("Vocabulary flashcard CLI");
    app.set_version_flag("-V,--version", "kestrune 0.1.4", "Print version information and exit");
    app.set_help_flag("-h,--help", "Print help and exit");
}

// A command that has subcommands and was given none: its help on stderr, status 2.
std::optional<int> missing_subcommand(CLI::App& app) {
    // Follows the chain of commands that were actually parsed down to the deepest one. For
    // `kestrune deck` it stops at `deck`, for `kestrune deck list` at `list`.
    CLI::App* cur = &app;
    for (;;) {
        CLI::App* next = nullptr;
        // Without an argument get_subcommands gives the parsed subcommands. Option groups are
        // CLI::App objects too and must be passed over, or the walk could end in a group instead
        // of a command.
        for (auto* sub : cur->get_subcommands())
            if (dynamic_cast<CLI::Option_group*>(sub) == nullptr) next = sub;
        if (next == nullptr) break;
        cur = next;
    }
    auto is_command = [](CLI::App* sub) {
        return dynamic_cast<CLI::Option_group*>(sub) == nullptr;
    };
    // With a filter get_subcommands gives the declared subcommands, parsed or not. `deck` still
    // has some here, so its help is printed; `import csv` has only its "target" group, which the
    // filter drops, so it counts as complete.
    auto subs = cur->get_subcommands(is_command);
    if (subs.empty()) return std::nullopt;
    std::cerr << cur->help();
    return 2;
}

}  // namespace

// Yields either the record of the command to run or an exit status when there is nothing left to
// run: 0 after help or version output, 2 after a usage error. The tree is declared first, then
// `help` is handled, then the parse fills the targets, and last the matching record is assembled.
std::variant<Cli, int> parse_args(int argc, char** argv) {
    CLI::App app;
    configure(app);
    Targets t;

    app.add_subcommand("init", "Initialize the database at the platform-default path");

    auto* deck = app.add_subcommand("deck", "Manage decks");
    auto* deck_list = deck->add_subcommand("list", "List all decks");
    add_json(deck_list, t.deck_list.json);
    auto* deck_create = deck->add_subcommand("create", "Create a new deck");
    deck_create->add_option("NAME", t.deck_create.name, "Deck name (e.g. cet4)")
        ->required()
        ->type_name("<NAME>");
    auto* description =
        deck_create
            ->add_option("--description", t.deck_create_description, "Human-readable description")
            ->type_name("<DESCRIPTION>");
    add_json(deck_create, t.deck_create.json);
    auto* deck_use = deck->add_subcommand("use", "Set the active deck by id");
    add_id(deck_use, "DECK", t.deck_use.deck, kDeckIdHelp, "<DECK>")->required();
    add_json(deck_use, t.deck_use.json);
    auto* deck_delete = deck->add_subcommand("delete", "Delete a deck and all its cards");
    add_id(deck_delete, "ID", t.deck_delete.id, "Deck id", "<ID>")->required();
    add_json(deck_delete, t.deck_delete.json);
    auto* deck_rename = deck->add_subcommand("rename", "Rename a deck");
    add_id(deck_rename, "ID", t.deck_rename.id, "Deck id", "<ID>")->required();
    deck_rename->add_option("NEW_NAME", t.deck_rename.new_name, "New name")
        ->required()
        ->type_name("<NEW_NAME>");
    add_json(deck_rename, t.deck_rename.json);
    auto* deck_current = deck->add_subcommand("current", "Show the active deck");

    auto* card = app.add_subcommand("card", "Manage cards");
    auto* card_list = card->add_subcommand("list", "List cards in a deck");
    add_id(card_list, "--deck", t.card_list.deck, kDeckIdHelp, "<DECK>")->required();
    // default_str changes only what the help shows. When --page is absent the value is whatever
    // CardListArgs starts with, so the text and that initial value must be changed together. The
    // same holds for the other default_str calls below.
    add_id(card_list, "--page", t.card_list.page, "Page number, starting from 1", "<PAGE>")
        ->default_str("1");
    add_id(card_list, "--page-size", t.card_list.page_size, "Number of cards per page",
           "<PAGE_SIZE>")
        ->default_str("50");
    add_json(card_list, t.card_list.json);

    auto* import = app.add_subcommand("import", "Import vocabulary decks");
    struct ImportSpec {
        const char* name;
        const char* help;
        ImportFormat format;
    };
    const ImportSpec formats[] = {
        {"qwerty", "Import Qwerty Learner JSON", ImportFormat::Qwerty},
        {"csv", "Import minimal CSV", ImportFormat::Csv},
        {"jsonl", "Import kestrune.deck.v1 JSONL", ImportFormat::Jsonl},
        {"anki-tsv", "Import Anki exported TSV", ImportFormat::AnkiTsv},
    };
    // The app owns these objects; the pointers are kept to ask after the parse which format was
    // used and which of its options were given.
    CLI::App* import_apps[4];
    CLI::Option* import_deck_opts[4];
    CLI::Option* import_name_opts[4];
    for (int i = 0; i < 4; ++i) {
        auto* sub = import->add_subcommand(formats[i].name, formats[i].help);
        import_apps[i] = sub;
        sub->add_option("PATH", t.import[i].path, "Input file path")
            ->required()
            ->type_name("<PATH>");
        // The group exists for require_option(1) below: giving both --deck and --name, or neither,
        // is a parse error and ends with status 2.
        auto* target = sub->add_option_group("target", "Exactly one of --deck or --name");
        import_deck_opts[i] =
            add_id(target, "--deck", t.import_deck[i],
                   "Deck id (numeric, from `deck list`). Use this to import into an existing deck",
                   "<DECK>");
        import_name_opts[i] =
            target
                ->add_option("--name", t.import_name[i],
                             "New deck name. Use this to create a deck and import into it")
                ->type_name("<NAME>");
        target->require_option(1);
        // No validator is attached, so the listed words are not enforced at this point. --format,
        // --range and RATING are declared the same way.
        sub->add_option("--duplicates", t.import[i].duplicates,
                        "Duplicate strategy: merge, skip, overwrite, keep")
            ->type_name("<DUPLICATES>")
            ->default_str("merge");
    }

    auto* current = app.add_subcommand("current", "Show the current selected card");
    add_json(current, t.current.json);
    auto* current_deck = add_id(current, "--deck", t.current_deck, kScopeHelp, "<DECK>");
    current
        ->add_option("--format", t.current.format,
                     "Human-readable output format: plain, compact, status")
        ->type_name("<FORMAT>")
        ->default_str("plain");

    auto* status = app.add_subcommand("status", "Show today's learning status");
    add_json(status, t.status.json);
    auto* status_deck = add_id(status, "--deck", t.status_deck, kScopeHelp, "<DECK>");
    status
        ->add_option("--format", t.status.format,
                     "Human-readable output format: plain, compact, statusline")
        ->type_name("<FORMAT>")
        ->default_str("plain");

    auto* stats = app.add_subcommand("stats", "Show review statistics");
    add_json(stats, t.stats.json);
    auto* stats_deck = add_id(stats, "--deck", t.stats_deck, kScopeHelp, "<DECK>");
    stats->add_option("--range", t.stats.range, "Time range. The first implementation supports 7d")
        ->type_name("<RANGE>")
        ->default_str("7d");

    auto* rate = app.add_subcommand("rate", "Rate the current card: again, hard, good, easy");
    rate->add_option("RATING", t.rate.rating, "Review rating: again, hard, good, easy")
        ->required()
        ->type_name("<RATING>");
    auto* rate_deck = add_id(rate, "--deck", t.rate_deck, kScopeHelp, "<DECK>");
    add_json(rate, t.rate.json);

    // Declared so that `help` appears in the command list; its words are normally resolved by the
    // branch ahead of the parse.
    auto* help = app.add_subcommand("help", "Print the help of a command (e.g. `help deck use`)");
    help->add_option("COMMAND", "The command whose help to print")->type_name("<COMMAND>...");

    // Has to come before argv[1] is read below.
    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
    }
    // `help deck use`: the words after "help" name a command, whose help goes
    // to stdout. Handled before parsing, as those words are commands themselves.
    if (std::string_view(argv[1]) == "help") {
        // Each word goes one level down: `help deck use` moves from the app to `deck` and then to
        // `use`. With no words the target stays the app and the general help is printed.
        CLI::App* target = &app;
        for (int i = 2; i < argc; ++i) {
            CLI::App* next = nullptr;
            try {
                // get_subcommand throws for an unknown name. The empty handler leaves `next` null,
                // so that case shares the error below with `help help`.
                next = target->get_subcommand(argv[i]);
            } catch (const CLI::OptionNotFound&) {
            }
            if (next == nullptr || next == help) {
                std::cerr << "error: unrecognized subcommand '" << argv[i] << "'\n"
                          << "Run with --help for more information.\n";
                return 2;
            }
            target = next;
        }
        std::cout << target->help();
        return 0;
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one; otherwise `--help` would return 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        // exit is called for the message it prints. Its own code, which differs by kind of error,
        // is dropped so that usage errors give 2.
        app.exit(e, std::cout, std::cerr);
        return 2;
    }

    // Needs the finished parse. No command is marked as requiring a subcommand, so a bare
    // `kestrune deck` parses without error and is caught here.
    if (auto status_code = missing_subcommand(app)) return *status_code;

    // Goes by the count and not the value, since `--deck 0` and no --deck both leave 0 in the
    // target.
    auto opt_id = [](CLI::Option* opt, std::uint64_t v) {
        return opt->count() > 0 ? std::optional<std::uint64_t>(v) : std::nullopt;
    };

    // `init` has no branch below: this starting value is its result.
    Cli cli{InitCmd{}};
    if (deck->parsed()) {
        if (deck_list->parsed())
            cli.cmd = DeckCmd{t.deck_list};
        else if (deck_create->parsed()) {
            if (description->count() > 0) t.deck_create.description = t.deck_create_description;
            cli.cmd = DeckCmd{t.deck_create};
        } else if (deck_use->parsed())
            cli.cmd = DeckCmd{t.deck_use};
        else if (deck_delete->parsed())
            cli.cmd = DeckCmd{t.deck_delete};
        else if (deck_rename->parsed())
            cli.cmd = DeckCmd{t.deck_rename};
        else if (deck_current->parsed())
            cli.cmd = DeckCmd{DeckCurrent{}};
    } else if (card->parsed()) {
        // `list` is the only subcommand of `card`, and a bare `card` has already returned above,
        // so no further test is needed.
        cli.cmd = CardCmd{t.card_list};
    } else if (import->parsed()) {
        for (int i = 0; i < 4; ++i) {
            if (!import_apps[i]->parsed()) continue;
            ImportArgs args = t.import[i];
            // The "target" group let exactly one of the two options through, so one of `deck` and
            // `name` is filled from the command line and the other is left unset.
            args.deck = opt_id(import_deck_opts[i], t.import_deck[i]);
            if (import_name_opts[i]->count() > 0) args.name = t.import_name[i];
            cli.cmd = ImportCmd{formats[i].format, std::move(args)};
        }
    } else if (current->parsed()) {
        // The parse wrote the other fields straight into the record; only the optional deck is
        // still to be filled in, here and in the three branches below.
        t.current.deck = opt_id(current_deck, t.current_deck);
        cli.cmd = CurrentCmd{t.current};
    } else if (status->parsed()) {
        t.status.deck = opt_id(status_deck, t.status_deck);
        cli.cmd = StatusCmd{t.status};
    } else if (stats->parsed()) {
        t.stats.deck = opt_id(stats_deck, t.stats_deck);
        cli.cmd = StatsCmd{t.stats};
    } else if (rate->parsed()) {
        t.rate.deck = opt_id(rate_deck, t.rate_deck);
        cli.cmd = RateCmd{t.rate};
    }
    return cli;
}

}  // namespace kestrune::cli
