// study: an interactive session over the deck scope. On a terminal, single
// keys reveal and rate; otherwise lines on standard input drive the same
// session, for scripts and pipes.
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "cmd/commands.hpp"
#include "study_session.hpp"
#include "terminal.hpp"

namespace kestrune::cli {

namespace {

// Position matters: rating_of_line pairs entry i with rating value i + 1, so reordering these
// names would change which rating a typed word records.
constexpr const char* kRatingNames[] = {"again", "hard", "good", "easy"};

std::string front_text(const CardFaces& f) {
    if (f.pronunciation) return fmt::format("{}  /{}/", f.word, *f.pronunciation);
    return f.word;
}

// Shared by both kinds of session, so the card's back has one layout. Each meaning gives a
// definition line, indented by two spaces and led by its part of speech when there is one, then an
// example line if it has an example.
std::vector<std::string> back_lines(const CardFaces& f) {
    std::vector<std::string> lines;
    for (const auto& s : f.back) {
        lines.push_back(s.part_of_speech.empty()
                            ? fmt::format("  {}", s.definition)
                            : fmt::format("  {} {}", s.part_of_speech, s.definition));
        if (s.example) lines.push_back(fmt::format("     e.g. {}", *s.example));
    }
    if (f.tags.empty()) return lines;
    std::string tags;
    // The separator goes in front of a tag once something has been collected, so tags fruit and
    // food give "fruit, food" with no trailing comma.
    for (const auto& t : f.tags) tags += (tags.empty() ? "" : ", ") + t;
    lines.push_back(fmt::format("  tags: {}", tags));
    return lines;
}

// Expects per_rating in the order again, hard, good, easy. The result is one totals line followed
// by one line about what comes next.
std::vector<std::string> summary_lines(const SessionSummary& s) {
    std::vector<std::string> lines;
    lines.push_back(
        fmt::format("Session over: {} card{} rated (again {}, hard {}, good {}, easy {}).", s.rated,
                    s.rated == 1 ? "" : "s", s.per_rating[0], s.per_rating[1], s.per_rating[2],
                    s.per_rating[3]));
    if (!s.next_due && s.new_tomorrow == 0) {
        lines.push_back("Nothing is scheduled.");
        return lines;
    }
    // next_due_in is dereferenced whenever next_due is set, so whoever fills the summary must set
    // the two together.
    std::string next = s.next_due
                           ? fmt::format("Next review: {} UTC ({}).", *s.next_due, *s.next_due_in)
                           : std::string("No review is scheduled.");
    lines.push_back(fmt::format("{} Tomorrow allows {} new card{}.", next, s.new_tomorrow,
                                s.new_tomorrow == 1 ? "" : "s"));
    return lines;
}

// "again"/"1" ... "easy"/"4" as typed on a line.
std::optional<Rating> rating_of_line(const std::string& line) {
    // Matching is exact and case-sensitive. For i = 2 both "good" and "3" match and give rating
    // value 3; "Good" or "5" fall through to nullopt and are then tried as other commands.
    for (int i = 0; i < 4; ++i)
        if (line == kRatingNames[i] || line == std::to_string(i + 1))
            return Rating(static_cast<Rating::Value>(i + 1));
    return std::nullopt;
}

// Removing "\r" lets input with Windows line endings work. A line of blanks becomes empty, which
// study_lines treats as a request to show the back.
std::string trimmed(const std::string& s) {
    auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

Outcome finish_lines(StudySession& session) {
    auto summary = TRY(session.summary());
    for (const auto& l : summary_lines(summary)) print_line(l);
    return {};
}

// Reads the current card's faces, so callers first make sure the session is not finished.
void show_front_lines(const StudySession& session) {
    print_line(session.status_plain());
    print_line(fmt::format("Card: {}", front_text(session.faces())));
}

// One line is one action. End of input and quit both leave the loop and still print the summary,
// so a script may simply stop sending lines.
Outcome study_lines(StudySession& session) {
    if (session.finished()) {
        print_line(session.status_plain());
        print_line("Nothing to study right now.");
        return finish_lines(session);
    }
    show_front_lines(session);
    std::string line;
    // finished() is tested before reading, so after the last card the session ends at once instead
    // of waiting for another line.
    while (!session.finished() && std::getline(std::cin, line)) {
        line = trimmed(line);
        if (line.empty() || line == "show") {
            if (session.revealed()) {
                print_line("Already shown. Rate it: again, hard, good, easy (or 1-4).");
                continue;
            }
            session.reveal();
            for (const auto& l : back_lines(session.faces())) print_line(l);
            continue;
        }
        if (auto rating = rating_of_line(line)) {
            // A rating typed before the reveal changes nothing; the same card stays current and a
            // hint is printed. Undo below has no such condition.
            if (!session.revealed()) {
                print_line("Show the card first (an empty line or show), then rate it.");
                continue;
            }
            print_line(TRY(session.rate(*rating)));
            // The rating may have ended the session, in which case there is no next card to show.
            if (!session.finished()) show_front_lines(session);
            continue;
        }
        if (line == "undo") {
            print_line(TRY(session.undo()));
            if (!session.finished()) show_front_lines(session);
            continue;
        }
        if (line == "quit") break;
        print_line(
            fmt::format("Unknown input '{}'. Accepted: an empty line or show (reveal), "
                        "again, hard, good, easy or 1-4 (rate, after the reveal), undo, "
                        "quit.",
                        line));
    }
    return finish_lines(session);
}

// The screen of the terminal session.
struct Style {
    bool color;
    std::string bold(const std::string& s) const { return color ? "\x1b[1m" + s + "\x1b[0m" : s; }
    std::string dim(const std::string& s) const { return color ? "\x1b[2m" + s + "\x1b[0m" : s; }
    std::string word(const std::string& s) const {
        return color ? "\x1b[1;36m" + s + "\x1b[0m" : s;
    }
};

// Builds the whole frame as one string for a single redraw. The back lines and the rating keys
// appear once the card is revealed; before that the key line offers just the reveal, undo and
// quit.
std::string screen(const StudySession& session, const std::string& message, const Style& style) {
    std::string out = style.bold(session.status_line()) + "\n\n";
    const auto& f = session.faces();
    out += "  " + style.word(f.word);
    if (f.pronunciation) out += "  /" + *f.pronunciation + "/";
    out += "\n\n";
    if (session.revealed())
        for (const auto& l : back_lines(f)) out += l + "\n";
    out += "\n";
    if (!message.empty()) out += message + "\n";
    std::string keys = session.revealed()
                           ? "1/a again · 2/h hard · 3/g good · 4/e easy · u undo · q quit"
                           : "Space/Enter show the back · u undo · q quit";
    out += style.dim(keys) + "\n";
    return out;
}

Outcome study_terminal(StudySession& session) {
    // The variable's presence is what counts: NO_COLOR set to an empty value also turns color off.
    Style style{std::getenv("NO_COLOR") == nullptr};
    std::string message;
    {
        // The enclosing block ends this object's lifetime before the summary is printed, so its
        // destructor has already run when print_line is used below.
        RawTerminal term;
        if (!term.ok()) return std::unexpected(Failure::message("cannot set up the terminal"));
        while (!session.finished()) {
            term.redraw(screen(session, message, style));
            // A message is drawn once. Clearing it here, after the redraw and before the next key,
            // keeps an old hint from staying on screen after a reveal.
            message.clear();
            int key = term.read_key();
            // 0x03 and 0x04 are the bytes for Ctrl-C and Ctrl-D; as plain key values they end the
            // session here like q, with the summary still printed.
            if (key == RawTerminal::End || key == RawTerminal::Escape || key == 'q' ||
                key == 0x03 || key == 0x04)
                break;
            if (key == ' ' || key == '\r' || key == '\n') {
                session.reveal();
                continue;
            }
            if (key == 'u') {
                message = TRY(session.undo());
                continue;
            }
            // Stays empty for a key that is no rating, which lets the code below tell three cases
            // apart: rate, rating key pressed too early, and unknown key.
            std::optional<Rating> rating;
            switch (key) {
                case '1':
                case 'a':
                    rating = Rating::Again;
                    break;
                case '2':
                case 'h':
                    rating = Rating::Hard;
                    break;
                case '3':
                case 'g':
                    rating = Rating::Good;
                    break;
                case '4':
                case 'e':
                    rating = Rating::Easy;
                    break;
                default:
                    break;
            }
            if (rating && session.revealed()) {
                message = TRY(session.rate(*rating));
            } else if (rating) {
                message = "Show the back first (Space or Enter), then rate.";
            } else {
                message = "Keys: Space/Enter show · 1-4 or a/h/g/e rate · u undo · q quit";
            }
        }
        term.redraw("");
    }
    // Quitting without rating leaves the session unfinished, so this line appears just when there
    // was no card left and nothing had been rated.
    if (session.rated() == 0 && session.finished()) print_line("Nothing to study right now.");
    return finish_lines(session);
}

}  // namespace

// Having no deck to study is a normal result here: a notice and success. start() has to come
// before the choice of mode, since both modes begin by asking the session whether it is finished.
Outcome cmd_study(const StudyArgs& args) {
    auto storage = TRY(open_storage());
    auto deck = TRY(resolve_deck_scope(storage, args.deck, false));
    if (!deck) {
        print_line(kNoCards);
        return {};
    }
    StudySession session(storage, *deck, args.limit);
    TRY(session.start());
    if (interactive_terminal()) return study_terminal(session);
    return study_lines(session);
}

}  // namespace kestrune::cli
