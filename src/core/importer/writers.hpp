// Writers of the formats the importers read, so that what the program writes
// it can read back: kestrune.deck.v1 lines, the minimal CSV, the card editing
// document, and the review log as CSV. Each writer states what its format
// cannot carry; everything else reads back unchanged.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "card.hpp"
#include "error.hpp"
#include "importer/importer.hpp"
#include "review_log.hpp"

namespace kestrune {

// The card's content as an import record (no id, deck or creation time).
ImportCard import_card_of(const Card& card);

// One kestrune.deck.v1 line, compact, without a line break. A meaning's part
// of speech is written as its "lang", which is where the reader puts it. A
// leading notation "US x" and then "UK x" without an audio URL go into the
// format's "pronunciation"; the pronunciations after them, when there are
// any, into "other_pronunciations" as in the card document, so the line reads
// back as the card's content exactly. InvalidInput for a blank word, which
// the reader refuses.
Result<std::string> deck_v1_line(const Card& card);

// The CSV the reader takes: a header row, then one row per card. Carries the
// first meaning only, up to four pronunciations (notations only), tags
// joined with "; " and the source. Every cell is quoted; line breaks inside a
// value become spaces, as the reader reads one physical line per row.
// InvalidInput, naming the card, for a card that has no meaning or a blank
// word or definition, which the reader would refuse.
Result<std::string> cards_csv(std::span<const Card> cards);

// card_id,word,reviewed_at,rating,elapsed_days,scheduled_days; rating as its
// word ("good").
std::string review_log_csv(std::span<const ReviewLogEntry> entries);

// The card as one pretty-printed deck.v1 object for a person to edit, plus
// "other_pronunciations": the pronunciations that do not fit the format's
// "pronunciation" object, with their audio URLs. Reading it back with
// read_card_document gives the card's content exactly.
std::string card_document(const ImportCard& card);

// Reads an edited card document with the strictness of the deck.v1 reader
// (plus "other_pronunciations", a list of {"notation", "audio_url"}).
// Faults are InvalidInput "<fault> at line L column C".
Result<ImportCard> read_card_document(std::string_view text);

// Writes `text` to a temporary file beside `path` and renames it over `path`,
// so a failure never leaves a partly written file there. Io on failure.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace kestrune
