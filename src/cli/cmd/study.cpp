// study: an interactive session over the deck scope. On a terminal, single
// keys reveal and rate; otherwise lines on standard input drive the same
// session, for scripts and pipes.
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "cmd/commands.hpp"
#include "study_screen.hpp"
#include "study_session.hpp"
#include "terminal.hpp"

namespace kestrune::cli {

namespace {

constexpr const char* kRatingNames[] = {"again", "hard", "good", "easy"};

std::string front_text(const CardFaces& f) {
    if (f.pronunciation) return fmt::format("{}  /{}/", f.word, *f.pronunciation);
    return f.word;
}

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
    lines.push_back(
        fmt::format("Session over: {} card{} rated (again {}, hard {}, good {}, easy {}).", s.rated,
                    s.rated == 1 ? "" : "s", s.per_rating[0], s.per_rating[1], s.per_rating[2],
                    s.per_rating[3]));
    if (!s.next_due && s.new_tomorrow == 0) {
        lines.push_back("Nothing is scheduled.");
        return lines;
    }
    std::string next = s.next_due
                           ? fmt::format("Next review: {} UTC ({}).", *s.next_due, *s.next_due_in)
                           : std::string("No review is scheduled.");
    lines.push_back(fmt::format("{} Tomorrow allows {} new card{}.", next, s.new_tomorrow,
                                s.new_tomorrow == 1 ? "" : "s"));
    return lines;
}

// "again"/"1" ... "easy"/"4" as typed on a line.
std::optional<Rating> rating_of_line(const std::string& line) {
    for (int i = 0; i < 4; ++i)
        if (line == kRatingNames[i] || line == std::to_string(i + 1))
            return Rating(static_cast<Rating::Value>(i + 1));
    return std::nullopt;
}

Outcome finish_lines(StudySession& session) {
    auto summary = TRY(session.summary());
    for (const auto& l : summary_lines(summary)) print_line(l);
    return {};
}

void show_front_lines(const StudySession& session) {
    print_line(session.status_plain());
    print_line(fmt::format("Card: {}", front_text(session.faces())));
}

// The key words line mode takes beside its own: a/h/g/e rate, u undoes,
// q quits, as they do on the terminal.
std::string canonical_word(const std::string& line) {
    const StudyKey* key = key_of_line(line);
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

void show_card_lines(StudySession& session) {
    show_front_lines(session);
    if (!session.revealed()) return;
    for (const auto& l : back_lines(session.faces())) print_line(l);
}

// The keys that act on the card or explain the keys, typed on a line.
Outcome line_key(StudySession& session, const StudyKey& key) {
    switch (key.action) {
        case StudyAction::Help:
            print_line("Keys:");
            for (const auto& l : key_list()) print_line(l);
            return {};
        case StudyAction::Edit:
            print_line(TRY(session.edit([] {}, [] {})));
            break;
        case StudyAction::CardCommand: {
            if (!key.question.empty()) {
                print_line(fmt::format(fmt::runtime(key.question), session.card().word));
                std::string answer;
                if (!std::getline(std::cin, answer)) answer.clear();
                answer = trimmed(answer);
                if (answer != "y" && answer != "Y" && answer != "yes") {
                    print_line(fmt::format("Kept {}.", session.card().word));
                    return {};
                }
            }
            print_line(TRY(session.act(key)));
            break;
        }
        default:
            return {};
    }
    if (!session.finished()) show_card_lines(session);
    if (!session.finished() && session.revealed()) print_line(TRY(session.intervals()));
    return {};
}

Outcome study_lines(StudySession& session) {
    if (session.finished()) {
        print_line(session.status_plain());
        print_line("Nothing to study right now.");
        return finish_lines(session);
    }
    show_front_lines(session);
    std::string line;
    while (!session.finished() && std::getline(std::cin, line)) {
        line = canonical_word(trimmed(line));
        if (line.empty() || line == "show") {
            if (session.revealed()) {
                print_line("Already shown. Rate it: again, hard, good, easy (or 1-4).");
                continue;
            }
            session.reveal();
            for (const auto& l : back_lines(session.faces())) print_line(l);
            print_line(TRY(session.intervals()));
            continue;
        }
        if (auto rating = rating_of_line(line)) {
            if (!session.revealed()) {
                print_line("Show the card first (an empty line or show), then rate it.");
                continue;
            }
            print_line(TRY(session.rate(*rating)));
            if (!session.finished()) show_front_lines(session);
            continue;
        }
        if (line == "undo") {
            print_line(TRY(session.undo()));
            if (!session.finished()) show_front_lines(session);
            continue;
        }
        if (line == "quit") break;
        if (const StudyKey* key = key_of_line(line)) {
            TRY(line_key(session, *key));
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

Outcome study_terminal(StudySession& session) {
    TRY(run_study_screen(session));
    if (session.rated() == 0 && session.finished()) print_line("Nothing to study right now.");
    return finish_lines(session);
}

Outcome study_every_deck(Storage& storage, std::optional<std::uint64_t> limit) {
    auto decks = TRY(storage.list_decks(), "failed to list decks");
    if (decks.empty()) {
        print_line(kNoCards);
        return {};
    }
    auto session = StudySession::all_decks(storage, limit);
    TRY(session.start());
    if (interactive_terminal()) return study_terminal(session);
    return study_lines(session);
}

}  // namespace

Outcome cmd_study(const StudyArgs& args) {
    auto storage = TRY(open_storage());
    if (args.all_decks) return study_every_deck(storage, args.limit);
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
