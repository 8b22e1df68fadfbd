// Checking a typed answer against the card's word. Both sides are Unicode
// text: they are compared by grapheme cluster, after NFC, case-insensitively
// by full case folding unless the caller asks for an exact comparison, and
// optionally without accents (combining marks removed after NFD).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"

namespace kestrune {

struct AnswerOptions {
    bool exact = false;           // case and accents count
    bool ignore_accents = false;  // é matches e (ignored when exact)
};

// One piece of the comparison as the learner sees it: the typed text with
// each wrong character marked and each missing one shown as a gap.
struct AnswerMark {
    enum Kind { Same, Wrong, Missing };
    Kind kind;
    std::string text;  // the typed cluster (Same, Wrong) or the expected one (Missing)
};

struct AnswerCheck {
    enum Verdict { Exact, OneEdit, Wrong };
    Verdict verdict = Wrong;
    // good for an exact answer, hard for one edit away (an insertion, a
    // deletion, a substitution or two neighbours swapped), again otherwise.
    Rating suggested = Rating::Again;
    std::vector<AnswerMark> marks;
};

// Compares `typed` with `expected`. Never fails: bytes that are not valid
// UTF-8 count as U+FFFD on either side.
AnswerCheck check_answer(std::string_view typed, std::string_view expected,
                         AnswerOptions options = {});

// The number of user-perceived characters (grapheme clusters) of `text`, as
// the marks count them; a faulty byte counts as one.
std::size_t cluster_count(std::string_view text);

}  // namespace kestrune
