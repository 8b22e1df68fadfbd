// `optimize`: fits the memory model's parameters to the deck's own review
// log, reports how well the parameters in use and the fitted ones predict
// it, and with --apply schedules the deck with the fit from then on.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <span>

#include "cmd/commands.hpp"
#include "deck_fit.hpp"
#include "learning_policy.hpp"
#include "optimizer/training.hpp"
#include "protocol/learning.hpp"

namespace kestrune::cli {

namespace {

// A bar on stderr while fitting, only when a person watches it there; it is
// wiped at the end so nothing of it stays on the screen.
class ProgressBar {
public:
    // Decided once, from stderr alone: sending standard output to a file does not hide the bar.
    ProgressBar() : shown_(isatty(STDERR_FILENO) == 1) {}
    // Also wipes the bar when a failed fit returns early from the block that holds it.
    ~ProgressBar() { clear(); }

    // An empty callback means that no progress is drawn. Otherwise the callback holds this
    // object's address, so the bar must stay in place and outlive the fit that calls it.
    optimizer::Progress callback() {
        if (!shown_) return {};
        return [this](double fraction) { draw(fraction); };
    }

    // Goes back to the start of the line and erases to its end. Without a bar on the screen it
    // writes nothing, so a second call, such as the destructor's, has no effect.
    void clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    // Redraws on the same line, starting from the carriage return. The text has the same length
    // each time, so a new bar fully covers the old one.
    void draw(double fraction) {
        constexpr int kWidth = 30;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
        // Progress may be reported far more often than the whole percentage changes, and those
        // repeats write nothing. Testing drawn_ as well lets the same percentage appear again
        // after clear.
        if (drawn_ && percent == last_percent_) return;
        last_percent_ = percent;
        // Rounds down: at 45 percent, 45 * 30 / 100 gives 13 marks, and 17 dots fill up the rest.
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rFitting [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), percent);
        std::fflush(stderr);
        drawn_ = true;
    }

    bool shown_;
    // True while a bar is on the screen, which keeps clear from erasing a line that this object
    // did not write.
    bool drawn_ = false;
    int last_percent_ = -1;
};

// Missing metrics stay missing, so the JSON output does not show them as zeros.
std::optional<MetricsFields> metrics_fields(const std::optional<optimizer::Metrics>& m) {
    if (!m) return std::nullopt;
    return MetricsFields{m->log_loss, m->rmse_bins};
}

// The widths 10 and 11 match the column headings in print_report, and "n/a" is padded to the same
// widths to keep the table aligned.
std::string metric_cells(const std::optional<optimizer::Metrics>& m) {
    if (!m) return fmt::format("{:>10} {:>11}", "n/a", "n/a");
    return fmt::format("{:>10.6f} {:>11.6f}", m->log_loss, m->rmse_bins);
}

// Prints seven values a line, so 21 values take three lines. Later lines start with blanks as wide
// as the label, and the min cuts the last line short when the count is not a multiple of seven.
void print_parameters(std::span<const float> w) {
    for (std::size_t first = 0; first < w.size(); first += 7) {
        std::string line = first == 0 ? "Parameters:" : "           ";
        for (std::size_t i = first; i < std::min(first + 7, w.size()); ++i)
            line += fmt::format(" {}", w[i]);
        print_line(line);
    }
}

void print_report(const Deck& deck, const DeckFit& fit, bool applied) {
    const auto& r = fit.result;
    print_line(fmt::format("Deck: {} (id={})", deck.name, deck.id));
    print_line(fmt::format("Reviews: {}, items: {}", r.reviews, r.items));
    if (fit.unreadable_rows > 0)
        print_line(fmt::format("Left out {} review-log rows whose time does not read.",
                               fit.unreadable_rows));
    // Returns before the table and the hints on applying, since no fit exists to compare or apply.
    // The parameters printed here are the defaults.
    if (r.status == optimizer::FitStatus::TooLittleData) {
        print_line(fmt::format(
            "Too little review history to fit: at least {} items are needed (a review of a card "
            "on a later day than its previous review makes one item).",
            optimizer::kMinTrainingItems));
        print_line("Default parameters, nothing applied:");
        print_parameters(r.parameters);
        return;
    }
    print_line(fmt::format("{:<18}{:>10} {:>11}", "", "log loss", "RMSE(bins)"));
    print_line(fmt::format("{:<18}{}",
                           fit.policy.custom_parameters ? "in use (own)" : "in use (defaults)",
                           metric_cells(r.current)));
    print_line(fmt::format("{:<18}{}", "fitted", metric_cells(r.fitted)));
    // A partial fit still gets the table, its parameters and the closing hint; this only adds a
    // note on what was fitted.
    if (r.status == optimizer::FitStatus::Pretrained)
        print_line(fmt::format(
            "Only the initial stabilities (w0-w3) were fitted; the other parameters keep their "
            "defaults until there are at least {} items, some with two or more later-day "
            "reviews.",
            optimizer::kMinMainTrainingItems));
    print_parameters(r.parameters);
    // Says what was actually stored, not what was asked for: with --apply given but the fit not
    // fit for use, the other text is printed.
    if (applied)
        print_line(
            fmt::format("Applied: the deck is scheduled with these parameters from now "
                        "on. Undo with `kestrune optimize --deck {} --reset`.",
                        deck.id));
    else
        print_line(
            fmt::format("Not applied. Run `kestrune optimize --deck {} --apply` to "
                        "schedule the deck with them.",
                        deck.id));
}

// Storing no parameters puts the deck back on the defaults. The policy is read again afterwards,
// so the JSON form, the same document as that of `deck config`, shows the values now in force.
Outcome reset(Storage& storage, const Deck& deck, bool json) {
    TRY_AS_FAILURE(storage.set_deck_parameters(deck.id, std::nullopt),
                   "failed to reset deck parameters");
    auto policy = TRY_AS_FAILURE(learning_policy(storage, deck.id), "failed to read deck settings");
    if (json)
        return print_json(
            serialize(DeckConfigResponse::make(deck, policy.desired_retention, policy.new_per_day,
                                               policy.custom_parameters, policy.parameters)));
    print_line(fmt::format("Deck {} (id={}) is scheduled with the default parameters again.",
                           deck.name, deck.id));
    return {};
}

}  // namespace

Outcome cmd_optimize(const OptimizeArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
    if (!deck) {
        if (args.json) return refuse(args.json, "no_cards", std::string(kNoCards));
        print_line(kNoCards);
        return {};
    }
    // Handled before the fit, so --reset does not wait for one and takes precedence over --apply.
    if (args.reset) return reset(storage, *deck, args.json);

    DeckFit fit;
    {
        // The block ends the bar's life before anything is reported, so its line is wiped before
        // the report appears. fit is declared outside because it is needed afterwards.
        ProgressBar bar;
        fit =
            TRY_AS_FAILURE(fit_deck(storage, deck->id, bar.callback()), "failed to fit parameters");
    }
    // Asking for --apply is not enough: can_apply must also accept the result. If it does not, the
    // command still succeeds and reports that nothing was applied.
    const bool applied = args.apply && can_apply(fit.result);
    // Stored before any output, so the report claims the parameters are in use only once the write
    // has succeeded.
    if (applied)
        TRY_AS_FAILURE(storage.set_deck_parameters(deck->id, fit.result.parameters),
                       "failed to store the fitted parameters");

    const auto& r = fit.result;
    if (args.json)
        return print_json(serialize(OptimizeResponse::make(
            *deck, static_cast<std::int64_t>(r.reviews), static_cast<std::int64_t>(r.items),
            r.parameters, metrics_fields(r.current), metrics_fields(r.fitted), applied)));
    print_report(*deck, fit, applied);
    return {};
}

}  // namespace kestrune::cli
