/*
 * Converts ratings and review states to lower-case words and back. For each type text() and
 * from_str() are inverses over the named values, so a new value has to be added to both.
 */
#include "card.hpp"

namespace kestrune {

std::string_view Rating::text() const {
    switch (value) {
        case Again:
            return "again";
        case Hard:
            return "hard";
        case Good:
            return "good";
        case Easy:
            return "easy";
    }
    // Reached only with a number outside the enumeration, such as a cast integer; from_str() does
    // not accept the empty text back.
    return "";
}

std::expected<Rating, std::string> Rating::from_str(std::string_view s) {
    if (s == "again") return Rating(Again);
    if (s == "hard") return Rating(Hard);
    if (s == "good") return Rating(Good);
    if (s == "easy") return Rating(Easy);
    // The rejected word is copied into the message, since the view does not own it.
    return std::unexpected("unknown rating: " + std::string(s));
}

std::string_view ReviewState::text() const {
    switch (value) {
        case New:
            return "new";
        case Learning:
            return "learning";
        case Review:
            return "review";
        case Relearning:
            return "relearning";
    }
    return "";
}

std::expected<ReviewState, std::string> ReviewState::from_str(std::string_view s) {
    if (s == "new") return ReviewState(New);
    if (s == "learning") return ReviewState(Learning);
    if (s == "review") return ReviewState(Review);
    if (s == "relearning") return ReviewState(Relearning);
    return std::unexpected("unknown state: " + std::string(s));
}

}  // namespace kestrune
