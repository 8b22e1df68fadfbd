/*
 * Turns a card and its deck into the protocol card, the one-line display texts and the card
 * responses built from them. The pronunciations are first sorted into regions, and that result
 * feeds both the structured card and the choice of the one notation shown in the texts. The
 * single-card responses go through one shared filling and differ only in their schema id. The list
 * response carries protocol cards and page arithmetic, without display texts or progress.
 */
#include "protocol/presentation.hpp"

#include <fmt/format.h>

#include <optional>

#include "storage/storage.hpp"

namespace kestrune {

std::string_view TextFormat::text() const {
    return enum_text(kNames, value);
}

// The match is looked up in the same table that text() reads, so a name printed by text() parses
// back to the same value.
Result<TextFormat> TextFormat::from_str(std::string_view s) {
    if (auto v = enum_value(kNames, s)) return TextFormat(*v);
    return std::unexpected(Error::invalid_input(fmt::format("unknown format: {}", s)));
}

// The region prefix includes its space and is matched case-sensitively: "US ab" gives us = "ab",
// while "us ab" or "US-ab" goes whole into other. A bare "US " makes us present but empty, which
// is not the same as absent.
PhoneticFields phonetic_fields(std::span<const Pronunciation> pronunciations) {
    PhoneticFields out;
    for (const auto& p : pronunciations) {
        std::string_view notation = p.notation;
        if (notation.starts_with("US ")) {
            out.us = std::string(notation.substr(3));
        } else if (notation.starts_with("UK ")) {
            out.uk = std::string(notation.substr(3));
        } else {
            out.other.push_back(p.notation);
        }
    }
    return out;
}

// The id joins deck name and word, so word "abate" in deck "basic" becomes "basic:abate". It
// follows the deck's name, whereas db_id is the card's numeric id.
ProtocolCard protocol_card(const Card& card, const Deck& deck) {
    ProtocolCard out;
    out.id = fmt::format("{}:{}", deck.name, card.word);
    out.db_id = card.id;
    out.term = card.word;
    out.language = card.language;
    out.phonetic = phonetic_fields(card.pronunciations);
    out.meanings.reserve(card.meanings.size());
    for (const auto& m : card.meanings) {
        out.meanings.push_back({m.part_of_speech, m.definition, m.example});
    }
    out.deck = deck_fields(deck);
    out.tags = card.tags;
    if (card.source) out.source = SourceFields{card.source->name, card.source->license};
    return out;
}

// "us", else "uk", else the first of "other"; the first present value is the
// choice, and an empty one means no pronunciation at all.
std::optional<std::string> chosen_pronunciation(const PhoneticFields& phonetic) {
    std::optional<std::string> chosen;
    if (phonetic.us) {
        chosen = phonetic.us;
    } else if (phonetic.uk) {
        chosen = phonetic.uk;
    } else if (!phonetic.other.empty()) {
        chosen = phonetic.other.front();
    }
    // An empty notation would appear as "//" in the display texts, so it is turned into no value
    // and the caller takes its branch without slashes.
    if (chosen && chosen->empty()) return std::nullopt;
    return chosen;
}

namespace {

// Joins the definitions in card order: "a" and "b" give "a; b". A card without meanings gives an
// empty string.
std::string definitions_text(const Card& card) {
    std::string out;
    for (std::size_t i = 0; i < card.meanings.size(); ++i) {
        if (i > 0) out += "; ";
        out += card.meanings[i].definition;
    }
    return out;
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx, so the top two bits alone decide.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// The two branches must stay parallel: each sets all four texts, and they differ only in the
// pronunciation part. The masked text leaves out the definitions as well as hiding the word.
DisplayFields display_fields(const Card& card, const Deck& deck) {
    const std::string& w = card.word;
    const auto p = chosen_pronunciation(phonetic_fields(card.pronunciations));
    const std::string d = definitions_text(card);
    const std::string l = deck_label(deck);
    const std::string m = mask_term(w);

    DisplayFields out;
    if (p) {
        out.plain = fmt::format("{} {} - {}", w, *p, d);
        out.compact = fmt::format("📚 {} /{}/ {}", w, *p, d);
        out.status = fmt::format("📚 {} /{}/ | {} | {}", w, *p, l, d);
        out.masked = fmt::format("📚 {} /{}/", m, *p);
    } else {
        out.plain = fmt::format("{} - {}", w, d);
        out.compact = fmt::format("📚 {} {}", w, d);
        out.status = fmt::format("📚 {} | {} | {}", w, l, d);
        out.masked = fmt::format("📚 {}", m);
    }
    return out;
}

// The result refers into the given display, so that record must outlive its use. The masked text
// cannot be selected here.
const std::string& display_text(const DisplayFields& display, TextFormat format) {
    switch (format) {
        case TextFormat::Plain:
            return display.plain;
        case TextFormat::Compact:
            return display.compact;
        case TextFormat::Status:
            return display.status;
    }
    // Reached only when the value is none of the enumerators.
    return display.plain;
}

std::string mask_term(std::string_view term) {
    // A character starts at every byte that is not a UTF-8 continuation byte;
    // stray continuation bytes at the very start stay with the first one.
    std::size_t count = 0;
    // Stays at the full length unless a second character is found, whose first byte then ends the
    // kept part. For "été" the characters start at bytes 0, 2 and 3, so first_end is 2, count is 3
    // and the result is "é__".
    std::size_t first_end = term.size();
    for (std::size_t i = 0; i < term.size(); ++i) {
        if (i == 0 || !is_continuation(static_cast<unsigned char>(term[i]))) {
            if (++count == 2) first_end = i;
        }
    }
    // An empty term stays empty, and a single character is returned unmasked.
    if (count <= 1) return std::string(term);
    std::string out(term.substr(0, first_end));
    out.append(count - 1, '_');
    return out;
}

CardResponse CardResponse::from_selected(std::string_view schema_id, const SelectedCard& selected,
                                         const Deck& deck, const ProgressCounts& counts) {
    CardResponse out;
    // Replaces the default id, which is the one for the current card.
    out.schema = std::string(schema_id);
    out.card = protocol_card(selected.card, deck);
    out.display = display_fields(selected.card, deck);
    out.progress = {counts.due_count, counts.new_today_remaining, counts.reviewed_today};
    out.selection = {std::string(selected.reason.text())};
    return out;
}

CardResponse CardResponse::current(const SelectedCard& selected, const Deck& deck,
                                   const ProgressCounts& counts) {
    return from_selected(schema::kCurrent, selected, deck, counts);
}

CardResponse CardResponse::next(const SelectedCard& selected, const Deck& deck,
                                const ProgressCounts& counts) {
    return from_selected(schema::kNext, selected, deck, counts);
}

CardListResponse CardListResponse::make(const Deck& deck, std::span<const Card> cards,
                                        std::int64_t page, std::int64_t page_size,
                                        std::int64_t total) {
    CardListResponse out;
    out.deck = deck_fields(deck);
    out.cards.reserve(cards.size());
    for (const auto& card : cards) out.cards.push_back(protocol_card(card, deck));

    // Rounded-up division without forming total + page_size - 1, which
    // overflows for totals or page sizes near the 64-bit limit.
    std::int64_t page_count = 0;
    if (total > 0 && page_size > 0) page_count = total / page_size + (total % page_size != 0);
    // Pages count from 1. With total 41 and page_size 20 there are 2 + 1 = 3 pages, so page 3 has
    // a previous page but no next. With no cards, page_count is 0 and both flags are false.
    out.pagination = {
        page, page_size, total, page_count, page > 1 && page_count > 0, page < page_count};
    return out;
}

}  // namespace kestrune
