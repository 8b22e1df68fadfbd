// A typed answer as the study session shows it: the typed text with each
// wrong character marked and each missing one as "-", an arrow and the
// expected word; then the suggested rating.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "answer/answer_check.hpp"
#include "study_session.hpp"

namespace kestrune::cli {

// "app[k]e → apple" without colour (wrong characters in brackets), or the
// wrong characters and the gaps in red with it. An empty answer shows as its
// gaps.
std::string answer_marks(const AnswerCheck& check, std::string_view expected, bool color);

// "Suggested: hard (one letter off). Enter takes it; 1-4 choose another."
std::string answer_suggestion(const AnswerCheck& check);

// The typed front: each meaning's part of speech and definition, never the
// word, an example or a pronunciation.
std::vector<std::string> typed_front_lines(const CardFaces& faces);

}  // namespace kestrune::cli
