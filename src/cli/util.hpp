// Plumbing shared by the command handlers: the failure value and its report,
// opening the database, resolving the deck a command works on, and printing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

namespace detail {

template <class T>
Checked<T> checked(Checked<T>&& r) {
    return std::move(r);
}
template <class T>
Checked<T> checked(Result<T>&& r) {
    if (r) {
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*r);
    }
    return std::unexpected(Failure::from(r.error()));
}
template <class T>
Checked<T> checked(Result<T>&& r, std::string sentence) {
    if (r) return detail::checked(std::move(r));
    return std::unexpected(Failure::context(std::move(sentence), r.error()));
}
template <class T>
T take(Checked<T>&& r) {
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace detail

// `auto x = TRY_AS_FAILURE(step())` or `TRY_AS_FAILURE(step(), "what was being
// done")`: the value of a successful step, or the handler returns early with a
// Failure, the sentence in front of the error's own chain. Unlike core's
// KESTRUNE_TRY and KESTRUNE_ASSIGN, which pass a core Error up as it is, this
// one turns it into the command line's Failure, and it is an expression.
#define TRY_AS_FAILURE(...)                                                       \
    ({                                                                            \
        auto try_result_ = ::kestrune::cli::detail::checked(__VA_ARGS__);         \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        ::kestrune::cli::detail::take(std::move(try_result_));                    \
    })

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

// A coded refusal: the ErrorResponse with `code` and `message` in JSON mode,
// the plain message (or `text_message`, where the text form words it
// differently) otherwise.
std::unexpected<Failure> refuse(bool json, std::string code, std::string message);
std::unexpected<Failure> refuse(bool json, std::string code, std::string message,
                                std::string text_message);

void print_line(std::string_view text);

// Pads with spaces on the right to `width` Unicode code points.
std::string pad_right(std::string_view text, std::size_t width);

// The header, a rule and one line per card: id, word and meanings, as the
// card list shows them.
void print_card_table(std::span<const Card> cards);

// Prints the current (or next) card as text in the chosen format or as JSON.
Outcome print_selected_card(Storage& storage, const SelectedCard& selected, std::string_view format,
                            bool json, bool next_schema, Instant now);

}  // namespace kestrune::cli
