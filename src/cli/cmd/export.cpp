// export: a deck's cards as kestrune.deck.v1 JSON Lines or CSV, or its review
// log as CSV, to standard output or to a file that is replaced only when the
// whole export is written.
#include <fmt/format.h>

#include <cstdio>

#include "cmd/commands.hpp"
#include "importer/writers.hpp"

namespace kestrune::cli {

Outcome cmd_export(const ExportArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, false));
    if (!deck) return std::unexpected(Failure::message(std::string(kNoCards)));

    std::string text;
    std::size_t count = 0;
    if (args.reviews) {
        auto entries =
            TRY_AS_FAILURE(storage.review_log_by_deck(deck->id),
                           fmt::format("failed to read the review log of deck {}", deck->id));
        text = review_log_csv(entries);
        count = entries.size();
    } else {
        auto cards = TRY_AS_FAILURE(storage.list_cards_by_deck(deck->id),
                                    fmt::format("failed to list cards for deck '{}'", deck->id));
        count = cards.size();
        const std::string context =
            fmt::format("cannot export deck {} as {}", deck->name, args.format);
        if (args.format == "csv") {
            text = TRY_AS_FAILURE(cards_csv(cards), context);
        } else {
            for (const auto& card : cards) {
                text += TRY_AS_FAILURE(deck_v1_line(card), context);
                text += '\n';
            }
        }
    }

    if (!args.output) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return {};
    }
    TRY_AS_FAILURE(write_file_atomically(*args.output, text),
                   fmt::format("failed to write {}", *args.output));
    print_line(fmt::format("Exported {} {} of deck {} to {}", count,
                           args.reviews ? "reviews" : "cards", deck->name, *args.output));
    return {};
}

}  // namespace kestrune::cli
