// Plumbing shared by the command handlers: the failure value and its report,
// opening the database, resolving the deck a command works on, and printing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "deck.hpp"
#include "error.hpp"
#include "selector.hpp"
#include "storage/storage.hpp"

namespace kestrune::cli {

// Why a command failed: a chain of messages, outermost first, or a coded
// JSON-mode refusal that main prints on stdout and ends with status 2.
class Failure {
public:
    // A message of the handler's own, without causes.
    static Failure message(std::string text);
    // A core error with the handler's context sentence in front of it.
    static Failure context(std::string sentence, const Error& error);
    // A core error reported as it is.
    static Failure from(const Error& error);
    // A coded refusal in JSON mode.
    static Failure json(std::string code, std::string message);

    bool is_json() const { return json_code_.has_value(); }
    const std::vector<std::string>& chain() const { return chain_; }

    // "Error: ..." with its "Caused by:" block, ending in a newline.
    std::string report() const;
    // The ErrorResponse line for a JSON-mode refusal.
    std::string json_line() const;

    // A failure with `sentence` in front of this chain.
    Failure with_context(std::string sentence) &&;

private:
    std::vector<std::string> chain_;
    std::optional<std::string> json_code_;
};

using Outcome = std::expected<void, Failure>;

template <class T>
using Checked = std::expected<T, Failure>;

// Early return of a failed Checked/Outcome.
#define CLI_TRY(expr)                                                                     \
    do {                                                                                  \
        auto&& cli_try_result_ = (expr);                                                  \
        if (!cli_try_result_) return std::unexpected(std::move(cli_try_result_).error()); \
    } while (0)

inline constexpr std::string_view kMultipleDecks =
    "Multiple decks found. Run `kestrune deck use <deck>` or pass `--deck <deck>`.";
inline constexpr std::string_view kNoCards = "No cards found. Import a deck first.";

Checked<Storage> open_storage();

// The --deck deck, else the active deck, else the only deck (made active).
// Nothing when there are no decks.
Checked<std::optional<Deck>> resolve_deck_scope(Storage& storage, std::optional<std::uint64_t> deck,
                                                bool json);

// Prints a serialized protocol record followed by a newline.
Outcome print_json(const Result<std::string>& serialized);

// The JSON-mode refusal with a code; the handler returns it at once.
std::unexpected<Failure> exit_json_error(std::string code, std::string message);

// A refusal whose text-mode error says what the JSON error says: the coded
// ErrorResponse in JSON mode, the plain message otherwise.
std::unexpected<Failure> refuse(bool json, std::string code, std::string message);

void print_line(std::string_view text);

// Pads with spaces on the right to `width` Unicode code points.
std::string pad_right(std::string_view text, std::size_t width);

// Prints the current (or next) card as text in the chosen format or as JSON.
Outcome print_selected_card(Storage& storage, const SelectedCard& selected, std::string_view format,
                            bool json, bool next_schema);

}  // namespace kestrune::cli
