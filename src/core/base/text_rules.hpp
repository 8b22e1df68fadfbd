// Text rules every layer shares: well-formed UTF-8, and trimming by the
// Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// Removes leading and trailing Unicode White_Space (the BOM is not White_Space).
std::string_view trim(std::string_view s);
// The same as a string of its own: how option values and typed lines are
// trimmed, as the readers trim their cells.
std::string trimmed(std::string_view s);
// Nothing left after trimming.
bool is_blank(std::string_view s);
// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
// The *_str readers expect text that passes it, as the file forms ensure.
bool valid_utf8(std::string_view s);
// The length of the well-formed UTF-8 sequence whose first byte, 0x80 or
// more, is s[at] (at < s.size()), or 0 when there is none there.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at);

}  // namespace kestrune
