// The command line, parsed with CLI11: the commands and options of the table
// (command_table.cpp) become CLI11 subcommands bound to their records, and
// the handler of the command given is left to run.
#include "command_tree.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "version.hpp"

namespace kestrune::cli {

namespace {

// Declares commands from the table and binds each to its handler: when CLI11
// has parsed a command, its callback leaves the handler, with the command's
// own arguments, to be run.
class Tree {
public:
    void declare(CLI::App& app, const CommandRow& program);

    // Empty until a command's callback has run. The copy returned holds its own share of the
    // arguments and does not depend on this Tree.
    Handler handler() const { return run_; }

    // Declares only the top-level command `name` (with all its own
    // subcommands and options), when the command line can name no other.
    void declare_only(std::string_view name) { only_ = name; }

private:
    void declare_command(CLI::App& parent, const CommandRow& row);
    bool wanted(std::string_view name) const { return !only_ || *only_ == name; }

    Handler run_;
    // Borrows the characters of argv and owns nothing.
    std::optional<std::string_view> only_;
};

std::string text(std::string_view s) {
    return std::string(s);
}

CLI::Option* declare_option(CLI::App& app, const OptionRow& row, void* record) {
    // The table is checked when built: each row fills its own command's record.
    CLI::Option* opt = nullptr;
    if (row.field.declare == nullptr) {
        const std::string help = text(row.help);
        opt = app.add_option(text(row.names), help);
    } else {
        opt = row.field.declare(app, row, record);
    }
    if (!row.value_name.empty()) opt->type_name(text(row.value_name));
    if (row.flags & kRequired) opt->required();
    if (row.flags & kOneEach) opt->allow_extra_args(false);
    if (!row.default_text.empty()) opt->default_str(text(row.default_text));
    if (row.check != nullptr) opt->check(row.check());
    return opt;
}

void Tree::declare_command(CLI::App& parent, const CommandRow& row) {
    CLI::App* sub = parent.add_subcommand(text(row.name), text(row.help));
    if (row.hidden) sub->group("");
    std::shared_ptr<void> record;
    if (row.action.make != nullptr) {
        auto [made, handler] = row.action.make();
        record = std::move(made);
        sub->callback([this, handler = std::move(handler)] { run_ = handler; });
    }
    CLI::App* group = nullptr;
    if (row.group != nullptr) {
        group = sub->add_option_group(text(row.group->name), text(row.group->description));
        group->require_option(static_cast<std::size_t>(row.group->min),
                              static_cast<std::size_t>(row.group->max));
    }
    for (const OptionRow& o : row.options)
        declare_option((o.flags & kGrouped) && group ? *group : *sub, o, record.get());
    for (const OptionRow& o : row.options) {
        if (!o.excludes.empty())
            sub->get_option(text(o.names))->excludes(sub->get_option(text(o.excludes)));
        if (!o.needs.empty()) sub->get_option(text(o.names))->needs(sub->get_option(text(o.needs)));
    }
    if (!row.needs_one_of.empty()) {
        std::vector<const CLI::Option*> any;
        for (auto name : std::views::split(row.needs_one_of, ','))
            any.push_back(sub->get_option(std::string(name.begin(), name.end())));
        sub->parse_complete_callback([any, first = any.front()] {
            if (std::ranges::none_of(any, [](const CLI::Option* o) { return o->count() > 0; }))
                throw CLI::RequiredError(first->get_name());
        });
    }
    if (row.footer != nullptr) sub->footer(row.footer());
    for (const CommandRow& child : row.subcommands) declare_command(*sub, child);
}

void Tree::declare(CLI::App& app, const CommandRow& program) {
    app.name(text(program.name));
    app.description(text(program.help));
    app.set_version_flag(text(kVersionFlag), "kestrune " KESTRUNE_VERSION, text(kVersionHelp));
    app.set_help_flag(text(kHelpFlag), text(kHelpHelp));
    for (const CommandRow& command : program.subcommands)
        if (wanted(command.name)) declare_command(app, command);
}

bool is_top_level(std::string_view word) {
    for (const CommandRow& command : command_table().subcommands)
        if (command.name == word) return true;
    return false;
}

// A command line whose first word is a top-level command and whose other
// words are none of them can only run that command, so only its part of the
// tree is built: a command sitting in a shell prompt does not pay for
// declaring all the others.
std::optional<std::string_view> sole_command(int argc, char** argv) {
    if (argc < 2 || !is_top_level(argv[1]) || std::string_view(argv[1]) == "help")
        return std::nullopt;
    // Argument values are compared too, without knowing what they are. "card add deck --meaning x"
    // therefore builds the full tree because of the word "deck"; this costs time but does not
    // change the result.
    for (int i = 2; i < argc; ++i)
        if (is_top_level(argv[i])) return std::nullopt;
    return std::string_view(argv[1]);
}

// Excludes option groups, which CLI11 also keeps among the subcommands. Unlike is_visible_command
// it counts hidden commands.
bool is_command(CLI::App* sub) {
    return dynamic_cast<CLI::Option_group*>(sub) == nullptr;
}

// `help deck use`: the words after "help" name a command, whose help goes to
// stdout. Handled before parsing, as those words are commands themselves.
int print_help_of(CLI::App& app, int argc, char** argv) {
    // Starts at the program and goes down one level per word. For "help deck use" the target
    // becomes deck, then use, whose help is printed; plain "help" skips the loop and prints the
    // program's own help.
    CLI::App* target = &app;
    for (int i = 2; i < argc; ++i) {
        CLI::App* next = nullptr;
        try {
            // CLI11 throws for an unknown name. The empty handler leaves next null, so that case
            // shares the error branch below with the word "help" itself, as in "help help".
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
    // Follows the commands that were parsed down to the deepest one, then asks whether that one
    // should have been given a subcommand.
    CLI::App* cur = &app;
    for (;;) {
        CLI::App* next = nullptr;
        // Called without a filter, get_subcommands returns the subcommands found on the command
        // line, not the declared ones.
        for (auto* sub : cur->get_subcommands())
            if (is_command(sub)) next = sub;
        if (next == nullptr) break;
        cur = next;
    }
    // With a filter it searches the declared subcommands instead. For "deck" that finds list,
    // create and others, so help is printed; for "deck list" it finds none. "import csv" has just
    // its option group, which is_command drops, so it too counts as complete.
    if (cur->get_subcommands(is_command).empty()) return std::nullopt;
    std::cerr << cur->help();
    return 2;
}

}  // namespace

std::variant<Handler, int> parse_command_line(int argc, char** argv) {
    CLI::App app;
    Tree tree;
    if (auto only = sole_command(argc, argv)) tree.declare_only(*only);
    tree.declare(app, command_table());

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
