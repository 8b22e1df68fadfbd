// The terminal screen of a study session: a header with the word that stays
// put, the back wrapped to the window's width with a hanging indent and
// scrolled when it is taller than the window, and the key line with the
// interval of each rating. Keys come from the session's key table; a resize
// redraws.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study_session.hpp"

namespace kestrune::cli {

// One line of text that wraps under its own start: `lead` ("  n. ") on the
// first row, as many spaces as it is wide on the others.
struct LeadLine {
    std::string lead;
    std::string text;
};

// Rows of at most `cols` columns (display width).
std::vector<std::string> wrap_lead_line(const LeadLine& line, std::size_t cols);

// The back of a card as lines to wrap: meanings, examples, tags.
std::vector<LeadLine> back_lead_lines(const CardFaces& faces);

// Speaks the shown word: for every front (true; nothing when that is not
// asked for or the front was spoken already) or at the learner's key
// (false). Returns a notice to show, such as a missing program.
using SpeakShown = std::function<std::optional<std::string>(bool every_front)>;

// Runs the session on the terminal until it ends or the learner quits.
Outcome run_study_screen(StudySession& session, const SpeakShown& speak);

}  // namespace kestrune::cli
