// One table of names for each enumeration the program reads and writes as
// text (ratings, states, formats, reasons, strategies): the text of a value
// and the value of a text both come from the same table, so a name cannot
// be written one way and read another.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrune {

template <class E>
struct EnumName {
    E value;
    std::string_view text;
};

// The name of `value`; "" for a value the table lacks.
template <class E, std::size_t N>
constexpr std::string_view enum_text(const std::array<EnumName<E>, N>& names, E value) {
    for (const auto& n : names)
        if (n.value == value) return n.text;
    return {};
}

// The value named exactly (case-sensitive) `text`, if any.
template <class E, std::size_t N>
constexpr std::optional<E> enum_value(const std::array<EnumName<E>, N>& names,
                                      std::string_view text) {
    for (const auto& n : names)
        if (n.text == text) return n.value;
    return std::nullopt;
}

}  // namespace kestrune
