// The command tree, declared with CLI11. Every command is a subcommand object
// with its options and the handler it runs; every help text, value name and
// default lives here. Adding a command is one entry here plus its handler.
#include "command_tree.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "argument_values.hpp"
#include "cmd/commands.hpp"
#include "cmd/completions.hpp"
#include "study_keys.hpp"

namespace kestrune::cli {

namespace {

constexpr const char* kJsonHelp = "Emit stable JSON protocol output";
constexpr const char* kDeckIdHelp = "Deck id (numeric, from `deck list`)";
constexpr const char* kScopeHelp =
    "Deck id used as this command's learning scope (optional, defaults to active deck)";

// CLI11 would wrap "-1" into a huge unsigned value; ids and page numbers must be
// plain digits.
const CLI::Validator kUnsigned(
    [](std::string& value) -> std::string {
        std::uint64_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            ec != std::errc() || end != value.data() + value.size())
            return "Value " + value + " is not a non-negative integer below 2^64";
        return {};
    },
    "", "UNSIGNED");

// A count that must be at least one, checked after kUnsigned.
const CLI::Validator kPositive(
    [](std::string& value) -> std::string {
        if (value.find_first_not_of('0') == std::string::npos)
            return "Value " + value + " is not a positive integer";
        return {};
    },
    "", "POSITIVE");

// Declares commands and binds each to its handler: when CLI11 has parsed a
// command, its callback leaves the handler, with the command's own arguments,
// to be run.
class Tree {
public:
    // A command whose handler takes arguments; returns the command and the
    // record its options fill.
    template <class Args>
    std::pair<CLI::App*, Args*> command(CLI::App* parent, const char* name, const char* help,
                                        Outcome (*handler)(const Args&), Args initial = {}) {
        auto* sub = parent->add_subcommand(name, help);
        auto args = std::make_shared<Args>(std::move(initial));
        sub->callback([this, args, handler] { run_ = [args, handler] { return handler(*args); }; });
        return {sub, args.get()};
    }

    // A command without options.
    CLI::App* command(CLI::App* parent, const char* name, const char* help, Outcome (*handler)()) {
        auto* sub = parent->add_subcommand(name, help);
        sub->callback([this, handler] { run_ = handler; });
        return sub;
    }

    Handler handler() const { return run_; }

    // Declares only the top-level command `name` (with all its own
    // subcommands and options), when the command line can name no other.
    void declare_only(std::string_view name) { only_ = name; }
    bool wanted(std::string_view name) const { return !only_ || *only_ == name; }

private:
    Handler run_;
    std::optional<std::string_view> only_;
};

// Every top-level command. A command line whose first word is one of these
// and whose other words are none of them can only run that command, so only
// its part of the tree is built: a command sitting in a shell prompt does not
// pay for declaring all the others.
constexpr std::string_view kTopLevel[] = {
    "init",     "deck",   "card",  "export", "backup", "import",      "current",
    "status",   "stats",  "rate",  "study",  "undo",   "completions", "manual",
    "optimize", "config", "graph", "serve",  "sync",
};

bool is_top_level(std::string_view word) {
    return std::find(std::begin(kTopLevel), std::end(kTopLevel), word) != std::end(kTopLevel) ||
           word == "help";
}

std::optional<std::string_view> sole_command(int argc, char** argv) {
    if (argc < 2 || !is_top_level(argv[1]) || std::string_view(argv[1]) == "help")
        return std::nullopt;
    for (int i = 2; i < argc; ++i)
        if (is_top_level(argv[i])) return std::nullopt;
    return std::string_view(argv[1]);
}

CLI::Option* add_json(CLI::App* app, bool& flag) {
    return app->add_flag("--json", flag, kJsonHelp);
}

CLI::Option* add_id(CLI::App* app, const std::string& name, std::uint64_t& value,
                    const std::string& help, const char* value_name) {
    return app->add_option(name, value, help)->check(kUnsigned)->type_name(value_name);
}

CLI::Option* add_id(CLI::App* app, const std::string& name, std::optional<std::uint64_t>& value,
                    const std::string& help, const char* value_name) {
    return app
        ->add_option_function<std::uint64_t>(
            name, [&value](const std::uint64_t& v) { value = v; }, help)
        ->check(kUnsigned)
        ->type_name(value_name);
}

CLI::Option* add_text(CLI::App* app, const std::string& name, std::optional<std::string>& value,
                      const std::string& help, const char* value_name) {
    return app
        ->add_option_function<std::string>(
            name, [&value](const std::string& v) { value = v; }, help)
        ->type_name(value_name);
}

CLI::Option* add_scope(CLI::App* app, std::optional<std::uint64_t>& deck) {
    return add_id(app, "--deck", deck, kScopeHelp, "<DECK>");
}

void declare(CLI::App& app, Tree& tree) {
    app.name("kestrune");
    app.description("Vocabulary flashcard CLI");
    app.set_version_flag("-V,--version", "kestrune 0.1.4", "Print version information and exit");
    app.set_help_flag("-h,--help", "Print help and exit");

    if (tree.wanted("init"))
        tree.command(&app, "init", "Initialize the database at the platform-default path",
                     cmd_init);

    if (tree.wanted("deck")) {
        auto* deck = app.add_subcommand("deck", "Manage decks");
        {
            auto [list, a] = tree.command(deck, "list", "List all decks", cmd_deck_list);
            add_json(list, a->json);
        }
        {
            auto [create, a] = tree.command(deck, "create", "Create a new deck", cmd_deck_create);
            create->add_option("NAME", a->name, "Deck name (e.g. cet4)")
                ->required()
                ->type_name("<NAME>");
            create
                ->add_option_function<std::string>(
                    "--description", [a](const std::string& v) { a->description = v; },
                    "Human-readable description")
                ->type_name("<DESCRIPTION>");
            add_json(create, a->json);
        }
        {
            auto [use, a] = tree.command(deck, "use", "Set the active deck by id", cmd_deck_use);
            add_id(use, "DECK", a->deck, kDeckIdHelp, "<DECK>")->required();
            add_json(use, a->json);
        }
        {
            auto [del, a] =
                tree.command(deck, "delete", "Delete a deck and all its cards", cmd_deck_delete);
            add_id(del, "ID", a->id, "Deck id", "<ID>")->required();
            add_json(del, a->json);
        }
        {
            auto [rename, a] = tree.command(deck, "rename", "Rename a deck", cmd_deck_rename);
            add_id(rename, "ID", a->id, "Deck id", "<ID>")->required();
            rename->add_option("NEW_NAME", a->new_name, "New name")
                ->required()
                ->type_name("<NEW_NAME>");
            add_json(rename, a->json);
        }
        tree.command(deck, "current", "Show the active deck", cmd_deck_current);
        {
            auto [config, a] = tree.command(
                deck, "config", "Show or set a deck's desired retention and new cards per day",
                cmd_deck_config);
            add_id(config, "ID", a->id, "Deck id", "<ID>")->required();
            config
                ->add_option_function<std::string>(
                    "--retention", [a](const std::string& v) { a->retention = v; },
                    "Desired retention, from 0.70 to 0.97 (default 0.9)")
                ->type_name("<R>");
            config
                ->add_option_function<std::string>(
                    "--new-per-day", [a](const std::string& v) { a->new_per_day = v; },
                    "New cards introduced per day, from 0 to 9999 (default 20)")
                ->type_name("<N>");
            add_text(config, "--leech", a->leech,
                     "What happens to a card at 8 lapses and every 4 after: tag (default) or "
                     "suspend (tag it and suspend it)",
                     "<tag|suspend>");
            add_json(config, a->json);
        }
    }

    if (tree.wanted("card")) {
        auto* card = app.add_subcommand("card", "Manage cards");
        {
            auto [list, a] = tree.command(card, "list", "List cards in a deck", cmd_card_list);
            add_id(list, "--deck", a->deck, kDeckIdHelp, "<DECK>")->required();
            add_id(list, "--page", a->page, "Page number, starting from 1", "<PAGE>")
                ->default_str("1");
            add_id(list, "--page-size", a->page_size, "Number of cards per page", "<PAGE_SIZE>")
                ->default_str("50");
            add_json(list, a->json);
        }
        {
            auto [add, a] = tree.command(card, "add", "Add one new card to a deck", cmd_card_add);
            add->add_option("WORD", a->word, "The word or term")->required()->type_name("<WORD>");
            add->add_option("--meaning", a->meaning, "Definition of the word")
                ->required()
                ->type_name("<TEXT>");
            add_text(add, "--pos", a->pos, "Part of speech (e.g. n., verb)", "<POS>");
            add_text(add, "--example", a->example, "An example sentence", "<TEXT>");
            add_text(add, "--pronunciation", a->pronunciation,
                     "Pronunciation as written (e.g. \"US ˈæpəl\")", "<TEXT>");
            add->add_option("--tag", a->tags, "A tag (repeatable)")
                ->type_name("<TAG>")
                ->allow_extra_args(false);
            add->add_option("--language", a->language, "Language of the word")
                ->type_name("<LANG>")
                ->default_str("en");
            add_scope(add, a->deck);
            add_json(add, a->json);
        }
        {
            auto [show, a] = tree.command(
                card, "show", "Show a card with its scheduling state and review history",
                cmd_card_show);
            add_id(show, "ID", a->id, "Card id (from `card list` or `card find`)", "<ID>")
                ->required();
            add_json(show, a->json);
        }
        {
            auto [edit, a] = tree.command(
                card, "edit",
                "Change a card's content (id, state and history stay). Without change options, "
                "opens $VISUAL, else $EDITOR, else vi on the card",
                cmd_card_edit);
            add_id(edit, "ID", a->id, "Card id", "<ID>")->required();
            add_text(edit, "--word", a->word, "New word", "<W>");
            add_text(edit, "--meaning", a->meaning,
                     "New definition of the first meaning (a card without one gets one)", "<TEXT>");
            add_text(edit, "--pos", a->pos, "New part of speech of the first meaning", "<POS>");
            add_text(edit, "--example", a->example,
                     "New example of the first meaning (empty removes it)", "<TEXT>");
            add_text(edit, "--pronunciation", a->pronunciation,
                     "Replaces the first pronunciation (empty removes it)", "<TEXT>");
            add_text(edit, "--language", a->language, "New language of the word", "<LANG>");
            auto* tag = edit->add_option("--tag", a->tags, "Replaces the tags (repeatable)")
                            ->type_name("<TAG>")
                            ->allow_extra_args(false);
            edit->add_flag("--no-tags", a->no_tags, "Removes every tag")->excludes(tag);
            add_json(edit, a->json);
        }
        {
            auto [del, a] = tree.command(
                card, "delete", "Delete a card with its scheduling state and review history",
                cmd_card_delete);
            add_id(del, "ID", a->id, "Card id", "<ID>")->required();
            add_json(del, a->json);
        }
        {
            auto [find, a] = tree.command(
                card, "find",
                "Find cards whose word or any definition contains TEXT. Letters A-Z match "
                "regardless of case; other characters (accented, Cyrillic, ...) match exactly",
                cmd_card_find);
            add_text(find, "TEXT", a->text, "Text to look for (optional with --tag)", "<TEXT>");
            add_text(find, "--tag", a->tag, "Only cards with this tag (e.g. leech)", "<TAG>");
            add_id(find, "--deck", a->deck, "Deck id to search (default: every deck)", "<DECK>");
            add_json(find, a->json);
            // Without --tag, TEXT stays the required argument it always was.
            find->parse_complete_callback([a] {
                if (!a->text && !a->tag) throw CLI::RequiredError("TEXT");
            });
        }
        {
            using HoldHandler = Outcome (*)(const CardHoldArgs&);
            const std::tuple<const char*, const char*, HoldHandler> holds[] = {
                {"suspend", "Keep cards out of study until unsuspended", cmd_card_suspend},
                {"unsuspend", "Return suspended cards to study", cmd_card_unsuspend},
                {"bury", "Hide cards until the learner's next day", cmd_card_bury},
                {"unbury", "Return buried cards to study today", cmd_card_unbury},
            };
            for (const auto& [name, help, handler] : holds) {
                auto [sub, a] = tree.command(card, name, help, handler);
                sub->add_option("ID", a->ids, "Card ids")
                    ->required()
                    ->check(kUnsigned)
                    ->type_name("<ID>...");
                add_json(sub, a->json);
            }
        }
    }

    if (tree.wanted("export")) {
        auto [exp, a] = tree.command(
            &app, "export",
            "Export a deck's cards (kestrune.deck.v1 JSONL or CSV) or its review log (CSV)",
            cmd_export);
        add_id(exp, "--deck", a->deck, "Deck id to export (optional, defaults to active deck)",
               "<DECK>");
        auto* format = exp->add_option("--format", a->format, "Card format: jsonl, csv")
                           ->type_name("<FORMAT>")
                           ->default_str("jsonl")
                           ->check(CLI::IsMember({"jsonl", "csv"}));
        add_text(exp, "--output", a->output,
                 "Write to this file (replaced only when complete) instead of standard output",
                 "<PATH>");
        exp->add_flag("--reviews", a->reviews,
                      "Export the deck's review log as CSV (card_id, word, reviewed_at, rating, "
                      "elapsed_days, scheduled_days) instead of its cards")
            ->excludes(format);
    }
    if (tree.wanted("sync")) {
        auto [sync, a] = tree.command(
            &app, "sync",
            "Exchange changes with other devices through a shared folder (Syncthing, git...)",
            cmd_sync);
        sync->add_option("DIR", a->dir, "The shared folder (default: `config sync-dir`)")
            ->type_name("<DIR>");
        add_json(sync, a->json);
    }
    if (tree.wanted("backup")) {
        auto [backup, a] = tree.command(
            &app, "backup", "Write a consistent copy of the whole database to PATH", cmd_backup);
        backup->add_option("PATH", a->path, "Where to write the copy")
            ->required()
            ->type_name("<PATH>");
        backup->add_flag("--force", a->force, "Replace PATH if it exists");
        add_json(backup, a->json);
    }

    if (tree.wanted("serve")) {
        auto [serve, a] = tree.command(
            &app, "serve",
            "Answer word-mining tools (popup dictionaries) over HTTP on this machine", cmd_serve);
        serve
            ->add_option("--bind", a->bind,
                         "Listen on this address (default 127.0.0.1; any other than loopback is "
                         "reachable from other machines)")
            ->type_name("<ADDR>");
        serve->add_option("--port", a->port, "Listen on this port (0: any free port)")
            ->default_val(8765)
            ->type_name("<N>");
        add_text(serve, "--api-key", a->api_key, "Answer only requests that carry this key",
                 "<KEY>");
        serve
            ->add_option("--allow-origin", a->allow_origins,
                         "Let pages from this origin call (repeatable; default http://localhost)")
            ->type_name("<ORIGIN>");
    }

    if (tree.wanted("import")) {
        auto* import = app.add_subcommand("import", "Import vocabulary decks");
        struct Format {
            const char* name;
            const char* help;
            ImportFormat format;
        };
        for (const Format& f :
             {Format{"qwerty", "Import Qwerty Learner JSON", ImportFormat::Qwerty},
              Format{"csv", "Import minimal CSV", ImportFormat::Csv},
              Format{"jsonl", "Import kestrune.deck.v1 JSONL", ImportFormat::Jsonl},
              Format{"anki-tsv", "Import Anki exported TSV", ImportFormat::AnkiTsv}}) {
            ImportArgs initial;
            initial.format = f.format;
            auto [sub, a] = tree.command(import, f.name, f.help, cmd_import, std::move(initial));
            sub->add_option("PATH", a->path, "Input file path")->required()->type_name("<PATH>");
            auto* target = sub->add_option_group("target", "Exactly one of --deck or --name");
            add_id(target, "--deck", a->deck,
                   "Deck id (numeric, from `deck list`). Use this to import into an existing deck",
                   "<DECK>");
            target
                ->add_option_function<std::string>(
                    "--name", [a](const std::string& v) { a->name = v; },
                    "New deck name. Use this to create a deck and import into it")
                ->type_name("<NAME>");
            target->require_option(1);
            sub->add_option("--duplicates", a->duplicates,
                            "Duplicate strategy: merge, skip, overwrite, keep")
                ->type_name("<DUPLICATES>")
                ->default_str("merge");
        }
        {
            auto [sub, a] = tree.command(
                import, "anki",
                "Import an Anki package, collection or headed text export, with review history",
                cmd_import_anki);
            sub->add_option("PATH", a->path, "An .apkg/.colpkg, a collection or a text export")
                ->required()
                ->type_name("<PATH>");
            auto* target = sub->add_option_group("target", "At most one of --deck or --name");
            add_id(target, "--deck", a->deck, "Put every card into this existing deck", "<ID>");
            target
                ->add_option_function<std::string>(
                    "--name", [a](const std::string& v) { a->name = v; },
                    "Put every card into a new deck of this name")
                ->type_name("<NAME>");
            target->require_option(0, 1);
            sub->add_option("--anki-deck", a->anki_decks,
                            "Read only this Anki deck (full path; includes its children)")
                ->type_name("<NAME>");
            sub->add_option("--field", a->fields,
                            "Note field for a card part: word, meaning, pronunciation, example, "
                            "pos (KEY=FIELD)")
                ->type_name("<KEY>=<FIELD>");
            sub->add_option("--template", a->template_name,
                            "Take the history from the card of this template")
                ->type_name("<NAME>");
            sub->add_option("--language", a->language, "Language of the cards")
                ->type_name("<LANG>");
            sub->add_flag("--no-history", a->no_history, "Import content only");
            sub->add_option("--duplicates", a->duplicates,
                            "Duplicate strategy: merge, skip, overwrite, keep")
                ->type_name("<STRATEGY>")
                ->default_str("merge");
            add_json(sub, a->json);
        }
    }

    if (tree.wanted("current")) {
        auto [current, a] =
            tree.command(&app, "current", "Show the current selected card", cmd_current);
        add_json(current, a->json);
        add_scope(current, a->deck);
        current
            ->add_option("--format", a->format,
                         "Human-readable output format: plain, compact, status")
            ->type_name("<FORMAT>")
            ->default_str("plain");
    }
    if (tree.wanted("status")) {
        auto [status, a] = tree.command(&app, "status", "Show today's learning status", cmd_status);
        add_json(status, a->json);
        add_scope(status, a->deck);
        status
            ->add_option("--format", a->format,
                         "Human-readable output format: plain, compact, statusline")
            ->type_name("<FORMAT>")
            ->default_str("plain");
    }
    if (tree.wanted("stats")) {
        auto [stats, a] = tree.command(&app, "stats", "Show review statistics", cmd_stats);
        add_json(stats, a->json);
        add_scope(stats, a->deck);
        stats->add_option("--range", a->range, "Time range. The first implementation supports 7d")
            ->type_name("<RANGE>")
            ->default_str("7d");
    }
    if (tree.wanted("rate")) {
        auto [rate, a] =
            tree.command(&app, "rate", "Rate the current card: again, hard, good, easy", cmd_rate);
        rate->add_option("RATING", a->rating, "Review rating: again, hard, good, easy")
            ->required()
            ->type_name("<RATING>");
        add_scope(rate, a->deck);
        add_json(rate, a->json);
        add_id(rate, "--card", a->card,
               "Rate only if the current card is this card id (db_id); otherwise rate nothing",
               "<ID>");
    }
    if (tree.wanted("study")) {
        auto [study, a] = tree.command(
            &app, "study",
            "Study interactively: see the word, reveal the meaning, rate with one key", cmd_study);
        auto* scope = add_scope(study, a->deck);
        add_id(study, "--limit", a->limit, "End the session after this many ratings", "<N>")
            ->check(kPositive);
        study
            ->add_flag("--all-decks", a->all_decks,
                       "Study every deck at once: the due cards of all decks, most likely "
                       "forgotten first, then new cards deck by deck")
            ->excludes(scope);
        auto* type = study->add_flag(
            "--type", a->type,
            "Type the word from its meanings: the mistakes are marked and a rating suggested");
        auto* exact =
            study->add_flag("--exact", a->exact, "With --type: case and accents count too")
                ->needs(type);
        study
            ->add_flag("--ignore-accents", a->ignore_accents,
                       "With --type: letters match whatever their accents")
            ->needs(type)
            ->excludes(exact);
        study->add_flag("--speak", a->speak,
                        "Speak each word as its card appears (espeak-ng, or $KESTRUNE_SPEAK)");
        auto* cram = study->add_flag(
            "--cram", a->cram,
            "Go through every card, due or not, in a shuffled order; nothing is stored");
        add_id(study, "--seed", a->seed, "With --cram: the shuffle's seed, for a repeatable order",
               "<N>")
            ->needs(cram);
        study
            ->add_option("--tag", a->tags, "Only the cards with this tag (repeatable: any of them)")
            ->type_name("<TAG>")
            ->allow_extra_args(false)
            ->check(CLI::Validator(
                [](std::string& value) -> std::string {
                    return value.empty() ? "a tag must not be empty" : "";
                },
                "", "TAG"));
        study->footer(study_key_help());
    }
    if (tree.wanted("undo")) {
        auto [undo, a] = tree.command(
            &app, "undo", "Take back the last rating in the deck and show that card again",
            cmd_undo);
        add_scope(undo, a->deck);
        add_json(undo, a->json);
    }

    if (tree.wanted("completions")) {
        auto [completions, a] = tree.command(
            &app, "completions", "Print the shell completion script for bash, zsh or fish",
            cmd_completions);
        completions->add_option("SHELL", a->shell, "Shell: bash, zsh, fish")
            ->required()
            ->type_name("<SHELL>")
            ->check(CLI::IsMember(std::vector<std::string>(kShells.begin(), kShells.end())));
    }
    if (tree.wanted("manual"))
        tree.command(&app, "manual", "Print the manual page as roff", cmd_manual)->group("");

    if (tree.wanted("optimize")) {
        auto [optimize, a] =
            tree.command(&app, "optimize", "Fit the scheduling parameters to a deck's own reviews",
                         cmd_optimize);
        add_scope(optimize, a->deck);
        auto* apply = optimize->add_flag(
            "--apply", a->apply, "Schedule the deck with the fitted parameters from now on");
        auto* reset =
            optimize->add_flag("--reset", a->reset, "Return the deck to the default parameters");
        apply->excludes(reset);
        add_json(optimize, a->json);
    }

    if (tree.wanted("config")) {
        auto [config, a] = tree.command(
            &app, "config",
            "Show the settings, or set one: `config day-start 04:00`, `config day-start off`",
            cmd_config);
        add_text(config, "NAME", a->name, "Setting name (e.g. day-start)", "<NAME>");
        add_text(config, "VALUE", a->value, "New value, or off to remove it", "<VALUE>");
        add_json(config, a->json);
    }

    if (tree.wanted("graph")) {
        auto* graph = app.add_subcommand("graph", "Draw progress charts of a deck's reviews");
        struct View {
            const char* name;
            const char* help;
            GraphView view;
            bool days;
        };
        static constexpr View kViews[] = {
            {"calendar", "Reviews per day as a calendar of weeks, with streaks",
             GraphView::Calendar, true},
            {"forecast", "Reviewed cards falling due in each coming day", GraphView::Forecast,
             true},
            {"retention", "True retention of young and mature cards over several periods",
             GraphView::Retention, false},
            {"memory", "Stability, difficulty and retrievability of the reviewed cards",
             GraphView::Memory, false},
        };
        for (const auto& v : kViews) {
            GraphArgs initial;
            initial.view = v.view;
            auto [view, a] = tree.command(graph, v.name, v.help, cmd_graph, initial);
            auto* deck_option = add_scope(view, a->deck);
            view->add_flag("--all-decks", a->all_decks, "Chart every deck together")
                ->excludes(deck_option);
            if (v.days)
                add_id(view, "--days", a->days,
                       v.view == GraphView::Calendar ? "Days to show, up to today (default 365)"
                                                     : "Days to show, from today (default 30)",
                       "<N>");
            view->add_flag("--ascii", a->ascii, "Draw with plain ASCII characters");
            add_json(view, a->json);
        }
    }

    if (tree.wanted("help")) {
        auto* help =
            app.add_subcommand("help", "Print the help of a command (e.g. `help deck use`)");
        help->add_option("COMMAND", "The command whose help to print")->type_name("<COMMAND>...");
    }
}

bool is_command(CLI::App* sub) {
    return dynamic_cast<CLI::Option_group*>(sub) == nullptr;
}

// `help deck use`: the words after "help" name a command, whose help goes to
// stdout. Handled before parsing, as those words are commands themselves.
int print_help_of(CLI::App& app, int argc, char** argv) {
    CLI::App* target = &app;
    for (int i = 2; i < argc; ++i) {
        CLI::App* next = nullptr;
        try {
            next = target->get_subcommand(argv[i]);
        } catch (const CLI::OptionNotFound&) {
        }
        if (next == nullptr || next->get_name() == "help") {
            std::cerr << "error: unrecognized subcommand '" << argv[i] << "'\n"
                      << "Run with --help for more information.\n";
            return 2;
        }
        target = next;
    }
    std::cout << target->help();
    return 0;
}

// A command that has subcommands and was given none: its help on stderr, status 2.
std::optional<int> missing_subcommand(CLI::App& app) {
    CLI::App* cur = &app;
    for (;;) {
        CLI::App* next = nullptr;
        for (auto* sub : cur->get_subcommands())
            if (is_command(sub)) next = sub;
        if (next == nullptr) break;
        cur = next;
    }
    if (cur->get_subcommands(is_command).empty()) return std::nullopt;
    std::cerr << cur->help();
    return 2;
}

}  // namespace

std::shared_ptr<const CLI::App> command_tree() {
    struct Declared {
        CLI::App app;
        Tree tree;
    };
    auto declared = std::make_shared<Declared>();
    declare(declared->app, declared->tree);
    return {declared, &declared->app};
}

std::variant<Handler, int> parse_command_line(int argc, char** argv) {
    CLI::App app;
    Tree tree;
    if (auto only = sole_command(argc, argv)) tree.declare_only(*only);
    declare(app, tree);

    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
    }
    if (std::string_view(argv[1]) == "help") return print_help_of(app, argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        app.exit(e, std::cout, std::cerr);
        return 2;
    }
    if (auto status = missing_subcommand(app)) return *status;
    return tree.handler();
}

}  // namespace kestrune::cli
