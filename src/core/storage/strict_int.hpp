// Strict decimal parsing of stored ids: an optional sign and digits, nothing
// else. Failure is an invalid-input Error whose text is one of the four
// reasons a caller puts in its message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrune {

inline Result<std::int64_t> parse_strict_i64(std::string_view s) {
    const auto fail = [](const char* reason) {
        return std::unexpected(Error::invalid_input(reason));
    };
    if (s.empty()) return fail("cannot parse integer from empty string");
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
        if (s.size() == 1) return fail("invalid digit found in string");
    }
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        int digit = c - '0';
        // Accumulate towards the sign so the most negative value parses too.
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value)))
            return fail(negative ? "number too small to fit in target type"
                                 : "number too large to fit in target type");
    }
    return value;
}

}  // namespace kestrune
