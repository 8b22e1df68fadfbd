// `deck config`: shows or sets a deck's desired retention and daily
// allowance of new cards. Values are checked before the database is opened,
// and both are stored together or not at all.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "cmd/commands.hpp"
#include "learning_policy.hpp"
#include "protocol/learning.hpp"
#include "storage/known_settings.hpp"

namespace kestrune::cli {

namespace {

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "0.9x" fails because end falls short of the end of the text. It also reads "nan", and a NaN
// would pass both range tests since comparisons with it are false; the isfinite test stops it.
// Both bounds themselves are accepted.
std::optional<double> parse_retention(std::string_view text) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < kRetentionMin || value > kRetentionMax)
        return std::nullopt;
    return value;
}

// Four digits at most keep the value within 0 to 9999, so it cannot overflow and the result of
// from_chars needs no check. A sign, a space or a decimal point is refused. Leading zeros count
// towards the length: "0020" gives 20, but "00020" is refused.
std::optional<std::int64_t> parse_new_per_day(std::string_view text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Takes two sources: policy holds the values in force, stored holds only what was set for this
// deck. A value missing from stored is what marks its line as a default.
void print_config(const Deck& deck, const LearningPolicy& policy, const DeckSettings& stored) {
    print_line(fmt::format("Deck: {} (id={})", deck.name, deck.id));
    print_line(fmt::format("Desired retention: {}{}", policy.desired_retention,
                           stored.retention ? "" : " (default)"));
    print_line(fmt::format("New cards per day: {}{}", policy.new_per_day,
                           stored.new_per_day ? "" : " (default)"));
    print_line(policy.custom_parameters
                   ? fmt::format("Parameters: fitted to this deck's reviews (undo with "
                                 "`kestrune optimize --deck {} --reset`)",
                                 deck.id)
                   : std::string("Parameters: FSRS-6 defaults"));
}

}  // namespace

Outcome cmd_deck_config(const DeckConfigArgs& args) {
    std::optional<double> retention;
    if (args.retention) {
        retention = parse_retention(*args.retention);
        // Tells an option that did not parse from one that was not given. The limits in the
        // messages are written out as text, so they have to be changed together with kRetentionMin
        // and kRetentionMax.
        if (!retention)
            return refuse(args.json, "invalid_retention",
                          "Retention must be between 0.70 and 0.97.",
                          fmt::format("invalid --retention '{}', expected a number from 0.70 "
                                      "to 0.97",
                                      *args.retention));
    }
    std::optional<std::int64_t> new_per_day;
    if (args.new_per_day) {
        new_per_day = parse_new_per_day(*args.new_per_day);
        // The limits in these messages follow from the four-digit rule in parse_new_per_day and
        // must change with it.
        if (!new_per_day)
            return refuse(args.json, "invalid_new_per_day",
                          "New cards per day must be between 0 and 9999.",
                          fmt::format("invalid --new-per-day '{}', expected a whole number "
                                      "from 0 to 9999",
                                      *args.new_per_day));
    }

    // Only whether normalize accepts the text matters here; the text as given is what is passed on
    // to be written below.
    if (args.leech && !leech_setting().normalize(*args.leech))
        return refuse(args.json, "invalid_leech", "Leech handling must be tag or suspend.",
                      fmt::format("invalid --leech '{}', expected tag or suspend", *args.leech));

    auto storage = TRY_AS_FAILURE(open_storage());
    const auto id = static_cast<std::int64_t>(args.id);
    auto deck =
        TRY_AS_FAILURE(storage.get_deck_by_id(id), fmt::format("failed to read deck {}", id));
    // An unknown deck is turned away before the write transaction begins, so no settings are
    // written for an id without a deck.
    if (!deck) return refuse(args.json, "deck_not_found", fmt::format("Deck not found: {}", id));

    // With no option given no transaction is begun, and the command only shows the settings.
    if (retention || new_per_day || args.leech) {
        // Each write below returns from the function on failure and so never reaches the commit.
        // That keeps a new retention from being stored without the daily limit or the leech choice
        // given with it.
        auto tx = TRY_AS_FAILURE(storage.begin_write(), "failed to store deck settings");
        if (retention)
            TRY_AS_FAILURE(storage.set_deck_retention(id, *retention),
                           "failed to store deck settings");
        if (new_per_day)
            TRY_AS_FAILURE(storage.set_deck_new_per_day(id, *new_per_day),
                           "failed to store deck settings");
        if (args.leech)
            TRY_AS_FAILURE(write_known_setting(storage, leech_setting(), *args.leech, id),
                           "failed to store deck settings");
        TRY_AS_FAILURE(tx.commit(), "failed to store deck settings");
    }

    // Both reads follow the commit, so the output shows the new values. stored is needed besides
    // policy only for the "(default)" marks.
    auto stored = TRY_AS_FAILURE(storage.get_deck_settings(id), "failed to read deck settings");
    auto policy = TRY_AS_FAILURE(learning_policy(storage, id), "failed to read deck settings");
    if (args.json)
        return print_json(
            serialize(DeckConfigResponse::make(*deck, policy.desired_retention, policy.new_per_day,
                                               policy.custom_parameters, policy.parameters)));
    print_config(*deck, policy, stored);
    // Shown only once chosen, so a deck left at the default prints as it
    // always has.
    auto leech = TRY_AS_FAILURE(read_known_setting(storage, leech_setting(), id),
                                "failed to read deck settings");
    // Empty when nothing was chosen for the deck, and then no line is printed.
    if (leech) print_line(fmt::format("Leeches: {}", *leech));
    return {};
}

}  // namespace kestrune::cli
