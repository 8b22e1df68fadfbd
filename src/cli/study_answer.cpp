/*
 * Turns a checked answer and a card's faces into text for the study session, keeping no state and
 * printing nothing itself. With colour on, each mark that needs one carries its own ANSI codes and
 * closes them with a reset. The check's marks and verdict are taken as given; typed and expected
 * words are not compared here.
 */
#include "study_answer.hpp"

#include <fmt/format.h>

namespace kestrune::cli {

std::string answer_marks(const AnswerCheck& check, std::string_view expected, bool color) {
    std::string out;
    for (const auto& mark : check.marks) {
        switch (mark.kind) {
            case AnswerMark::Same:
                out += mark.text;
                break;
            case AnswerMark::Wrong:
                out += color ? "\x1b[1;31;4m" + mark.text + "\x1b[0m" : "[" + mark.text + "]";
                break;
            case AnswerMark::Missing: {
                // The dashes follow cluster_count, not the byte length, so that a missing two-byte
                // "é" need not leave two gaps.
                const std::string gaps(cluster_count(mark.text), '-');
                out += color ? "\x1b[1;31m" + gaps + "\x1b[0m" : gaps;
                break;
            }
        }
    }
    return fmt::format("{} → {}", out, expected);
}

std::string answer_suggestion(const AnswerCheck& check) {
    const char* why = check.verdict == AnswerCheck::Exact     ? "right"
                      : check.verdict == AnswerCheck::OneEdit ? "one letter off"
                                                              : "not it";
    return fmt::format("Suggested: {} ({}). Enter takes it; 1-4 choose another.",
                       check.suggested.text(), why);
}

std::vector<std::string> typed_front_lines(const CardFaces& faces) {
    std::vector<std::string> lines;
    for (const auto& s : faces.back)
        lines.push_back(s.part_of_speech.empty()
                            ? fmt::format("  {}", s.definition)
                            : fmt::format("  {} {}", s.part_of_speech, s.definition));
    return lines;
}

}  // namespace kestrune::cli
