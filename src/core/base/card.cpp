#include "card.hpp"

namespace kestrune {

std::string_view Rating::text() const {
    return enum_text(kNames, value);
}

std::expected<Rating, std::string> Rating::from_str(std::string_view s) {
    if (auto v = enum_value(kNames, s)) return Rating(*v);
    return std::unexpected("unknown rating: " + std::string(s));
}

std::string_view ReviewState::text() const {
    return enum_text(kNames, value);
}

std::expected<ReviewState, std::string> ReviewState::from_str(std::string_view s) {
    if (auto v = enum_value(kNames, s)) return ReviewState(*v);
    return std::unexpected("unknown state: " + std::string(s));
}

}  // namespace kestrune
