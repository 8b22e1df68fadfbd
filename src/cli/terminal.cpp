/*
 * Puts the terminal into raw mode, decodes key bytes into key codes and undoes the mode on every
 * normal or signalled exit it handles. The saved and raw settings are globals because a signal
 * handler has no object to reach them through, so one RawTerminal at a time can use them.
 * `g_active` tells whether there is something to restore, and it links the constructor, suspend(),
 * resume(), the destructor and the handler. A resize travels as a flag from its handler to
 * read_key().
 */
#include "terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace kestrune::cli {

namespace {

constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kHideCursor = "\x1b[?25l";

// The settings to return to, read by the signal handler; only
// async-signal-safe calls happen there.
termios g_saved{};
volatile std::sig_atomic_t g_active = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
struct sigaction g_previous_winch;
volatile std::sig_atomic_t g_resized = 0;
termios g_raw{};

void on_winch(int) {
    g_resized = 1;
}

// A write may take just part of the data, so the loop goes on from where it stopped; an error or a
// zero result ends it.
void write_all(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void restore_terminal() {
    // Makes repeated calls harmless: after a suspend(), the destructor finds the flag at 0 and
    // writes nothing.
    if (!g_active) return;
    g_active = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    write_all(kShowCursor, std::strlen(kShowCursor));
    write_all("\r\n", 2);
}

// The signal is blocked while its own handler runs, so the one raised here takes effect once the
// handler returns.
void on_signal(int sig) {
    restore_terminal();
    // End as the signal would have ended the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

bool interactive_terminal() {
    return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

RawTerminal::RawTerminal() {
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    // Without SA_RESTART, so that a resize interrupts the wait for a key.
    struct sigaction winch {};
    winch.sa_handler = on_winch;
    sigemptyset(&winch.sa_mask);
    ::sigaction(SIGWINCH, &winch, &g_previous_winch);

    termios raw = g_saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    // With ISIG off, Ctrl-C is read as byte 3, and with ICRNL off above, Enter is read as 13 and
    // not 10.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    // One byte at least and no timeout: a read waits until a key arrives.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw = raw;
    // Set before the mode changes, so that a signal right after the change, or the failure branch
    // below, does restore the settings.
    g_active = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        restore_terminal();
        return;
    }
    write_all(kHideCursor, std::strlen(kHideCursor));
    ok_ = true;
}

RawTerminal::~RawTerminal() {
    // Restores before the old handlers return, so raw mode does not outlast the handlers that can
    // undo it.
    restore_terminal();
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
}

void RawTerminal::suspend() {
    if (!ok_) return;
    restore_terminal();
}

void RawTerminal::resume() {
    if (!ok_ || g_active) return;
    g_active = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
    write_all(kHideCursor, std::strlen(kHideCursor));
}

RawTerminal::Size RawTerminal::size() const {
    winsize w{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0)
        return {24, 80};
    return {w.ws_row, w.ws_col};
}

int RawTerminal::read_key() {
    unsigned char c = 0;
    for (;;) {
        // An interrupted read loops back to this check, which is how a resize ends the wait for a
        // key.
        if (g_resized) {
            g_resized = 0;
            return Resize;
        }
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return End;
    }
    // Plain bytes are returned as 0 to 255; the special codes are negative, so they cannot
    // collide.
    if (c != 0x1b) return c;
    // A lone Esc, or the start of a sequence that follows at once: ESC [
    // or ESC O, parameters, and a final byte. Read byte by byte, so that a
    // key pressed right after stays for the next call.
    const auto next_byte = [](unsigned char& b) {
        pollfd pending{STDIN_FILENO, POLLIN, 0};
        return ::poll(&pending, 1, 40) > 0 && ::read(STDIN_FILENO, &b, 1) == 1;
    };
    unsigned char b = 0;
    // After 40 ms without another byte, the Esc counts as a key of its own.
    if (!next_byte(b)) return Escape;
    if (b != '[' && b != 'O') return Other;
    std::string seq(1, static_cast<char>(b));
    // Page Up sends ESC [ 5 ~: '5' (0x35) is a parameter and '~' (0x7e) ends the loop. The '[' is
    // itself in the final-byte range, so it is taken before the loop. The size limit bounds an
    // endless sequence.
    while (seq.size() < 16 && next_byte(b)) {
        seq += static_cast<char>(b);
        if (b >= 0x40 && b <= 0x7e) break;
    }
    if (seq == "[A" || seq == "OA") return Up;
    if (seq == "[B" || seq == "OB") return Down;
    if (seq == "[5~") return PageUp;
    if (seq == "[6~") return PageDown;
    return Other;
}

void RawTerminal::redraw(std::string_view text) {
    std::string out = "\x1b[H\x1b[2J";
    out += text;
    write_all(out.data(), out.size());
}

}  // namespace kestrune::cli
