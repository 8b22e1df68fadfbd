// Speaking a word aloud for the study session: espeak-ng, or the program
// KESTRUNE_SPEAK names, run in the background without a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::cli {

// espeak-ng's voice for a card's language ("en", "ja", "zh" → "cmn"), or
// empty for a language it has no voice for (its default voice then speaks).
std::string speech_voice(std::string_view language);

class Speaker {
public:
    Speaker();

    // Starts speaking `word` and returns at once; the program's output never
    // reaches the screen. When the program cannot be found, the first call
    // returns one line saying so and how to fix it, later calls nothing.
    std::optional<std::string> speak(std::string_view word, std::string_view language);

private:
    std::string program_;
    bool custom_ = false;
    bool warned_ = false;
};

}  // namespace kestrune::cli
