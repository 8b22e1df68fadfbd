/*
 * Gives the command handlers their shared steps: building and printing failures, opening storage,
 * choosing a deck and printing cards. A Failure starts from one of its factories and gains context
 * at the front as it passes outwards; it ends as report() text or, when it has a code, as a JSON
 * line. The refuse() overloads pick between those two forms from the `json` flag. Card output
 * builds one response and then either serializes it or prints its display text.
 */
#include "util.hpp"

#include <cstdio>

#include "learning_policy.hpp"
#include "protocol/responses.hpp"

namespace kestrune::cli {

Failure Failure::message(std::string text) {
    Failure f;
    f.chain_.push_back(std::move(text));
    return f;
}

Failure Failure::from(const Error& error) {
    Failure f;
    f.chain_.push_back(error.display());
    // The causes follow the error's own text in their given order, so the chain reads from the
    // outermost message to the innermost.
    f.chain_.insert(f.chain_.end(), error.causes().begin(), error.causes().end());
    return f;
}

Failure Failure::context(std::string sentence, const Error& error) {
    return from(error).with_context(std::move(sentence));
}

Failure Failure::json(std::string code, std::string message) {
    Failure f = Failure::message(std::move(message));
    f.json_code_ = std::move(code);
    return f;
}

// Works on an expiring Failure and moves it out, so a named one needs std::move before the call.
// The sentence added last becomes the first in the report.
Failure Failure::with_context(std::string sentence) && {
    chain_.insert(chain_.begin(), std::move(sentence));
    return std::move(*this);
}

namespace {

// Writes the prefix before the first line and `indent` spaces before each later one, so a cause of
// several lines stays aligned. Each line gets a newline, the last one too, and an empty text still
// yields one line.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view text,
                     std::size_t indent) {
    out += first_prefix;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (!first) out.append(indent, ' ');
        out +=
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
        first = false;
    }
}

}  // namespace

std::string Failure::report() const {
    std::string out = "Error: ";
    if (!chain_.empty()) out += chain_.front();
    out += '\n';
    if (chain_.size() <= 1) return out;
    out += "\nCaused by:\n";
    // A single cause is printed without a number; from two causes on they are numbered from 0. The
    // number takes five columns and ": " two, which is the indent of 7 given for further lines.
    if (chain_.size() == 2) {
        append_indented(out, "    ", chain_[1], 4);
    } else {
        for (std::size_t i = 1; i < chain_.size(); ++i)
            append_indented(out, fmt::format("{:>5}: ", i - 1), chain_[i], 7);
    }
    return out;
}

std::string Failure::json_line() const {
    // Just the outermost message goes into the record, and the causes are left out. front() needs
    // a chain that is not empty, which the factories ensure by adding a message.
    auto text = serialize(ErrorResponse::make(json_code_.value_or(""), chain_.front()));
    if (!text) {
        std::fputs("serializing protocol error should not fail\n", stderr);
        std::abort();
    }
    return *text;
}

Checked<Storage> open_storage() {
    auto path = TRY_AS_FAILURE(Storage::default_path(), "cannot determine data directory");
    auto storage = TRY_AS_FAILURE(Storage::open(path),
                                  fmt::format("cannot open database at {}", path.string()));
    // The zone is set before the storage is handed out, so callers get it already in place.
    storage.set_zone(system_zone());
    return storage;
}

Checked<std::optional<Deck>> resolve_deck_scope(Storage& storage, std::optional<std::uint64_t> deck,
                                                bool json) {
    if (deck) {
        auto found = TRY_AS_FAILURE(storage.get_deck_by_id(static_cast<std::int64_t>(*deck)),
                                    fmt::format("failed to read deck {}", *deck));
        // An explicit deck that does not exist is refused; it does not fall back to the active
        // deck. One that exists is returned without becoming active.
        if (!found) return refuse(json, "deck_not_found", fmt::format("Deck not found: {}", *deck));
        return found;
    }
    auto active = TRY_AS_FAILURE(storage.get_active_deck(), "failed to read active deck");
    if (active) return active;

    auto decks = TRY_AS_FAILURE(storage.list_decks(), "failed to list decks");
    // No decks is a success with an empty value, so a caller has to check the optional as well as
    // the result.
    if (decks.empty()) return std::optional<Deck>();
    if (decks.size() > 1) return refuse(json, "no_active_deck", std::string(kMultipleDecks));
    // Storing the choice lets a later call find it as the active deck, even after a second deck is
    // added. It precedes the return because the deck is moved out there.
    TRY_AS_FAILURE(storage.set_active_deck_id(decks.front().id), "failed to set active deck");
    return std::optional<Deck>(std::move(decks.front()));
}

// Takes the serializer's result as it is, so a failed serialization becomes a Failure and nothing
// is printed.
Outcome print_json(const Result<std::string>& serialized) {
    if (!serialized) return std::unexpected(Failure::from(serialized.error()));
    print_line(*serialized);
    return {};
}

// Outside JSON mode the code is dropped and the message alone remains.
std::unexpected<Failure> refuse(bool json, std::string code, std::string message) {
    if (json) return std::unexpected(Failure::json(std::move(code), std::move(message)));
    return std::unexpected(Failure::message(std::move(message)));
}

std::unexpected<Failure> refuse(bool json, std::string code, std::string message,
                                std::string text_message) {
    if (json) return std::unexpected(Failure::json(std::move(code), std::move(message)));
    return std::unexpected(Failure::message(std::move(text_message)));
}

void print_line(std::string_view text) {
    // Writes by length, since a string_view need not end in a null byte.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// Counts the bytes that are not UTF-8 continuation bytes: "café" is 5 bytes but 4 code points, so
// a width of 6 adds 2 spaces. A text that is already wide enough is returned uncut.
std::string pad_right(std::string_view text, std::size_t width) {
    std::size_t points = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++points;
    std::string out(text);
    if (points < width) out.append(width - points, ' ');
    return out;
}

namespace {

// Joins the meanings into one line, such as "[noun] house; [verb] lodge"; a meaning without a part
// of speech gets no brackets.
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

void print_card_table(std::span<const Card> cards) {
    // The widths 6 and 20 must match those of the rows below, or the columns drift apart.
    print_line(fmt::format("{}  {}  {}", pad_right("ID", 6), pad_right("WORD", 20), "MEANINGS"));
    print_line("------------------------------------------------------------");
    for (const auto& card : cards)
        print_line(fmt::format("{}  {}  {}", pad_right(std::to_string(card.id), 6),
                               pad_right(card.word, 20), meanings_text(card)));
}

Outcome print_selected_card(Storage& storage, const SelectedCard& selected, std::string_view format,
                            bool json, bool next_schema, Instant now) {
    auto deck =
        TRY_AS_FAILURE(storage.get_deck_by_id(selected.card.deck_id), "failed to read deck");
    // A selected card whose deck cannot be found is a failure, because the response needs the
    // deck.
    if (!deck) return std::unexpected(Failure::message("Selected card deck disappeared"));
    // The progress counts are carried by the JSON document only; the text
    // lines show the card alone, so a text run does not count the deck.
    ProgressCounts counts;
    if (json)
        counts = TRY_AS_FAILURE(deck_progress(storage, deck->id, now), "failed to read progress");

    auto response = next_schema ? CardResponse::next(selected, *deck, counts)
                                : CardResponse::current(selected, *deck, counts);
    if (json) return print_json(serialize(response));

    // The format is parsed after the JSON return, so an invalid name is reported in text mode and
    // has no effect in JSON mode.
    auto text_format = TextFormat::from_str(format);
    if (!text_format)
        return std::unexpected(
            Failure::message(text_format.error().text())
                .with_context(
                    fmt::format("invalid --format '{}', expected plain/compact/status", format)));
    print_line(display_text(response.display, *text_format));
    return {};
}

}  // namespace kestrune::cli
