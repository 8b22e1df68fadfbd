// Text rules every layer shares: well-formed UTF-8, and trimming by the
// Unicode White_Space property.

#include "text_rules.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace kestrune {
namespace {

// Length of the White_Space character starting at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    const unsigned c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2) return (b(1) == 0x85 || b(1) == 0xa0) ? 2 : 0;  // U+0085, U+00A0
    if (c == 0xe1) return (b(1) == 0x9a && b(2) == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xe2) {
        if (b(1) == 0x80) {
            const unsigned t = b(2);
            // U+2000..U+200A, U+2028, U+2029, U+202F
            return ((t >= 0x80 && t <= 0x8a) || t == 0xa8 || t == 0xa9 || t == 0xaf) ? 3 : 0;
        }
        return (b(1) == 0x81 && b(2) == 0x9f) ? 3 : 0;  // U+205F
    }
    if (c == 0xe3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

// Length of the White_Space character ending just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    if (end == 0) return 0;
    const auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) return space_at(s.substr(0, end), end - 1);
    if (end >= 2 && space_at(s.substr(0, end), end - 2) == 2) return 2;
    if (end >= 3 && space_at(s.substr(0, end), end - 3) == 3) return 3;
    return 0;
}

}  // namespace

// The length of the well-formed UTF-8 sequence that starts with a byte of
// 0x80 or more at s[at], or 0: no overlong forms, no surrogates, nothing above
// U+10FFFF, as Unicode defines it.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    const auto left = static_cast<std::ptrdiff_t>(s.size() - at);
    const unsigned c = *p;
    const auto cont = [&](std::ptrdiff_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
        return left > k && p[k] >= lo && p[k] <= hi;
    };
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        const unsigned lo = c == 0xe0 ? 0xa0 : 0x80;  // overlong
        const unsigned hi = c == 0xed ? 0x9f : 0xbf;  // surrogates
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        const unsigned lo = c == 0xf0 ? 0x90 : 0x80;  // overlong
        const unsigned hi = c == 0xf4 ? 0x8f : 0xbf;  // above U+10FFFF
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Fast path over ASCII, eight bytes at a time.
        while (s.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (const std::size_t n = space_at(s, begin)) begin += n;
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = space_before(s.substr(begin), end - begin);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) {
    return std::string(trim(s));
}

bool is_blank(std::string_view s) {
    return trim(s).empty();
}

}  // namespace kestrune
