/*
 * Turns ratings and scheduling states into text and back through their own kNames tables, so a new
 * value needs a row there; unrecognised text comes back as an InvalidInput error that repeats it.
 */
#include "card.hpp"

namespace kestrune {

std::string_view Rating::text() const {
    return enum_text(kNames, value);
}

Result<Rating> Rating::from_str(std::string_view s) {
    if (auto v = enum_value(kNames, s)) return Rating(*v);
    return std::unexpected(Error::invalid_input("unknown rating: " + std::string(s)));
}

std::string_view ReviewState::text() const {
    return enum_text(kNames, value);
}

Result<ReviewState> ReviewState::from_str(std::string_view s) {
    if (auto v = enum_value(kNames, s)) return ReviewState(*v);
    return std::unexpected(Error::invalid_input("unknown state: " + std::string(s)));
}

}  // namespace kestrune
