// study: an interactive session over the deck scope. On a terminal, single
// keys reveal and rate; otherwise lines on standard input drive the same
// session, for scripts and pipes.
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "cmd/commands.hpp"
#include "speech.hpp"
#include "study_answer.hpp"
#include "study_screen.hpp"
#include "study_session.hpp"
#include "terminal.hpp"
#include "text_rules.hpp"

namespace kestrune::cli {

namespace {

// In the order of the Rating values, which run from 1 to 4, so the index is the value minus one:
// good has value 3 and sits at index 2. rating_of_line and canonical_word both depend on this
// order.
constexpr const char* kRatingNames[] = {"again", "hard", "good", "easy"};

std::string front_text(const CardFaces& f) {
    if (f.pronunciation) return fmt::format("{}  /{}/", f.word, *f.pronunciation);
    return f.word;
}

// Gives one line for each sense, with its example on a line below, then a single line with all the
// tags. A sense without a part of speech uses a shorter pattern, so no stray space appears before
// the definition.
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
    for (const auto& t : f.tags) tags += (tags.empty() ? "" : ", ") + t;
    lines.push_back(fmt::format("  tags: {}", tags));
    return lines;
}

std::vector<std::string> summary_lines(const SessionSummary& s) {
    std::vector<std::string> lines;
    // A cram returns early because it stores nothing, so the lines below about the next review and
    // tomorrow's new cards have no place in its summary.
    if (s.cram) {
        lines.push_back(fmt::format(
            "Cram over: {} card{} gone through (again {}, hard {}, good {}, easy {}). Nothing "
            "was stored: the schedule is as it was.",
            s.rated, s.rated == 1 ? "" : "s", s.per_rating[0], s.per_rating[1], s.per_rating[2],
            s.per_rating[3]));
        return lines;
    }
    lines.push_back(
        fmt::format("Session over: {} card{} rated (again {}, hard {}, good {}, easy {}).", s.rated,
                    s.rated == 1 ? "" : "s", s.per_rating[0], s.per_rating[1], s.per_rating[2],
                    s.per_rating[3]));
    if (!s.next_due && s.new_tomorrow == 0) {
        lines.push_back("Nothing is scheduled.");
        return lines;
    }
    // next_due_in is read whenever next_due is set, so the session must fill both together. With
    // new cards but no review ahead, the line reads: No review is scheduled. Tomorrow allows 3 new
    // cards.
    std::string next = s.next_due
                           ? fmt::format("Next review: {} UTC ({}).", *s.next_due, *s.next_due_in)
                           : std::string("No review is scheduled.");
    lines.push_back(fmt::format("{} Tomorrow allows {} new card{}.", next, s.new_tomorrow,
                                s.new_tomorrow == 1 ? "" : "s"));
    return lines;
}

// "again"/"1" ... "easy"/"4" as typed on a line.
std::optional<Rating> rating_of_line(const std::string& line) {
    // The match is exact, so the caller trims the line first. Both good and 3 match at i = 2 and
    // give the rating with value 3; any other text gives no rating, which lets study_lines try its
    // other commands.
    for (int i = 0; i < 4; ++i)
        if (line == kRatingNames[i] || line == std::to_string(i + 1))
            return Rating(static_cast<Rating::Value>(i + 1));
    return std::nullopt;
}

Outcome finish_lines(StudySession& session) {
    auto summary = TRY_AS_FAILURE(session.summary());
    for (const auto& l : summary_lines(summary)) print_line(l);
    return {};
}

// Speaks the shown word when the learner asked for it, or for every front
// with --speak; a missing program is said once.
struct Voice {
    bool every_front = false;
    Speaker speaker;
    // The value of fronts_shown() when a word was last spoken. While the two are equal the current
    // front has been heard, so printing it again after an edit does not speak it twice.
    std::uint64_t spoken_front = 0;

    // The one-line notice when the program is missing, for the front end.
    std::optional<std::string> speak(const StudySession& session) {
        // Recorded for words spoken on request as well, so on_front stays quiet about a front the
        // learner has already asked to hear.
        spoken_front = session.fronts_shown();
        return speaker.speak(session.card().word, session.card().language);
    }
    std::optional<std::string> on_front(const StudySession& session) {
        if (!every_front || session.finished() || spoken_front == session.fronts_shown())
            return std::nullopt;
        return speak(session);
    }
};

// The session's voice, for the line functions below while a session runs.
Voice* g_voice = nullptr;

// Sets g_voice for one scope and clears it on every way out, including the early returns of
// TRY_AS_FAILURE. Copying is forbidden because a copy's destructor would clear the pointer while
// the session still runs. Uses do not nest: the destructor sets null, not the previous voice.
struct VoiceInUse {
    explicit VoiceInUse(Voice& voice) { g_voice = &voice; }
    ~VoiceInUse() { g_voice = nullptr; }
    VoiceInUse(const VoiceInUse&) = delete;
    VoiceInUse& operator=(const VoiceInUse&) = delete;
};

// In typing mode the word is what the learner has to produce, so the meaning is printed in place
// of the card's front.
void show_front_lines(const StudySession& session) {
    print_line(session.status_plain());
    if (session.typing()) {
        print_line("Meaning:");
        for (const auto& l : typed_front_lines(session.faces())) print_line(l);
        print_line("Type the word:");
    } else {
        print_line(fmt::format("Card: {}", front_text(session.faces())));
    }
    if (g_voice)
        if (auto notice = g_voice->on_front(session)) print_line(*notice);
}

// The key words line mode takes beside its own: a/h/g/e rate, u undoes,
// q quits, as they do on the terminal.
std::string canonical_word(const std::string& line) {
    const StudyKey* key = key_of_line(line);
    // An empty line is returned unchanged even if a key matches it, because study_lines gives it
    // its own meaning: reveal the card, or accept the suggested rating.
    if (!key || line.empty()) return line;
    switch (key->action) {
        case StudyAction::Rate:
            return kRatingNames[static_cast<int>(key->rating.value) - 1];
        case StudyAction::Undo:
            return "undo";
        case StudyAction::Quit:
            return "quit";
        default:
            return line;
    }
}

// A typed card has kept its word hidden until now, so the front is printed here before the senses,
// followed by the marks and the suggested rating if an answer was checked.
void show_back_lines(StudySession& session) {
    if (session.typing()) {
        print_line(fmt::format("Card: {}", front_text(session.faces())));
        if (const auto& check = session.checked()) {
            print_line(answer_marks(*check, session.card().word, false));
            print_line(answer_suggestion(*check));
        }
    }
    for (const auto& l : back_lines(session.faces())) print_line(l);
}

void show_card_lines(StudySession& session) {
    show_front_lines(session);
    // Stops at the front of an unrevealed card, so redrawing it after an edit or a card command
    // does not give the answer away.
    if (!session.revealed()) return;
    show_back_lines(session);
}

// The keys that act on the card or explain the keys, typed on a line.
Outcome line_key(StudySession& session, const StudyKey& key) {
    // The actions that return inside the switch leave the card as it was, so nothing is redrawn.
    // Those that break may have changed it or moved on to another, and fall through to the redraw
    // at the end.
    switch (key.action) {
        case StudyAction::Help:
            print_line("Keys:");
            for (const auto& l : key_list()) print_line(l);
            return {};
        case StudyAction::Edit:
            print_line(TRY_AS_FAILURE(session.edit([] {}, [] {})));
            break;
        case StudyAction::Speak:
            if (g_voice)
                if (auto notice = g_voice->speak(session)) print_line(*notice);
            return {};
        case StudyAction::CardCommand: {
            if (!key.question.empty()) {
                // The question comes from the key at run time, so fmt cannot check it during the
                // build and has to be told so. It may hold a placeholder for the word.
                print_line(fmt::format(fmt::runtime(key.question), session.card().word));
                std::string answer;
                // The end of input counts as an empty answer, and so as a no. Only y, Y and yes go
                // ahead; anything else, even YES, keeps the card.
                if (!std::getline(std::cin, answer)) answer.clear();
                answer = trimmed(answer);
                if (answer != "y" && answer != "Y" && answer != "yes") {
                    print_line(fmt::format("Kept {}.", session.card().word));
                    return {};
                }
            }
            print_line(TRY_AS_FAILURE(session.act(key)));
            break;
        }
        default:
            return {};
    }
    // A card command can end the session, and then there is no card left to show, so both lines
    // test for that first. The intervals appear only beside a revealed back.
    if (!session.finished()) show_card_lines(session);
    if (!session.finished() && session.revealed()) print_line(TRY_AS_FAILURE(session.intervals()));
    return {};
}

// Reads one line per step and tries its meanings in a fixed order: typed answer, accepted
// suggestion, reveal, rating, undo, quit, other keys. Quitting, running out of input and finishing
// the cards all lead to the same summary.
Outcome study_lines(StudySession& session) {
    if (session.finished()) {
        print_line(session.status_plain());
        print_line("Nothing to study right now.");
        return finish_lines(session);
    }
    show_front_lines(session);
    std::string line;
    while (!session.finished() && std::getline(std::cin, line)) {
        // This test has to come before all the others, or an answer such as easy would be taken
        // for a command. It also means quit and undo are understood in typing mode only after the
        // reveal.
        if (session.typing() && !session.revealed()) {
            // The typed line is the answer, whatever it says.
            session.answer(trimmed(line));
            show_back_lines(session);
            print_line(TRY_AS_FAILURE(session.intervals()));
            continue;
        }
        // Trimming comes first because the lookups compare whole strings. A line of g with spaces
        // around it becomes g, then good, and is rated below as 3.
        line = canonical_word(trimmed(line));
        // An empty line after a checked answer accepts the suggested rating. This must stay ahead
        // of the reveal branch, which would reply that the card is already shown.
        if (line.empty() && session.typing() && session.checked()) {
            print_line(TRY_AS_FAILURE(session.rate(session.checked()->suggested)));
            if (!session.finished()) show_front_lines(session);
            continue;
        }
        if (line.empty() || line == "show") {
            if (session.revealed()) {
                print_line("Already shown. Rate it: again, hard, good, easy (or 1-4).");
                continue;
            }
            session.reveal();
            // back_lines is enough here: an unrevealed card in typing mode was handled above, so
            // the front with the word is already on the screen.
            for (const auto& l : back_lines(session.faces())) print_line(l);
            print_line(TRY_AS_FAILURE(session.intervals()));
            continue;
        }
        if (auto rating = rating_of_line(line)) {
            if (!session.revealed()) {
                print_line("Show the card first (an empty line or show), then rate it.");
                continue;
            }
            print_line(TRY_AS_FAILURE(session.rate(*rating)));
            if (!session.finished()) show_front_lines(session);
            continue;
        }
        if (line == "undo") {
            print_line(TRY_AS_FAILURE(session.undo()));
            if (!session.finished()) show_front_lines(session);
            continue;
        }
        if (line == "quit") break;
        // Rating letters, u and q do not get this far, since canonical_word has turned them into
        // words handled above. What remains goes to line_key, and an error from it ends the
        // session.
        if (const StudyKey* key = key_of_line(line)) {
            TRY_AS_FAILURE(line_key(session, *key));
            continue;
        }
        print_line(
            fmt::format("Unknown input '{}'. Accepted: an empty line or show (reveal), "
                        "again, hard, good, easy or 1-4 (rate, after the reveal), undo, "
                        "quit.",
                        line));
        print_line("Type ? for every key.");
    }
    return finish_lines(session);
}

Outcome study_terminal(StudySession& session, Voice& voice) {
    // The screen passes true when a new front appears, which speaks only with --speak and once per
    // front, and false when the learner asks for the word, which speaks regardless.
    TRY_AS_FAILURE(run_study_screen(session, [&](bool every_front) -> std::optional<std::string> {
        return every_front ? voice.on_front(session) : voice.speak(session);
    }));
    // Both tests are needed, since a count of zero alone would also match a session left before
    // its first rating.
    if (session.rated() == 0 && session.finished()) print_line("Nothing to study right now.");
    return finish_lines(session);
}

Outcome run_session(StudySession& session, bool speak) {
    Voice voice;
    voice.every_front = speak;
    // Declared after voice so that it is destroyed first, which clears g_voice before the object
    // it points to goes away.
    const VoiceInUse in_use(voice);
    TRY_AS_FAILURE(session.start());
    return interactive_terminal() ? study_terminal(session, voice) : study_lines(session);
}

StudyOptions options_of(const StudyArgs& args) {
    StudyOptions o;
    o.cram = args.cram;
    // Without --seed every cram goes its own way.
    o.seed = args.seed ? *args.seed : static_cast<std::uint64_t>(std::random_device{}());
    o.tags = args.tags;
    o.type = args.type;
    o.answer.exact = args.exact;
    o.answer.ignore_accents = args.ignore_accents;
    return o;
}

}  // namespace

// Opens the storage and picks between a session over all decks and one over a single deck. The
// storage stays in scope until run_session returns, so it outlives the session built on it.
Outcome cmd_study(const StudyArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    if (args.all_decks) {
        auto decks = TRY_AS_FAILURE(storage.list_decks(), "failed to list decks");
        if (decks.empty()) {
            print_line(kNoCards);
            return {};
        }
        auto session = StudySession::all_decks(storage, args.limit, options_of(args));
        return run_session(session, args.speak);
    }
    // The last argument is the JSON switch of the other commands; study has no such mode, so it is
    // always false.
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, false));
    if (!deck) {
        print_line(kNoCards);
        return {};
    }
    StudySession session(storage, *deck, args.limit, options_of(args));
    return run_session(session, args.speak);
}

}  // namespace kestrune::cli
