// `graph`: the progress charts (calendar, forecast, retention, memory) of a
// deck or of every deck, drawn for the terminal or as a JSON document.
#include <fmt/format.h>

#include <iostream>

#include "cmd/commands.hpp"
#include "graph_draw.hpp"
#include "protocol/graphs.hpp"
#include "storage/learner_days.hpp"

namespace kestrune::cli {

namespace {

// The largest --days accepted, inclusive. It applies only to the views that use a number of days.
constexpr std::uint64_t kMaxDays = 3660;

// Having nothing to draw is a refusal with a code for JSON callers, but for a person it is a plain
// sentence and a success.
Outcome no_cards(bool json) {
    if (json) return refuse(json, "no_cards", std::string(kNoCards));
    print_line(kNoCards);
    return {};
}

// The common end of all four views. The response and the draw function share the Response type, so
// pairing a chart with another chart's drawing function does not compile. A failed response
// returns before anything is printed, with sentence as the context of its error.
template <class Response>
Outcome show(const Result<Response>& response, bool json, const char* sentence,
             std::string (*draw)(const Response&, const DrawStyle&), bool ascii) {
    if (!response) return std::unexpected(Failure::context(sentence, response.error()));
    if (json) return print_json(serialize(*response));
    std::cout << draw(*response, terminal_style(ascii)) << std::flush;
    return {};
}

}  // namespace

Outcome cmd_graph(const GraphArgs& args) {
    // The retention and memory views take no range, so a --days value given with them is neither
    // checked nor used.
    const bool takes_days = args.view == GraphView::Calendar || args.view == GraphView::Forecast;
    // Without --days the calendar covers 365 days and the forecast 30.
    const std::uint64_t range = args.days.value_or(args.view == GraphView::Calendar ? 365 : 30);
    if (takes_days && (range < 1 || range > kMaxDays))
        return refuse(args.json, "invalid_days", fmt::format("Invalid days: {}", range),
                      fmt::format("invalid --days '{}', expected 1 to {}", range, kMaxDays));

    auto storage = TRY_AS_FAILURE(open_storage());
    std::optional<Deck> deck;
    // For all decks, deck stays empty and is passed on that way. The list is read only to find out
    // whether there is any deck at all.
    if (args.all_decks) {
        auto decks = TRY_AS_FAILURE(storage.list_decks(), "failed to list decks");
        if (decks.empty()) return no_cards(args.json);
    } else {
        deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
        if (!deck) return no_cards(args.json);
    }

    // One reading of the clock and of the day boundary for the whole chart.
    const Instant now = now_utc();
    const auto days = TRY_AS_FAILURE(learner_days(storage, now), "failed to read the day boundary");
    // The cast cannot change the value for the two views that use it, since their range was
    // checked to be from 1 to kMaxDays.
    const auto n = static_cast<std::int64_t>(range);
    switch (args.view) {
        case GraphView::Calendar:
            return show(graph_calendar(storage, deck, days, now, n), args.json,
                        "failed to read the review calendar", draw_calendar, args.ascii);
        case GraphView::Forecast:
            return show(graph_forecast(storage, deck, days, now, n), args.json,
                        "failed to read the forecast", draw_forecast, args.ascii);
        case GraphView::Retention:
            return show(graph_retention(storage, deck, days, now), args.json,
                        "failed to read retention", draw_retention, args.ascii);
        case GraphView::Memory:
            return show(graph_memory(storage, deck, now), args.json, "failed to read memory",
                        draw_memory, args.ascii);
    }
    // Every case above returns, so this is reached only if view holds none of the four listed
    // values.
    return {};
}

}  // namespace kestrune::cli
