// The terminal of the interactive study session: raw keys in, a redrawn
// screen out. Whatever ends the session — a key, an error, an exception or
// SIGINT, SIGTERM, SIGHUP, SIGQUIT — the terminal gets its settings back and
// its cursor shown.
#pragma once

#include <string_view>

namespace kestrune::cli {

// True when standard input and output are both terminals.
bool interactive_terminal();

class RawTerminal {
public:
    // Switches standard input to raw mode (no echo, no line editing, keys as
    // bytes: Ctrl-C arrives as a key) and hides the cursor.
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool ok() const { return ok_; }

    enum Key : int { Escape = 0x1b, Other = -2, End = -1 };
    // The next key: a byte, Escape for a lone Esc, Other for an escape
    // sequence (arrows and the like), End when input ends.
    int read_key();

    // Clears the screen and writes `text` from the top left.
    void redraw(std::string_view text);

private:
    bool ok_ = false;
};

}  // namespace kestrune::cli
