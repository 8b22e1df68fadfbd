// The commands section is written from the command tree; the sections around
// it are the page's own text, in roff as it is.
#include "man_page.hpp"

#include <fmt/format.h>

#include <iterator>

#include "version.hpp"

namespace kestrune::cli {

namespace {

// The page's text up to the point where the generated option entries follow. The literals next to
// KESTRUNE_VERSION are joined at compile time, so that macro has to be a string literal. Nothing
// here passes through roff(), so minus signs and backslashes are escaped by hand. It must end with
// the `.SH OPTIONS` line, because manual_page() appends the first entry directly.
constexpr std::string_view kHead = R"ROFF(.TH KESTRUNE 1 "" "kestrune )ROFF" KESTRUNE_VERSION
                                   R"ROFF(" "User Commands"
.SH NAME
kestrune \- vocabulary flashcards on the command line
.SH SYNOPSIS
.B kestrune
.I command
.RI [ arguments ]
.br
.B kestrune
.B \-\-version
.br
.B kestrune help
.RI [ command ]
.SH DESCRIPTION
.B kestrune
keeps vocabulary decks in one SQLite database and schedules their review with
the FSRS\-6 model (default parameters, desired retention 0.9).
Import a word list into a deck, ask for the current card, rate how well you
remembered it (\fBagain\fR, \fBhard\fR, \fBgood\fR or \fBeasy\fR) and check
today's status and the statistics of the last seven days.
Reviewed cards that have fallen due come first, then new cards in the order
they were imported, at most 20 new cards per deck and day.
All days are UTC days.
.PP
Every run does one command and exits.
The learning commands
.RB ( current ,
.BR rate ,
.BR status ,
.BR stats )
work on the deck given with
.BR \-\-deck ,
else the active deck, else the only deck (which then becomes active).
.PP
With
.BR \-\-json ,
a command prints exactly one compact JSON document of the versioned
protocol (schema ids
.BR kestrune.protocol. \fINAME\fB.v1 ),
for editors, status bars, shell prompts and scripts.
A refusal (no such deck, several decks and none active, no cards, no current
card, a bad page, page size or range) is then printed as a
.B kestrune.protocol.error.v1
document on standard output, with exit status 2.
The documents and error codes are listed in the protocol reference,
.IR /usr/share/doc/kestrune/protocol.md .
.SH OPTIONS
)ROFF";

// Appended unchanged after the last command. It opens with a request, which roff recognises only
// at the start of a line, so the text before it has to end with a newline. A backslash meant for
// the reader is written \e: the prompt example's `\ew` prints as `\w`.
constexpr std::string_view kTail = R"ROFF(.SH "EXIT STATUS"
.TP
.B 0
Success, also for help, version and messages that there is nothing to show
(such as "No decks found.").
.TP
.B 1
The command failed; the report is on standard error.
This holds with
.B \-\-json
too, for every failure without an error code.
.TP
.B 2
A usage error (an unknown command or option, a missing argument, a deck id
that is not a non\-negative integer), or a refusal in JSON mode, whose error
document is on standard output.
.SH FILES
.TP
.I $XDG_DATA_HOME/kestrune/kestrune.db
The database, when
.B XDG_DATA_HOME
is set to an absolute path.
.TP
.I ~/.local/share/kestrune/kestrune.db
The database otherwise (on macOS
.IR "~/Library/Application Support/kestrune/kestrune.db" ).
.PP
Every command creates the database when it is missing;
.B kestrune init
prints its path.
There is no configuration file: the active deck and the current card are kept
in the database.
.SH ENVIRONMENT
.TP
.B HOME
The home directory, in which the data directory lies (when unset, the
password database's entry is used).
.TP
.B XDG_DATA_HOME
The data directory, when it is an absolute path; a relative value is ignored.
.TP
.B NO_COLOR
Asks for output without colour.
kestrune prints no colour, so it is always honoured.
.TP
.BR VISUAL ", " EDITOR
The editor for commands that open one; the first that is set wins.
.SH EXAMPLES
Import the sample deck and study it:
.PP
.RS 4
.EX
$ kestrune import csv /usr/share/doc/kestrune/examples/words.csv \-\-name starter
$ kestrune current
$ kestrune rate good
$ kestrune status
$ kestrune stats
.EE
.RE
.PP
Work with two decks:
.PP
.RS 4
.EX
$ kestrune deck create cet4 \-\-description "College English Test 4"
$ kestrune import jsonl words.jsonl \-\-deck 2 \-\-duplicates skip
$ kestrune deck use 2
$ kestrune card list \-\-deck 2 \-\-page 2
.EE
.RE
.PP
Read the status from a script:
.PP
.RS 4
.EX
$ kestrune status \-\-json
.EE
.RE
.SH "STATUS IN A PROMPT"
.B kestrune status \-\-format statusline
prints one line such as "📚 starter · 0 due · 19 new · 1 done" and is made to
run on every prompt: it costs what is due today, not what the database holds,
and never waits for a rating running elsewhere.
Guard it so that a missing database or a slow disk never holds up the prompt:
.PP
.RS 4
.EX
# bash
__kestrune_ps1() {
    local db=${XDG_DATA_HOME:\-$HOME/.local/share}/kestrune/kestrune.db
    [ \-f "$db" ] && timeout 0.2 kestrune status \-\-format statusline 2>/dev/null
}
PS1='$(__kestrune_ps1) \ew \e$ '
# tmux
set \-g status\-right '#(timeout 0.5 kestrune status \-\-format statusline 2>/dev/null)'
.EE
.RE
.PP
Tested snippets for bash, zsh, tmux and starship are in
.IR /usr/share/doc/kestrune/contrib/ .
.SH "SHELL COMPLETION"
The package installs completions for bash, zsh and fish.
.B kestrune completions
.I shell
prints the script, for example
.B source <(kestrune completions bash)
in a shell started without them.
.SH "SEE ALSO"
.BR sqlite3 (1)
)ROFF";

// Text for roff: backslashes and minus signs escaped, no request at a line start.
std::string roff(std::string_view text) {
    // For example, "--deck" becomes "\-\-deck", which prints real minus signs that can be searched
    // and copied. Because each backslash is escaped too, font changes such as \fB must be added
    // after this call, never before it.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line opening with a dot or an apostrophe is read as a request and its text would be lost.
    // The zero-width \& in front prevents that: ".5" becomes "\&.5". It goes in after the loop,
    // which would otherwise escape its backslash.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Takes the name out of its angle brackets and drops what follows the first '>': "<id>" and
// "<id>..." both give "id". A value without a leading '<' comes back unchanged.
std::string bare(std::string_view value_name) {
    std::string s(value_name);
    if (s.size() >= 2 && s.front() == '<') s = s.substr(1, s.find('>') - 1);
    return s;
}

// The command sections leave this option out, since manual_page() states once that every command
// accepts it. The entries under OPTIONS are not filtered.
bool is_help(const ArgumentModel& a) {
    return !a.positional && a.name == "--help";
}

// Builds the usage line in bold and italic escapes. The names go through roff() first, and the
// font escapes are wrapped around the result.
std::string synopsis(const CommandModel& c) {
    std::string out = fmt::format("\\fBkestrune {}\\fR", roff(c.joined_path()));
    // A command that only groups others shows a placeholder in place of its arguments.
    if (!c.subcommands.empty()) return out + " \\fIsubcommand\\fR";
    for (const auto& a : c.arguments) {
        if (is_help(a)) continue;
        std::string part = a.positional ? fmt::format("\\fI{}\\fR", roff(bare(a.value_name)))
                                        : fmt::format("\\fB{}\\fR", roff(a.name));
        if (!a.positional && a.takes_value)
            part += fmt::format(" \\fI{}\\fR", roff(bare(a.value_name)));
        out += a.required ? " " + part : " [" + part + "]";
    }
    return out;
}

// Writes one tagged paragraph: .TP takes the single line after it as the tag and indents the text
// that follows. The tag therefore has to be exactly one line, whatever the number of flags.
void argument_entry(std::string& out, const ArgumentModel& a) {
    out += ".TP\n";
    if (a.positional) {
        fmt::format_to(std::back_inserter(out), ".I {}\n", roff(bare(a.value_name)));
    } else {
        std::string names;
        for (const auto& f : a.flags) names += (names.empty() ? "" : ", ") + roff(f);
        // .BI sets its arguments in bold and italic by turns and joins them without a space, so
        // the second one carries its own inside the quotes: `.BI "\-\-deck" " id"`.
        if (a.takes_value)
            fmt::format_to(std::back_inserter(out), ".BI \"{}\" \" {}\"\n", names,
                           roff(bare(a.value_name)));
        else
            fmt::format_to(std::back_inserter(out), ".B \"{}\"\n", names);
    }
    out += roff(a.help);
    // More sentences may follow on the same line, so the help text is closed with a full stop
    // unless it has one. The empty test comes first because back() needs a character.
    if (!a.help.empty() && a.help.back() != '.') out += '.';
    // Positional arguments get no such remark; the missing brackets in the synopsis already show
    // it.
    if (a.required && !a.positional) out += " Required.";
    if (!a.default_value.empty())
        fmt::format_to(std::back_inserter(out), " Default: \\fB{}\\fR.", roff(a.default_value));
    // Adds what the reader may type as the value. File and Text are listed without adding
    // anything, and there is no default case, so compiler warnings can point out a kind added
    // later.
    switch (a.values.kind) {
        case ValueKind::Fixed: {
            std::string values;
            for (auto v : a.values.values)
                values += (values.empty() ? "" : ", ") + fmt::format("\\fB{}\\fR", roff(v));
            fmt::format_to(std::back_inserter(out), " One of: {}.", values);
            break;
        }
        case ValueKind::Deck:
            out += " A deck id as \\fBdeck list\\fR shows it.";
            break;
        case ValueKind::File:
        case ValueKind::Text:
            break;
    }
    // Ends the paragraph's line, so that the next request starts a line of its own.
    out += "\n";
}

}  // namespace

// Joins head, generated sections and tail. The first element of `commands` supplies the general
// options and the others become sections under COMMANDS, so the list must not be empty.
std::string manual_page(const std::vector<CommandModel>& commands) {
    std::string out(kHead);
    for (const auto& a : commands.front().arguments) argument_entry(out, a);
    // The .PP ends the indentation of the last option entry. This text is already roff and is not
    // escaped again.
    out += ".PP\nEvery command accepts \\fB\\-h\\fR, \\fB\\-\\-help\\fR.\n";
    out += ".SH COMMANDS\n";
    // Starts at 1 because element 0 was used for the options above.
    for (std::size_t i = 1; i < commands.size(); ++i) {
        const auto& c = commands[i];
        fmt::format_to(std::back_inserter(out), ".SS \"{}\"\n", roff(c.joined_path()));
        // The .br keeps the synopsis on a line of its own; without it roff would fill the help
        // text into the same line.
        fmt::format_to(std::back_inserter(out), "{}\n.br\n{}", synopsis(c), roff(c.help));
        if (!c.help.empty() && c.help.back() != '.') out += '.';
        out += "\n";
        for (const auto& note : c.notes) {
            out += ".br\n" + roff(note);
            // A colon is kept as an ending, for a note that leads into the next one. back() is
            // called without a test, so each note must have at least one character.
            if (note.back() != '.' && note.back() != ':') out += '.';
            out += "\n";
        }
        for (const auto& a : c.arguments)
            if (!is_help(a)) argument_entry(out, a);
    }
    out += kTail;
    return out;
}

}  // namespace kestrune::cli
