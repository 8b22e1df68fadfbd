/*
 * Runs arbitrary bytes through the importers and the decoders of stored card lists, and aborts
 * when a result breaks a promise. run() picks the target by name. Most format targets pass the
 * reader's result to check_cards, while card_json puts the decoders through the round trip
 * directly. Refusing an input is a normal result, and no target keeps state from one input to the
 * next.
 */
#include "targets.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "card_json.hpp"
#include "importer/importer.hpp"

namespace kestrune::fuzz {

namespace {

// abort() ends the process at once, so a broken invariant shows up as a crash, with its name
// printed first.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool ends_with_position(const std::string& message) {
    auto at = message.rfind(" at line ");
    return at != std::string::npos && message.find(" column ", at) != std::string::npos;
}

// Whatever a reader accepted must store: its lists encode and decode back.
// The readers take UTF-8 text (the file forms refuse anything else), so the
// round trip is only promised for such input.
void check_cards(const Result<ImportedDeck>& deck, std::string_view input) {
    if (!deck) {
        check(!deck.error().display().empty(), "an error without text");
        return;
    }
    if (!valid_utf8(input)) return;
    for (const auto& card : deck->cards) {
        auto meanings = decode_meanings(encode_meanings(card.meanings));
        check(meanings.has_value() && *meanings == card.meanings, "meanings round trip");
        auto pronunciations = decode_pronunciations(encode_pronunciations(card.pronunciations));
        check(pronunciations.has_value() && *pronunciations == card.pronunciations,
              "pronunciations round trip");
        auto tags = decode_tags(encode_tags(card.tags));
        check(tags.has_value() && *tags == card.tags, "tags round trip");
    }
}

}  // namespace

void csv_line(std::string_view input) {
    auto cells = parse_csv_line(input);
    // A refused line is fine, but an accepted one, even an empty one, must give a cell.
    if (cells) check(!cells->empty(), "a line yields at least one cell");
}

void csv(std::string_view input) {
    check_cards(import_csv_str(input), input);
}

void jsonl(std::string_view input) {
    auto deck = import_jsonl_str(input);
    // Only errors that start with this prefix must carry a position. The test uses text(), because
    // display() puts the kind in front.
    if (!deck && deck.error().text().rfind("JSONL line ", 0) == 0)
        check(ends_with_position(deck.error().text()), "JSONL faults carry a position");
    check_cards(deck, input);
}

void qwerty(std::string_view input) {
    auto deck = import_qwerty_str(input);
    if (!deck && deck.error().kind() == ErrorKind::Json)
        check(ends_with_position(deck.error().text()), "Qwerty faults carry a position");
    check_cards(deck, input);
}

void anki_tsv(std::string_view input) {
    check_cards(import_anki_tsv_str(input), input);
}

void card_json(std::string_view input) {
    if (auto m = decode_meanings(input)) {
        // Decoded values are compared, not texts, since the input may be spaced differently from
        // what the encoder writes.
        auto again = decode_meanings(encode_meanings(*m));
        check(again.has_value() && *again == *m, "stored meanings round trip");
    } else {
        check(ends_with_position(m.error().text()), "meaning faults carry a position");
    }
    if (auto p = decode_pronunciations(input)) {
        auto again = decode_pronunciations(encode_pronunciations(*p));
        check(again.has_value() && *again == *p, "stored pronunciations round trip");
    }
    if (auto t = decode_tags(input)) {
        auto again = decode_tags(encode_tags(*t));
        check(again.has_value() && *again == *t, "stored tags round trip");
    }
}

bool run(std::string_view target, std::string_view input) {
    if (target == "csv_line")
        csv_line(input);
    else if (target == "csv")
        csv(input);
    else if (target == "jsonl")
        jsonl(input);
    else if (target == "qwerty")
        qwerty(input);
    else if (target == "anki_tsv")
        anki_tsv(input);
    else if (target == "card_json")
        card_json(input);
    else
        return false;
    // Tells only that the name was known, not that the input was accepted.
    return true;
}

}  // namespace kestrune::fuzz
