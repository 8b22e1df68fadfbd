// The keys of a study session, in one table: the terminal's single keys, the
// words line mode takes, and the key list that `?`, `study --help` and the
// manual page show are all read from it. A key that acts on the shown card
// (delete, and any like it) is one row naming what it does to the card.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "scheduler/scheduler.hpp"
#include "study_step.hpp"

namespace kestrune::cli {

enum class StudyAction {
    Reveal,
    Rate,
    Undo,
    Edit,         // the shown card in the editor
    CardCommand,  // `command` on the shown card, then the next card
    Speak,        // say the word aloud
    Help,
    Quit,
    ScrollUp,
    ScrollDown,
    PageUp,
    PageDown,
};

struct StudyKey {
    StudyAction action;
    // Terminal keys: bytes, or RawTerminal's codes for special keys; 0 ends.
    std::array<int, 6> keys;
    // The keys as the key list names them, and what the row does.
    std::string_view shown = {};
    std::string_view help = {};
    // Words that do the same on a line in line mode, "|" between them (an
    // empty word is an empty line); none when empty.
    std::string_view words = {};
    Rating rating{};                // Rate
    CardCommand command = nullptr;  // CardCommand
    // CardCommand: the y/N question asked first (none when empty) and the
    // report afterwards; "{}" is the card's word.
    std::string_view question = {};
    std::string_view done = {};
};

std::span<const StudyKey> study_keys();
// The row of a terminal key, or of a line typed in line mode; null if none.
const StudyKey* key_of_terminal(int key);
const StudyKey* key_of_line(std::string_view line);

// Every key, one line each: "  1 a again      rate: again (after the reveal)".
std::vector<std::string> key_list();

// The key list under a heading, for `study --help` and the manual page.
std::string study_key_help();

// An interval in the key line's units: now, m, h, d, mo, y; months and years
// with one decimal below 10 where it is not whole ("1.5mo", "2mo", "12y").
std::string compact_interval(std::int64_t seconds);
// "1 again now · 2 hard 1d · 3 good 3d · 4 easy 9d".
std::string interval_line(const RatingPreview& preview);

}  // namespace kestrune::cli
