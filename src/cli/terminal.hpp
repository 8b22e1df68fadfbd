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

    enum Key : int {
        Escape = 0x1b,
        Other = -2,
        End = -1,
        Up = -3,
        Down = -4,
        PageUp = -5,
        PageDown = -6,
        Resize = -7,
    };
    // The next key: a byte, Escape for a lone Esc, Up, Down, PageUp or
    // PageDown for those keys, Other for any other escape sequence, End when
    // input ends; Resize when the window changed size meanwhile.
    int read_key();

    // The window's rows and columns (24 by 80 when the terminal does not say).
    struct Size {
        int rows;
        int cols;
    };
    Size size() const;

    // Gives the terminal back as it was (for a program such as an editor to
    // run on it) and takes it again.
    void suspend();
    void resume();

    // Clears the screen and writes `text` from the top left.
    void redraw(std::string_view text);

private:
    bool ok_ = false;
};

}  // namespace kestrune::cli
