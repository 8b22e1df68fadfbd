// A card shown five ways: the protocol card, and the plain, compact, status
// and masked one-line texts that every card response also carries.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "card.hpp"
#include "deck.hpp"
#include "enum_text.hpp"
#include "protocol/records.hpp"

namespace kestrune {

// Which display text the text mode of `current` prints.
struct TextFormat {
    enum Value { Plain, Compact, Status };
    Value value = Plain;
    static constexpr std::array<EnumName<Value>, 3> kNames = {
        {{Plain, "plain"}, {Compact, "compact"}, {Status, "status"}}};

    constexpr TextFormat() = default;
    constexpr TextFormat(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    std::string_view text() const;
    // Exact, case-sensitive; failure is "unknown format: {}".
    static Result<TextFormat> from_str(std::string_view s);
};

// Notations "US x" and "UK x" fill "us" and "uk" (a later one wins); any other
// notation is appended to "other".
PhoneticFields phonetic_fields(std::span<const Pronunciation> pronunciations);

// The pronunciation a card is shown with: "us", else "uk", else the first
// other one; none when that one is empty.
std::optional<std::string> chosen_pronunciation(const PhoneticFields& phonetic);

ProtocolCard protocol_card(const Card& card, const Deck& deck);
DisplayFields display_fields(const Card& card, const Deck& deck);

// The plain, compact or status text, as the format says.
const std::string& display_text(const DisplayFields& display, TextFormat format);

// The first character, then one underscore for every further character
// (characters are Unicode scalar values, not bytes).
std::string mask_term(std::string_view term);

}  // namespace kestrune
