// The review loop (current, rate) and the read-only reports (status, stats).
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include <date/date.h>

#include "cmd/commands.hpp"
#include "protocol/responses.hpp"
#include "scheduler/scheduler.hpp"
#include "selector.hpp"

namespace kestrune::cli {

namespace {

// No deck to work on: a coded refusal in JSON mode, a plain line otherwise.
Outcome no_cards(bool json) {
    if (json) return exit_json_error("no_cards", std::string(kNoCards));
    print_line(kNoCards);
    return {};
}

}  // namespace

Outcome cmd_current(const CardOutputArgs& args) {
    auto storage = open_storage();
    if (!storage) return std::unexpected(std::move(storage).error());
    auto deck = resolve_deck_scope(*storage, args.deck, args.json);
    if (!deck) return std::unexpected(std::move(deck).error());
    if (!*deck) return no_cards(args.json);

    auto selected = Selector(*storage).select_current_in_deck((*deck)->id);
    if (!selected)
        return std::unexpected(Failure::context("failed to select current card", selected.error()));
    if (!*selected) return no_cards(args.json);
    return print_selected_card(*storage, **selected, args.format, args.json, false);
}

Outcome cmd_rate(const RateArgs& args) {
    auto rating = Rating::from_str(args.rating);
    if (!rating)
        return std::unexpected(
            Failure::message(rating.error())
                .with_context(fmt::format("invalid rating '{}', expected again/hard/good/easy",
                                          args.rating)));

    auto storage = open_storage();
    if (!storage) return std::unexpected(std::move(storage).error());
    auto scope = resolve_deck_scope(*storage, args.deck, args.json);
    if (!scope) return std::unexpected(std::move(scope).error());
    if (!*scope) {
        return refuse(args.json, "no_cards", std::string(kNoCards));
    }
    const Deck& deck = **scope;

    auto current_id = storage->get_current_card_id();
    if (!current_id)
        return std::unexpected(Failure::context("failed to read current card", current_id.error()));
    if (!*current_id) {
        constexpr const char* msg = "No current card. Run `kestrune current` first.";
        return refuse(args.json, "no_current_card", msg);
    }
    auto card = storage->get_card_by_id(**current_id);
    if (!card)
        return std::unexpected(Failure::context("failed to read current card", card.error()));
    if (!*card) return std::unexpected(Failure::message("Current card disappeared"));
    if ((*card)->deck_id != deck.id) {
        constexpr const char* msg = "No current card in this deck. Run `kestrune current` first.";
        return refuse(args.json, "no_current_card", msg);
    }

    auto review = Scheduler::review(*storage, (*card)->id, *rating);
    if (!review) return std::unexpected(Failure::context("failed to rate card", review.error()));

    auto next = Selector(*storage).select_next_in_deck(deck.id);
    if (!next)
        return std::unexpected(
            Failure::context("failed to select next card after rating", next.error()));
    std::optional<Deck> next_deck;
    if (*next) {
        auto found = storage->get_deck_by_id((*next)->card.deck_id);
        if (!found)
            return std::unexpected(
                Failure::context("failed to read next card deck", found.error()));
        next_deck = std::move(*found);
    }

    if (!args.json) {
        print_line(fmt::format("Rated {} as {}. due={} scheduled_days={}", (*card)->word,
                               rating->text(), review->due, review->scheduled_days));
        if (*next) print_line(fmt::format("Next: {}", (*next)->card.word));
        return {};
    }
    auto counts = storage->progress_counts_by_deck(deck.id, kNewCardLimit);
    if (!counts)
        return std::unexpected(Failure::context("failed to read progress", counts.error()));
    std::optional<SelectedCard> next_card;
    if (*next && next_deck)
        next_card = **next;
    else
        next_deck.reset();
    return print_json(
        serialize(RateResponse::make(**card, deck, *review, *counts, next_card, next_deck)));
}

Outcome cmd_status(const StatusArgs& args) {
    auto storage = open_storage();
    if (!storage) return std::unexpected(std::move(storage).error());
    auto deck = resolve_deck_scope(*storage, args.deck, args.json);
    if (!deck) return std::unexpected(std::move(deck).error());
    if (!*deck) return no_cards(args.json);

    auto counts = storage->progress_counts_by_deck((*deck)->id, kNewCardLimit);
    if (!counts)
        return std::unexpected(Failure::context("failed to read progress", counts.error()));
    auto card_count = storage->card_count_by_deck((*deck)->id);
    if (!card_count)
        return std::unexpected(Failure::context("failed to count cards", card_count.error()));
    auto response = StatusResponse::make(**deck, *counts, *card_count);
    if (args.json) return print_json(serialize(response));

    if (args.format == "plain")
        print_line(response.display.plain);
    else if (args.format == "compact")
        print_line(response.display.compact);
    else if (args.format == "statusline")
        print_line(response.display.statusline);
    else
        return std::unexpected(Failure::message(
            fmt::format("invalid --format '{}', expected plain/compact/statusline", args.format)));
    return {};
}

Outcome cmd_stats(const StatsArgs& args) {
    if (args.range != "7d") {
        if (args.json)
            return exit_json_error("invalid_range", fmt::format("Invalid range: {}", args.range));
        return std::unexpected(
            Failure::message(fmt::format("invalid --range '{}', expected 7d", args.range)));
    }
    auto storage = open_storage();
    if (!storage) return std::unexpected(std::move(storage).error());
    auto deck = resolve_deck_scope(*storage, args.deck, args.json);
    if (!deck) return std::unexpected(std::move(deck).error());
    if (!*deck) return no_cards(args.json);

    constexpr std::int64_t kDays = 7;
    auto today = std::chrono::floor<std::chrono::days>(now_utc());
    std::string last = date::format("%Y-%m-%d", today);
    std::string first = date::format("%Y-%m-%d", today - std::chrono::days(kDays - 1));
    auto buckets = storage->review_stats_by_deck_and_day_range((*deck)->id, first, last);
    if (!buckets)
        return std::unexpected(Failure::context("failed to read review stats", buckets.error()));
    auto response =
        StatsResponse::make(**deck, kDays, *buckets, std::chrono::year_month_day(today));
    if (args.json) return print_json(serialize(response));

    const auto& summary = response.summary;
    print_line(fmt::format("Today: {} reviews", summary.reviewed_today));
    if (summary.good_or_easy_rate)
        print_line(
            fmt::format("7 days: {} reviews, {}% good/easy", summary.reviews,
                        static_cast<std::int64_t>(std::round(*summary.good_or_easy_rate * 100.0))));
    else
        print_line(fmt::format("7 days: {} reviews, no ratings yet", summary.reviews));
    constexpr const char* row = "{:<12} {:>7} {:>7} {:>7} {:>7} {:>7}";
    print_line(fmt::format(row, "DATE", "REVIEWS", "AGAIN", "HARD", "GOOD", "EASY"));
    for (const auto& e : response.series)
        print_line(fmt::format(row, e.date, e.reviews, e.again, e.hard, e.good, e.easy));
    return {};
}

}  // namespace kestrune::cli
