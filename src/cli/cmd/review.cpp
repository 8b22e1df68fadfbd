// The review loop (current, rate) and the read-only reports (status, stats).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include <date/date.h>

#include "argument_values.hpp"
#include "cmd/commands.hpp"
#include "learning_policy.hpp"
#include "protocol/responses.hpp"
#include "review_step.hpp"
#include "selector.hpp"

namespace kestrune::cli {

namespace {

// No deck to work on: a coded refusal in JSON mode, a plain line otherwise.
Outcome no_cards(bool json) {
    // Having no deck counts as success in text mode, since an empty Outcome is returned after the
    // line. cmd_rate does not use this helper: it refuses in both modes.
    if (json) return refuse(json, "no_cards", std::string(kNoCards));
    print_line(kNoCards);
    return {};
}

}  // namespace

// Runs rate_current_card and turns a failure into one sentence about the stage that broke, keeping
// the original error as its cause. Refusals such as a card mismatch are not errors here: they
// travel inside the returned RateStep, and the caller must check step.refusal before it uses the
// card or review.
Checked<RateStep> rate_step(Storage& storage, std::int64_t deck_id, Rating rating,
                            std::optional<std::int64_t> expected_card, bool with_progress,
                            Instant now) {
    auto step = rate_current_card(storage, deck_id, rating, expected_card, with_progress, now);
    if (step) return std::move(*step);
    using Stage = RateFailure::Stage;
    // This starting sentence is the one Stage::Rate uses, which is why its case below only breaks.
    // The switch has no default, so a compiler that checks enum switches can point out a stage
    // added later without a sentence.
    const char* sentence = "failed to rate card";
    switch (step.error().stage) {
        case Stage::ReadCurrent:
            sentence = "failed to read current card";
            break;
        case Stage::Rate:
            break;
        case Stage::SelectNext:
            sentence = "failed to select next card after rating";
            break;
        case Stage::ReadNextDeck:
            sentence = "failed to read next card deck";
            break;
        case Stage::ReadProgress:
            sentence = "failed to read progress";
            break;
    }
    return std::unexpected(Failure::context(sentence, step.error().error));
}

// Takes the time once and uses it both to select the card and to print it, so the two steps cannot
// judge due times by different instants.
Outcome cmd_current(const CurrentArgs& args) {
    const Instant now = now_utc();
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
    if (!deck) return no_cards(args.json);

    auto selected = TRY_AS_FAILURE(Selector(storage, now).select_current_in_deck(deck->id),
                                   "failed to select current card");
    // A deck with no card to select gets the same answer as having no deck at all.
    if (!selected) return no_cards(args.json);
    return print_selected_card(storage, *selected, args.format, args.json, false, now);
}

// Parses the rating word before the storage is opened, so a mistyped rating fails without touching
// any data. The refusals that follow come from rate_step, and the two output modes part only after
// the rating has been made.
Outcome cmd_rate(const RateArgs& args) {
    auto rating = Rating::from_str(args.rating);
    if (!rating)
        return std::unexpected(
            Failure::message(rating.error().text())
                .with_context(fmt::format("invalid rating '{}', expected again/hard/good/easy",
                                          args.rating)));

    const Instant now = now_utc();
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
    if (!deck) return refuse(args.json, "no_cards", std::string(kNoCards));

    // Stays empty without a card argument, so no particular card is demanded. The CardMismatch
    // case below reads *args.card, and so relies on that refusal arising only when an expected
    // card was passed.
    std::optional<std::int64_t> expected;
    if (args.card) expected = static_cast<std::int64_t>(*args.card);
    // args.json doubles as the with_progress argument: the progress counts go into the JSON
    // response alone, and the text output below does not read them.
    auto step = TRY_AS_FAILURE(rate_step(storage, deck->id, *rating, expected, args.json, now));
    // Past this switch the code dereferences step.card and step.review without a check, so each
    // refusal has to return here. A card that disappeared is reported as a failure rather than a
    // coded refusal.
    switch (step.refusal) {
        case RateStep::Refusal::None:
            break;
        case RateStep::Refusal::NoCurrentCard:
            return refuse(args.json, "no_current_card",
                          "No current card. Run `kestrune current` first.");
        case RateStep::Refusal::CardDisappeared:
            return std::unexpected(Failure::message("Current card disappeared"));
        // Shares the no_current_card code with the case above, so JSON callers handle both alike,
        // while the sentence tells the reader that this deck is the one without a current card.
        case RateStep::Refusal::NotInDeck:
            return refuse(args.json, "no_current_card",
                          "No current card in this deck. Run `kestrune current` first.");
        case RateStep::Refusal::CardMismatch:
            return refuse(args.json, "card_mismatch",
                          fmt::format("Card {} is not the current card; the current card is {} "
                                      "({}). Nothing was rated. Run `kestrune current` to see it.",
                                      *args.card, step.card->id, step.card->word));
    }

    if (!args.json) {
        print_line(fmt::format("Rated {} as {}. due={} scheduled_days={}", step.card->word,
                               rating->text(), step.review->due, step.review->scheduled_days));
        if (step.next) print_line(fmt::format("Next: {}", step.next->card.word));
        return {};
    }
    // Drops a next card that came without its deck, so the response is not built with a card whose
    // deck is unknown. The text output above needs just the word and has already returned.
    if (!step.next_deck) step.next.reset();
    return print_json(serialize(RateResponse::make(*step.card, *deck, *step.review, *step.progress,
                                                   step.next, step.next_deck)));
}

// Builds one StatusResponse for both modes: JSON serializes it whole, and text prints one of its
// ready-made display strings. The format name is looked up only on the text path.
Outcome cmd_status(const StatusArgs& args) {
    const Instant now = now_utc();
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
    if (!deck) return no_cards(args.json);

    auto counts = TRY_AS_FAILURE(deck_progress(storage, deck->id, now), "failed to read progress");
    auto card_count = TRY_AS_FAILURE(storage.card_count_by_deck(deck->id), "failed to count cards");
    auto response = StatusResponse::make(*deck, counts, card_count);
    if (args.json) return print_json(serialize(response));

    // The display texts in the order of the formats that name them.
    const std::string* texts[] = {&response.display.plain, &response.display.compact,
                                  &response.display.statusline};
    // Adding a format without a text, or a text without a format, stops the build here. The
    // assertion compares counts, not order, so the array must be kept in the order of
    // kStatusFormats by hand.
    static_assert(std::size(texts) == kStatusFormats.size());
    // The position of the format name is also the index of its text: the second name gives 1 and
    // so the compact text. A name that is not found gives the size, 3, which the next test catches
    // before the array is read.
    const auto at = std::ranges::find(kStatusFormats, args.format) - kStatusFormats.begin();
    if (at == std::ssize(kStatusFormats))
        return std::unexpected(Failure::message(
            fmt::format("invalid --format '{}', expected plain/compact/statusline", args.format)));
    print_line(*texts[at]);
    return {};
}

// Checks the range before opening the storage, then gathers a week of daily buckets either by the
// learner's own days or by UTC days. The rest of the function works the same way on both.
Outcome cmd_stats(const StatsArgs& args) {
    if (std::ranges::find(kRanges, args.range) == kRanges.end())
        return refuse(args.json, "invalid_range", fmt::format("Invalid range: {}", args.range),
                      fmt::format("invalid --range '{}', expected 7d", args.range));
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
    if (!deck) return no_cards(args.json);

    constexpr std::int64_t kDays = 7;
    const auto now = now_utc();
    // Cuts the instant down to its UTC day. This value stands unless the learner's own day
    // replaces it below.
    auto today = std::chrono::floor<std::chrono::days>(now);
    // With a day-start set, the days are the learner's.
    auto learner = TRY_AS_FAILURE(storage.review_stats_by_learner_day(deck->id, now, kDays),
                                  "failed to read review stats");
    std::vector<DailyReviewBucket> buckets;
    // The day and the buckets are taken from the same result, so the response's last day agrees
    // with the way the reviews were grouped. An empty result means the UTC range has to be queried
    // instead.
    if (learner) {
        today = std::chrono::sys_days(learner->today);
        buckets = std::move(learner->buckets);
    } else {
        // Both ends of the range count, hence kDays - 1: if today is the 10th, the first day is
        // the 4th, and the 4th to the 10th make seven days.
        std::string last = date::format("%Y-%m-%d", today);
        std::string first = date::format("%Y-%m-%d", today - std::chrono::days(kDays - 1));
        buckets = TRY_AS_FAILURE(storage.review_stats_by_deck_and_day_range(deck->id, first, last),
                                 "failed to read review stats");
    }
    auto response = StatsResponse::make(*deck, kDays, buckets, std::chrono::year_month_day(today));
    if (args.json) return print_json(serialize(response));

    const auto& summary = response.summary;
    print_line(fmt::format("Today: {} reviews", summary.reviewed_today));
    // The rate is a fraction and is absent when there is nothing to divide by, which gets its own
    // wording below. A rate of 0.857 becomes 85.7 and is rounded to 86%.
    if (summary.good_or_easy_rate)
        print_line(
            fmt::format("7 days: {} reviews, {}% good/easy", summary.reviews,
                        static_cast<std::int64_t>(std::round(*summary.good_or_easy_rate * 100.0))));
    else
        print_line(fmt::format("7 days: {} reviews, no ratings yet", summary.reviews));
    // One pattern serves the heading and the data rows, which keeps the columns in line: the date
    // is left-aligned in 12 places and the counts right-aligned in 7.
    constexpr const char* row = "{:<12} {:>7} {:>7} {:>7} {:>7} {:>7}";
    print_line(fmt::format(row, "DATE", "REVIEWS", "AGAIN", "HARD", "GOOD", "EASY"));
    for (const auto& e : response.series)
        print_line(fmt::format(row, e.date, e.reviews, e.again, e.hard, e.good, e.easy));
    return {};
}

}  // namespace kestrune::cli
