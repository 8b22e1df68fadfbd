#include "command_model.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace kestrune::cli {

namespace {

bool is_group(const CLI::App* sub) {
    return dynamic_cast<const CLI::Option_group*>(sub) != nullptr;
}

// Hidden commands sit in the empty group.
bool is_visible_command(const CLI::App* sub) {
    return !is_group(sub) && !sub->get_group().empty();
}

ArgumentModel argument(const CLI::Option& opt, const std::string& path) {
    ArgumentModel a;
    a.positional = opt.get_positional();
    a.takes_value = opt.get_expected_max() != 0;
    a.required = opt.get_required();
    a.value_name = opt.get_type_name();
    a.help = opt.get_description();
    a.default_value = opt.get_default_str();
    if (a.positional) {
        a.name = opt.get_name(true, false);
    } else {
        for (const auto& s : opt.get_snames()) a.flags.push_back("-" + s);
        for (const auto& l : opt.get_lnames()) a.flags.push_back("--" + l);
        a.name = a.flags.empty() ? opt.get_name() : a.flags.back();
    }
    a.values = argument_values(path, a.name, a.value_name);
    return a;
}

void add_options(const CLI::App& app, const std::string& path, CommandModel& model) {
    for (const CLI::Option* opt : app.get_options()) {
        auto a = argument(*opt, path);
        // An option group repeats its command's help flag.
        bool repeated = false;
        for (const auto& b : model.arguments) repeated = repeated || b.name == a.name;
        if (!repeated) model.arguments.push_back(std::move(a));
    }
}

void describe(const CLI::App& app, std::vector<std::string> path, std::vector<CommandModel>& out) {
    CommandModel model;
    model.path = std::move(path);
    model.help = app.get_description();
    std::string joined = model.joined_path();
    add_options(app, joined, model);
    for (const CLI::App* group : app.get_subcommands(is_group)) {
        add_options(*group, joined, model);
        if (!group->get_description().empty()) model.notes.push_back(group->get_description());
    }
    // A footer (such as the keys of `study`) is one note per line.
    const std::string footer = app.get_footer();
    for (std::size_t at = 0; at < footer.size();) {
        const auto end = std::min(footer.find('\n', at), footer.size());
        const auto begin = footer.find_first_not_of(' ', at);
        if (begin < end) model.notes.push_back(footer.substr(begin, end - begin));
        at = end + 1;
    }
    auto subs = app.get_subcommands(is_visible_command);
    for (const CLI::App* sub : subs) {
        model.subcommands.push_back(sub->get_name());
        model.subcommand_helps.push_back(sub->get_description());
    }
    auto sub_path = model.path;
    out.push_back(std::move(model));
    for (const CLI::App* sub : subs) {
        auto p = sub_path;
        p.push_back(sub->get_name());
        describe(*sub, std::move(p), out);
    }
}

}  // namespace

std::string CommandModel::joined_path() const {
    std::string s;
    for (const auto& p : path) {
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}

std::vector<CommandModel> describe_commands(const CLI::App& root) {
    std::vector<CommandModel> out;
    describe(root, {}, out);
    return out;
}

}  // namespace kestrune::cli
