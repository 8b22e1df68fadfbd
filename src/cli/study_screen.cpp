/*
 * Runs the full-screen study session: each pass of the loop draws the whole screen, reads one key
 * and applies it to the session or to the view. The view holds what lasts between keys, such as
 * the message, the scroll offset, an open question and the text being typed. Drawing also writes
 * to it, because only then are the wrapped rows and the window's size known, so the offset is
 * bounded there. What a key means depends on the mode, tested in a fixed order: typed answer,
 * Enter on a suggestion, open question, help, then the key table.
 */
#include "study_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "importer/importer.hpp"
#include "study_answer.hpp"
#include "terminal.hpp"

namespace kestrune::cli {

namespace {

// Each helper closes its own codes with a full reset, so painted strings can be joined but not
// nested: an inner reset would end the outer style too.
struct Style {
    bool color;
    std::string bold(const std::string& s) const { return color ? "\x1b[1m" + s + "\x1b[0m" : s; }
    std::string dim(const std::string& s) const { return color ? "\x1b[2m" + s + "\x1b[0m" : s; }
    std::string word(const std::string& s) const {
        return color ? "\x1b[1;36m" + s + "\x1b[0m" : s;
    }
};

// Wraps first and paints each row afterwards, so the escape codes do not count towards the width
// and no style runs over a line break.
void append_rows(std::vector<std::string>& rows, const LeadLine& line, std::size_t cols,
                 std::string (Style::*paint)(const std::string&) const, const Style& style) {
    for (auto& row : wrap_lead_line(line, cols)) rows.push_back((style.*paint)(row));
}

// The screen's state between keys.
struct View {
    std::string message;
    bool help = false;
    // Counted in wrapped rows and shared by the back and the key list, which is why opening or
    // closing help sets it to 0.
    std::size_t offset = 0;             // first row of the back shown
    std::size_t page = 1;               // rows of the back shown at once
    const StudyKey* pending = nullptr;  // a card key waiting for y/N
    std::string typed;                  // the answer being typed (--type)
};

// Before the reveal of a typed session the keys are the answer's text.
bool typing_answer(const StudySession& session, const View& view) {
    return session.typing() && !session.revealed() && !view.help && !view.pending;
}

// Takes the last character (code point) off the typed text.
void erase_last(std::string& typed) {
    // UTF-8 continuation bytes have the top bits 10, so bytes come off until one without them is
    // gone. For "é" (C3 A9), A9 is removed and the loop goes on; C3 is removed and ends it.
    while (!typed.empty()) {
        const auto byte = static_cast<unsigned char>(typed.back());
        typed.pop_back();
        if ((byte & 0xC0) != 0x80) break;
    }
}

// The screen for the window's size; holds the scroll offset within the back.
std::string compose(StudySession& session, View& view, const std::string& intervals,
                    const Style& style, RawTerminal::Size size) {
    std::size_t& offset = view.offset;
    // The lower bounds keep the layout sums workable in a tiny or unreported window.
    const auto cols = static_cast<std::size_t>(std::max(size.cols, 10));
    const auto rows = static_cast<std::size_t>(std::max(size.rows, 4));
    const auto& f = session.faces();

    std::vector<std::string> header;
    for (auto& row : wrap_lead_line({"", session.status_line()}, cols))
        header.push_back(style.bold(row));
    header.emplace_back();
    // The plain text is what gets measured; the row built below holds escape codes, which take no
    // columns on the screen.
    const std::string front =
        "  " + f.word + (f.pronunciation ? "  /" + *f.pronunciation + "/" : "");
    if (session.typing() && !session.revealed()) {
        // The meanings ask for the word; nothing that spells it is shown.
        for (const auto& s : f.back)
            for (auto& row :
                 wrap_lead_line({s.part_of_speech.empty() ? "  " : "  " + s.part_of_speech + " ",
                                 s.definition},
                                cols))
                header.push_back(std::move(row));
        header.emplace_back();
        for (auto& row : wrap_lead_line({"  Type the word: ", view.typed + "_"}, cols))
            header.push_back(row);
    } else if (display_width(front) <= cols) {
        std::string row = "  " + style.word(f.word);
        if (f.pronunciation) row += "  /" + *f.pronunciation + "/";
        header.push_back(row);
    } else {
        append_rows(header, {"  ", front.substr(2)}, cols, &Style::word, style);
    }
    header.emplace_back();

    std::vector<std::string> body;
    const auto& checked = session.checked();
    // The marked answer goes into the body, not the header, so a long one scrolls with the back.
    if (checked && session.revealed() && !view.help) {
        for (auto& row :
             wrap_lead_line({"  ", answer_marks(*checked, session.card().word, style.color)}, cols))
            body.push_back(std::move(row));
        body.emplace_back();
    }
    if (view.help) {
        for (const auto& line : key_list()) {
            // A key's description wraps under itself, past the key column.
            const auto gap = line.starts_with("  ") ? line.find("  ", 2) : std::string::npos;
            // Splits a key_list line at its column gap. In "  u undo" padded to the description,
            // the gap is found at 8 and the text at 15, so the first 15 characters become the
            // lead. The closing sentence has no indent, so its lead is empty and it wraps from the
            // left edge.
            const auto lead_end = gap == std::string::npos ? line.find_first_not_of(' ')
                                                           : line.find_first_not_of(' ', gap);
            for (auto& row :
                 wrap_lead_line({line.substr(0, lead_end), line.substr(lead_end)}, cols))
                body.push_back(std::move(row));
        }
    } else if (session.revealed()) {
        for (const auto& line : back_lead_lines(f)) {
            for (auto& row : wrap_lead_line(line, cols)) body.push_back(std::move(row));
        }
    }

    std::vector<std::string> footer;
    footer.emplace_back();
    if (!view.message.empty())
        for (auto line : split_lines(view.message))
            for (auto& row : wrap_lead_line({"", std::string(line)}, cols))
                footer.push_back(std::move(row));
    std::vector<std::string> keys;
    if (view.help) {
        keys.push_back("Every key, above · Up/Down scroll · any other key goes back");
    } else if (view.pending) {
        keys.push_back("y delete · any other key keeps the card");
    } else if (typing_answer(session, view)) {
        keys.push_back("Enter check the answer · Backspace erase · Esc quit");
    } else if (session.cramming()) {
        if (checked && session.revealed()) keys.push_back(answer_suggestion(*checked));
        if (session.revealed()) keys.push_back(intervals);
        keys.push_back(session.revealed()
                           ? "a/h/g/e also rate · u undo · p speak · ? keys · q quit"
                           : "Space/Enter show the back · u undo · p speak · ? keys · q quit");
    } else if (session.revealed()) {
        if (checked) keys.push_back(answer_suggestion(*checked));
        keys.push_back(intervals);
        keys.push_back(
            "a/h/g/e also rate · u undo · p speak · E edit · s suspend · b bury · d delete · ? "
            "keys · q quit");
    } else {
        keys.push_back(
            "Space/Enter show the back · u undo · p speak · E edit · s suspend · b bury · d "
            "delete · ? keys · q quit");
    }
    for (const auto& k : keys)
        for (auto& row : wrap_lead_line({"", k}, cols)) footer.push_back(style.dim(row));

    // The back scrolls when the window cannot hold it; a marker row says so.
    std::size_t first = 0, count = body.size();
    std::string marker;
    if (!body.empty() && header.size() + body.size() + footer.size() > rows) {
        const std::size_t fixed = header.size() + footer.size() + 1;
        count = std::min(rows > fixed ? rows - fixed : 1, body.size());
        // The key handlers add to the offset without a limit. Storing the bounded value back means
        // the next Up moves at once, and a resize cannot leave the offset past the end.
        offset = std::min(offset, body.size() - count);
        first = offset;
        marker = fmt::format("  -- more: lines {}-{} of {} · Up/Down PgUp/PgDn scroll --",
                             first + 1, first + count, body.size());
        if (display_width(marker) > cols) marker = "-- more --";
    } else {
        offset = 0;
    }
    // The next PgUp or PgDn moves by this, so it follows the size last drawn.
    view.page = std::max<std::size_t>(count, 1);

    std::string out;
    const auto add = [&](const std::string& row) {
        if (!out.empty()) out += "\n";
        out += row;
    };
    for (const auto& row : header) add(row);
    for (std::size_t i = first; i < first + count; ++i) add(body[i]);
    if (!marker.empty()) add(style.dim(marker));
    for (const auto& row : footer) add(row);
    return out;
}

}  // namespace

// The first row follows the lead; later rows are indented to match if at least 8 columns remain
// for text. The lead "     e.g. " is 10 wide: in 80 columns every row gets 70, but in 17 the first
// gets 7 and the later ones start at the left edge with all 17. The width passed on is at least 1,
// even when the lead fills the window.
std::vector<std::string> wrap_lead_line(const LeadLine& line, std::size_t cols) {
    const std::size_t lead = display_width(line.lead);
    // A lead as wide as the window leaves the text no room: wrap under nothing.
    const std::size_t indent = lead + 8 <= cols ? lead : 0;
    std::vector<std::string> rows;
    const auto pieces =
        wrap_to_width(line.text, cols > lead ? cols - lead : 1, cols > indent ? cols - indent : 1);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        rows.push_back((i == 0 ? line.lead : std::string(indent, ' ')) + std::string(pieces[i]));
    return rows;
}

// Keeps lead and text apart so that the caller can wrap them for its own width, with long
// definitions aligned past the part of speech.
std::vector<LeadLine> back_lead_lines(const CardFaces& f) {
    std::vector<LeadLine> lines;
    for (const auto& s : f.back) {
        lines.push_back(
            {s.part_of_speech.empty() ? "  " : "  " + s.part_of_speech + " ", s.definition});
        if (s.example) lines.push_back({"     e.g. ", *s.example});
    }
    if (f.tags.empty()) return lines;
    std::string tags;
    for (const auto& t : f.tags) tags += (tags.empty() ? "" : ", ") + t;
    lines.push_back({"  tags: ", tags});
    return lines;
}

Outcome run_study_screen(StudySession& session, const SpeakShown& speak) {
    // NO_COLOR counts by being set, whatever its value.
    Style style{std::getenv("NO_COLOR") == nullptr};
    View view;
    RawTerminal term;
    if (!term.ok()) return std::unexpected(Failure::message("cannot set up the terminal"));
    while (!session.finished()) {
        // Runs on each pass, so also after a resize or a key that changed nothing, not just when a
        // new card appears.
        if (auto notice = speak(true)) view.message = *notice;
        const auto size = term.size();
        std::string intervals;
        if (session.revealed() && !view.help) intervals = TRY_AS_FAILURE(session.intervals());
        term.redraw(compose(session, view, intervals, style, size));
        const int key = term.read_key();
        if (key == RawTerminal::Resize) continue;
        // Comes before the key table, so that letters such as q, u and ? go into the answer
        // instead of acting as commands.
        if (typing_answer(session, view)) {
            if (key == '\r' || key == '\n') {
                session.answer(view.typed);
                view.typed.clear();
                view.message.clear();
                view.offset = 0;
            } else if (key == 0x7f || key == 0x08) {
                erase_last(view.typed);
            } else if (key == RawTerminal::Escape || key == 0x03 || key == 0x04 ||
                       key == RawTerminal::End) {
                term.redraw("");
                // Bytes up to 0xff are taken so that a UTF-8 character can arrive one byte per
                // pass; the text stops growing at 1024 bytes.
                return {};
            } else if (key >= 0x20 && key <= 0xff && key != 0x7f && view.typed.size() < 1024) {
                view.typed += static_cast<char>(key);
            }
            continue;
        }
        // Has to come before the table lookup, where Enter means reveal. During help or an open
        // question, Enter keeps its meaning there.
        if (session.typing() && session.checked() && !view.help && !view.pending &&
            (key == '\r' || key == '\n')) {
            // Enter takes the suggested rating.
            view.message = TRY_AS_FAILURE(session.rate(session.checked()->suggested));
            view.offset = 0;
            continue;
        }
        const StudyKey* k = key_of_terminal(key);
        if (view.pending) {
            const StudyKey* asked = view.pending;
            // Cleared before anything else, so one key settles the question. Even q just keeps the
            // card here and does not end the session.
            view.pending = nullptr;
            if (key == 'y' || key == 'Y') {
                view.message = TRY_AS_FAILURE(session.act(*asked));
                view.offset = 0;
            } else {
                view.message = fmt::format("Kept {}.", session.card().word);
            }
            continue;
        }
        const bool scroll =
            k && (k->action == StudyAction::ScrollUp || k->action == StudyAction::ScrollDown ||
                  k->action == StudyAction::PageUp || k->action == StudyAction::PageDown);
        // Scroll keys fall through to move the key list. Any other key closes help and does
        // nothing more, except a quit key, which goes on to end the session.
        if (view.help && !scroll) {
            view.help = false;
            view.offset = 0;
            if (!k || k->action != StudyAction::Quit) continue;
        }
        if (!k) {
            view.message = "Keys: Space/Enter show · 1-4 or a/h/g/e rate · u undo · q quit";
            continue;
        }
        // Scrolling leaves the last message in place; other keys start with none.
        if (!scroll) view.message.clear();
        switch (k->action) {
            case StudyAction::Reveal:
                session.reveal();
                view.offset = 0;
                break;
            case StudyAction::Rate:
                if (!session.revealed()) {
                    view.message = "Show the back first (Space or Enter), then rate.";
                    break;
                }
                view.message = TRY_AS_FAILURE(session.rate(k->rating));
                view.offset = 0;
                break;
            case StudyAction::Undo:
                view.message = TRY_AS_FAILURE(session.undo());
                view.offset = 0;
                break;
            case StudyAction::Edit:
                // The session decides when to call these: the first clears the screen and suspends
                // the raw terminal for the editor, the second takes it back.
                view.message = TRY_AS_FAILURE(session.edit(
                    [&] {
                        term.redraw("");
                        term.suspend();
                    },
                    [&] { term.resume(); }));
                break;
            case StudyAction::CardCommand:
                if (k->question.empty()) {
                    view.message = TRY_AS_FAILURE(session.act(*k));
                    view.offset = 0;
                } else {
                    // Nothing is done to the card yet; the next key decides, through the pending
                    // branch above.
                    view.pending = k;
                    // The question comes from the table, not from a literal, so fmt needs
                    // runtime() to accept it as a format.
                    view.message = fmt::format(fmt::runtime(k->question), session.card().word);
                }
                break;
            case StudyAction::Speak:
                if (auto notice = speak(false)) view.message = *notice;
                break;
            case StudyAction::Help:
                view.help = true;
                view.offset = 0;
                break;
            case StudyAction::Quit:
                term.redraw("");
                return {};
            case StudyAction::ScrollUp:
                if (view.offset > 0) --view.offset;
                break;
            case StudyAction::ScrollDown:
                ++view.offset;  // held within the back when drawn
                break;
            case StudyAction::PageUp:
                // The offset is unsigned, so at most its own value is taken off: from 5 with a
                // page of 15 it goes to 0.
                view.offset -= std::min(view.offset, view.page);
                break;
            case StudyAction::PageDown:
                view.offset += view.page;
                break;
        }
    }
    term.redraw("");
    return {};
}

}  // namespace kestrune::cli
