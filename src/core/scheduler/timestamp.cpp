/*
 * Reads the clock and converts between UTC instants of whole seconds and text. parse_utc tries RFC
 * 3339 first and then the plain form that format_utc writes, so written times read back unchanged.
 * Only a failure of the second attempt is reported.
 */
#include "scheduler/timestamp.hpp"

#include <date/date.h>

#include <fmt/format.h>

#include <sstream>

namespace kestrune {

Instant now_utc() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string format_utc(std::chrono::system_clock::time_point t) {
    return format_utc(std::chrono::floor<std::chrono::seconds>(t));
}

std::string format_utc(Instant t) { return date::format("%Y-%m-%d %H:%M:%S", t); }

namespace {

// RFC 3339: date "T" time [fraction] ("Z" | +hh:mm | -hh:mm).
std::optional<Instant> parse_rfc3339(std::string_view text) {
    // The shortest accepted text, such as 2024-01-02T03:04:05Z, has 20 characters; the length test
    // also guards the read of text[10].
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    std::string s(text);
    s[10] = 'T';
    // %Ez expects a numeric offset, so Z is rewritten as one.
    if (s.back() == 'Z' || s.back() == 'z') s.replace(s.size() - 1, 1, "+00:00");
    std::istringstream in(s);
    date::sys_time<std::chrono::nanoseconds> tp;
    in >> date::parse("%Y-%m-%dT%H:%M:%S%Ez", tp);
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    // Floor drops the fraction toward the earlier second, before 1970 too.
    return std::chrono::floor<std::chrono::seconds>(tp);
}

}  // namespace

Result<Instant> parse_utc(std::string_view text) {
    if (auto rfc = parse_rfc3339(text)) return *rfc;

    std::istringstream in{std::string(text)};
    Instant tp;
    in >> date::parse("%Y-%m-%d %H:%M:%S", tp);
    std::string reason;
    if (in.fail()) {
        reason = in.eof() ? "premature end of input" : "input contains invalid characters";
    } else if (in.peek() != std::char_traits<char>::eof()) {
        reason = "trailing input";
    } else {
        return tp;
    }
    return std::unexpected(Error::invalid_input(fmt::format("invalid datetime '{}': {}", text, reason)));
}

}  // namespace kestrune
