/*
 * Turns the table of command rows into a flat list of plain models that describe each visible
 * command, its arguments, notes and subcommands. describe_commands starts at the program's row,
 * and describe appends a command and then calls itself for its subcommands, so parents come before
 * children. The path built up on the way down, joined with spaces, is also the key for looking up
 * which values an argument accepts.
 */
#include "command_model.hpp"

#include <algorithm>

namespace kestrune::cli {

namespace {

ArgumentModel argument(std::string_view names, std::string_view help, FieldKind kind,
                       const std::string& path) {
    ArgumentModel a;
    a.help = std::string(help);
    a.takes_value = kind != FieldKind::Flag;
    a.positional = !names.starts_with('-');
    // Splits the spellings at the commas. The <= makes even an empty text yield one entry, so
    // flags.back() below is valid: for --deck,-d the pieces are --deck and -d, the partition puts
    // -d first, and the name becomes --deck.
    for (std::size_t at = 0; at <= names.size();) {
        const auto end = std::min(names.find(',', at), names.size());
        a.flags.emplace_back(names.substr(at, end - at));
        at = end + 1;
    }
    // Short spellings first, as help lists them.
    std::stable_partition(a.flags.begin(), a.flags.end(),
                          [](const std::string& f) { return !f.starts_with("--"); });
    a.name = a.flags.back();
    // Cleared only after the name has been taken from it, since a positional argument has a name
    // but no flags.
    if (a.positional) a.flags.clear();
    a.values = argument_values(path, a.name, a.value_name);
    return a;
}

ArgumentModel argument(const OptionRow& row, const std::string& path) {
    ArgumentModel a = argument(row.names, row.help, row.field.kind, path);
    a.required = (row.flags & kRequired) != 0;
    a.value_name = std::string(row.value_name);
    a.default_value = std::string(row.default_text);
    // Values listed in the row win. Otherwise the lookup is made again, because the first one ran
    // before value_name was known.
    a.values = row.values.empty() ? argument_values(path, a.name, a.value_name)
                                  : ArgumentValues{ValueKind::Fixed, row.values};
    return a;
}

void describe(const CommandRow& row, std::vector<std::string> path,
              std::vector<CommandModel>& out) {
    CommandModel model;
    model.path = std::move(path);
    model.help = std::string(row.help);
    const std::string joined = model.joined_path();
    // Only the program itself has an empty path, so the version flag is described once, at the
    // top.
    if (model.path.empty())
        model.arguments.push_back(argument(kVersionFlag, kVersionHelp, FieldKind::Flag, joined));
    model.arguments.push_back(argument(kHelpFlag, kHelpHelp, FieldKind::Flag, joined));
    // The options of the group come after the command's own, as help lists them.
    for (bool grouped : {false, true})
        for (const OptionRow& o : row.options)
            if (((o.flags & kGrouped) != 0) == grouped)
                model.arguments.push_back(argument(o, joined));
    if (row.group != nullptr && !row.group->description.empty())
        model.notes.emplace_back(row.group->description);
    // A footer (such as the keys of `study`) is one note per line.
    const std::string footer = row.footer ? row.footer() : std::string();
    for (std::size_t at = 0; at < footer.size();) {
        const auto end = std::min(footer.find('\n', at), footer.size());
        const auto begin = footer.find_first_not_of(' ', at);
        // Leading spaces are cut and blank lines dropped: for a blank line, begin lies at or
        // beyond end, or is npos, and no note is added.
        if (begin < end) model.notes.push_back(footer.substr(begin, end - begin));
        at = end + 1;
    }
    for (const CommandRow& sub : row.subcommands) {
        // A hidden command is left out of its parent's list here and skipped again below, so its
        // own subcommands do not appear either.
        if (sub.hidden) continue;
        model.subcommands.emplace_back(sub.name);
        model.subcommand_helps.emplace_back(sub.help);
    }
    // Copied because the model, with its path, is moved into the list on the next line, while the
    // subcommands still need the path to extend.
    auto sub_path = model.path;
    out.push_back(std::move(model));
    for (const CommandRow& sub : row.subcommands) {
        if (sub.hidden) continue;
        auto p = sub_path;
        p.emplace_back(sub.name);
        describe(sub, std::move(p), out);
    }
}

}  // namespace

// Gives deck add for the parts deck and add, and an empty string for the program itself.
std::string CommandModel::joined_path() const {
    std::string s;
    for (const auto& p : path) {
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}

std::vector<CommandModel> describe_commands(const CommandRow& program) {
    std::vector<CommandModel> out;
    describe(program, {}, out);
    return out;
}

}  // namespace kestrune::cli
