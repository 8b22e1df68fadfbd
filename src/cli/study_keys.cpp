/*
 * Maps terminal keys and typed lines to the rows of one static table, and renders that table as
 * help text, so a new row is recognised and documented at once. Both lookups walk the rows in
 * order and return a pointer into the table, valid for the whole run; the caller then acts on the
 * row's action or command. The remaining functions format review intervals for the rating line.
 */
#include "study_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "terminal.hpp"

namespace kestrune::cli {

namespace {

// The unnamed Instant is there to fit the signature a row's command needs. Just the failure is
// passed on; what a successful delete returns is dropped.
Result<void> delete_card(Storage& storage, std::int64_t card_id, Instant) {
    auto deleted = storage.delete_card(card_id);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
}

Result<void> suspend_card(Storage& storage, std::int64_t card_id, Instant now) {
    const std::int64_t ids[] = {card_id};
    return storage.suspend_cards(ids, true, now);
}

Result<void> bury_card(Storage& storage, std::int64_t card_id, Instant now) {
    const std::int64_t ids[] = {card_id};
    return storage.bury_cards(ids, true, now);
}

using A = StudyAction;
using T = RawTerminal;

// The first matching row wins, so a key or word belongs in one row only. Case counts: 'e' rates
// easy, 'E' edits. Places left over in keys are zero, and the {} before a command fills the place
// of the rating it does not use. A label must not hold two spaces in a row, because the help
// screen splits its lines there.
const StudyKey kKeys[] = {
    {A::Reveal, {' ', '\r', '\n'}, "Space Enter", "show the back", "|show"},
    {A::Rate, {'1', 'a'}, "1 a again", "rate again (after the reveal)", "again|1|a", Rating::Again},
    {A::Rate, {'2', 'h'}, "2 h hard", "rate hard", "hard|2|h", Rating::Hard},
    {A::Rate, {'3', 'g'}, "3 g good", "rate good", "good|3|g", Rating::Good},
    {A::Rate, {'4', 'e'}, "4 e easy", "rate easy", "easy|4|e", Rating::Easy},
    {A::Undo, {'u'}, "u undo", "take back the session's last rating", "undo|u"},
    {A::Edit, {'E'}, "E edit", "edit the card in $VISUAL, else $EDITOR, else vi", "edit|E"},
    {A::CardCommand,
     {'d'},
     "d delete",
     "delete the card with its history (asks y/N)",
     "delete|d",
     {},
     delete_card,
     "Delete {} with its review history? [y/N]",
     "Deleted {}."},
    {A::CardCommand,
     {'s'},
     "s suspend",
     "suspend the card: out of study until `card unsuspend`",
     "suspend|s",
     {},
     suspend_card,
     {},
     "Suspended {} (`kestrune card unsuspend` brings it back)."},
    {A::CardCommand,
     {'b'},
     "b bury",
     "bury the card until your next day",
     "bury|b",
     {},
     bury_card,
     {},
     "Buried {} until your next day."},
    {A::Speak,
     {'p'},
     "p speak",
     "say the word aloud (espeak-ng, or the program $KESTRUNE_SPEAK names)",
     "speak|p"},
    {A::ScrollUp, {T::Up}, "Up", "scroll the back up a line"},
    {A::ScrollDown, {T::Down}, "Down", "scroll the back down a line"},
    {A::PageUp, {T::PageUp}, "PgUp", "scroll the back up a page"},
    {A::PageDown, {T::PageDown}, "PgDn", "scroll the back down a page"},
    {A::Help, {'?'}, "? help", "show every key", "help|?"},
    {A::Quit, {'q', T::Escape, 0x03, 0x04, T::End}, "q quit Esc", "end the session", "quit|q"},
};

}  // namespace

std::span<const StudyKey> study_keys() {
    return kKeys;
}

const StudyKey* key_of_terminal(int key) {
    for (const auto& k : kKeys)
        for (int code : k.keys) {
            // Testing for the end mark before the match also keeps a key of 0 from matching an
            // unused place.
            if (code == 0) break;
            if (code == key) return &k;
        }
    return nullptr;
}

const StudyKey* key_of_line(std::string_view line) {
    for (const auto& k : kKeys) {
        if (k.words.empty()) continue;
        std::string_view words = k.words;
        // Takes one word at a time. For "|show" the first piece is empty and matches an empty
        // line; then "show" is left, no bar is found, and substr takes all the rest.
        for (;;) {
            const auto bar = words.find('|');
            if (words.substr(0, bar) == line) return &k;
            if (bar == std::string_view::npos) break;
            words.remove_prefix(bar + 1);
        }
    }
    return nullptr;
}

std::vector<std::string> key_list() {
    std::vector<std::string> lines;
    std::size_t width = 0;
    // "Space Enter" is the widest label at 11, so descriptions start at column 15 (2 + 11 + 2),
    // counted from 0.
    for (const auto& k : kKeys) width = std::max(width, k.shown.size());
    for (const auto& k : kKeys)
        lines.push_back(fmt::format("  {:<{}}  {}", k.shown, width, k.help));
    lines.push_back(
        "In line mode type the word or the key on a line; an empty line shows the back.");
    return lines;
}

std::string study_key_help() {
    std::string text =
        "Keys in the session (after the reveal the key line shows the interval "
        "each rating gives):";
    for (const auto& line : key_list()) text += "\n" + line;
    text +=
        "\nWith --type, type the word and press Enter (Backspace erases, Esc quits): the typed "
        "text shows each wrong letter marked and each missing one as -, then the word. Enter "
        "takes the suggested rating, 1-4 or a/h/g/e another. In line mode the typed line is the "
        "answer.";
    return text;
}

std::string compact_interval(std::int64_t seconds) {
    if (seconds < 60) return "now";
    if (seconds < 3600) return fmt::format("{}m", seconds / 60);
    if (seconds < 86400) return fmt::format("{}h", seconds / 3600);
    const double days = static_cast<double>(seconds) / 86400.0;
    const auto with_unit = [](double value, const char* unit) {
        // The rounded tenths decide whether a decimal shows: 45 days are about 1.478 months and
        // give "1.5mo", while 60 days are about 1.971, round to 2.0 and give "2mo".
        const double tenths = std::round(value * 10.0) / 10.0;
        if (tenths < 10.0 && tenths != std::floor(tenths))
            return fmt::format("{:.1f}{}", tenths, unit);
        return fmt::format("{}{}", std::llround(value), unit);
    };
    if (days < 30.0) return fmt::format("{}d", std::llround(days));
    if (days < 365.0) return with_unit(days / (365.25 / 12.0), "mo");
    return with_unit(days / 365.25, "y");
}

std::string interval_line(const RatingPreview& preview) {
    std::string line;
    for (const auto& review : preview) {
        if (!line.empty()) line += " · ";
        // Whole days skip the minute and hour units: 0 days gives "now", 1 day is 86400 seconds
        // and gives "1d".
        line += fmt::format("{} {} {}", static_cast<int>(review.rating.value), review.rating.text(),
                            compact_interval(review.scheduled_days * 86400));
    }
    return line;
}

}  // namespace kestrune::cli
