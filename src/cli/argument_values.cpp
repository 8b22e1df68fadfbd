#include "argument_values.hpp"

namespace kestrune::cli {

namespace {

// A bare prefix is not enough: "deck" covers "deck use" but not "decks", because the next
// character must be a space.
bool covers(std::string_view command, std::string_view path) {
    return path == command || (path.starts_with(command) && path.size() > command.size() &&
                               path[command.size()] == ' ');
}

}  // namespace

ArgumentValues argument_values(std::string_view command_path, std::string_view argument,
                               std::string_view value_name) {
    // Deck ids: every `--deck` and `<DECK>`, and the `<ID>` of the deck commands.
    if (argument == "--deck" || value_name == "<DECK>" ||
        (value_name == "<ID>" && covers("deck", command_path)))
        return {ValueKind::Deck, {}};
    if (value_name.find("PATH") != std::string_view::npos ||
        value_name.find("FILE") != std::string_view::npos)
        return {ValueKind::File, {}};
    return {};
}

}  // namespace kestrune::cli
