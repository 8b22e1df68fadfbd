#include "timestamp.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <sstream>

namespace kestrune {

Instant now_utc() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string format_utc(std::chrono::system_clock::time_point t) {
    return format_utc(std::chrono::floor<std::chrono::seconds>(t));
}

namespace {

// Writes `value` as `width` decimal digits, zero-padded, ending before `end`.
void put_digits(char* end, unsigned value, int width) {
    for (int i = 0; i < width; ++i, value /= 10) *--end = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string format_utc(Instant t) {
    // Imports and replays format millions of instants; the stream-based
    // formatter costs more than the rest of a rating. Years 0 to 9999 take the
    // fixed layout directly; any other year keeps the library's form.
    using namespace std::chrono;
    constexpr sys_days first = year{0} / January / 1, last = year{9999} / December / 31;
    const auto day = floor<days>(t);
    if (day < first || day > last) return date::format("%Y-%m-%d %H:%M:%S", t);
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    const hh_mm_ss hms{t - day};
    std::string out = "0000-00-00 00:00:00";
    put_digits(out.data() + 4, static_cast<unsigned>(y), 4);
    put_digits(out.data() + 7, static_cast<unsigned>(ymd.month()), 2);
    put_digits(out.data() + 10, static_cast<unsigned>(ymd.day()), 2);
    put_digits(out.data() + 13, static_cast<unsigned>(hms.hours().count()), 2);
    put_digits(out.data() + 16, static_cast<unsigned>(hms.minutes().count()), 2);
    put_digits(out.data() + 19, static_cast<unsigned>(hms.seconds().count()), 2);
    return out;
}

std::int64_t whole_days_between(Instant previous, Instant now) {
    constexpr std::int64_t kSecondsPerDay = 86400;
    const std::int64_t seconds = (now - previous).count();
    return std::max<std::int64_t>(seconds / kSecondsPerDay, 0);
}

std::uint32_t model_elapsed_days(std::int64_t whole_days) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(whole_days, 0, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int two_digits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The exact RFC 3339 shape: YYYY-MM-DD "T" hh:mm:ss [.fraction] ("Z" | +hh:mm |
// -hh:mm). The date library alone is more lenient (one-digit fields, "+02",
// minutes of offset above 59), which would read nonsense as an instant.
bool has_rfc3339_shape(std::string_view s) {
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (s.size() < shape.size() + 1) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = s[i];
        if (shape[i] == 'd'   ? !is_digit(c)
            : shape[i] == 'T' ? (c != 'T' && c != 't')
                              : c != shape[i])
            return false;
    }
    std::size_t i = shape.size();
    if (s[i] == '.') {
        const std::size_t first = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == first) return false;
    }
    const std::string_view offset = s.substr(i);
    if (offset == "Z" || offset == "z") return true;
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && is_digit(offset[1]) &&
           is_digit(offset[2]) && offset[3] == ':' && is_digit(offset[4]) && is_digit(offset[5]) &&
           two_digits(offset, 1) <= 23 && two_digits(offset, 4) <= 59;
}

// RFC 3339: date "T" time [fraction] ("Z" | +hh:mm | -hh:mm).
std::optional<Instant> parse_rfc3339(std::string_view text) {
    if (!has_rfc3339_shape(text)) return std::nullopt;
    std::string s(text);
    s[10] = 'T';
    if (s.back() == 'Z' || s.back() == 'z') s.replace(s.size() - 1, 1, "+00:00");
    std::istringstream in(s);
    date::sys_time<std::chrono::nanoseconds> tp;
    in >> date::parse("%Y-%m-%dT%H:%M:%S%Ez", tp);
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return std::chrono::floor<std::chrono::seconds>(tp);
}

// The stored form "YYYY-MM-DD hh:mm:ss" with every field in its range, read
// without a stream; none for anything else, which the library then reads (or
// refuses) as before.
std::optional<Instant> parse_stored_form(std::string_view s) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (s.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !is_digit(s[i]) : s[i] != shape[i]) return std::nullopt;
    const int y = two_digits(s, 0) * 100 + two_digits(s, 2);
    const std::chrono::year_month_day ymd{
        std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(two_digits(s, 5))},
        std::chrono::day{static_cast<unsigned>(two_digits(s, 8))}};
    const int h = two_digits(s, 11), m = two_digits(s, 14), sec = two_digits(s, 17);
    if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
    return Instant{std::chrono::sys_days{ymd}} + std::chrono::hours{h} + std::chrono::minutes{m} +
           std::chrono::seconds{sec};
}

}  // namespace

Result<Instant> parse_utc(std::string_view text) {
    if (auto stored = parse_stored_form(text)) return *stored;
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
    return std::unexpected(
        Error::invalid_input(fmt::format("invalid datetime '{}': {}", text, reason)));
}

}  // namespace kestrune
