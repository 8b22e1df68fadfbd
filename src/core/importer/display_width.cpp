// Display width: how many terminal columns text takes, from utf8proc's
// character widths (East Asian wide characters two, combining marks and
// other zero-width characters none), and wrapping by it.

#include <utf8proc.h>

#include <algorithm>

#include "importer/importer.hpp"

namespace kestrune {
namespace {

struct CodePoint {
    std::size_t length;  // bytes
    std::size_t width;   // columns
    bool space;          // a place to break a line
    bool newline;
};

// The code point at s[at]; a byte that starts no valid sequence counts as
// one column, so a damaged text still wraps.
CodePoint code_point_at(std::string_view s, std::size_t at) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                                    static_cast<utf8proc_ssize_t>(s.size() - at), &cp);
    if (n <= 0) return {1, 1, false, false};
    const bool space = cp == ' ' || cp == '\t';
    const int width = space ? 1 : utf8proc_charwidth(cp);
    return {static_cast<std::size_t>(n), static_cast<std::size_t>(std::max(width, 0)), space,
            cp == '\n'};
}

std::string_view without_trailing_spaces(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::size_t display_width(std::string_view s) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < s.size();) {
        const auto c = code_point_at(s, at);
        width += c.width;
        at += c.length;
    }
    return width;
}

std::vector<std::string_view> wrap_to_width(std::string_view text, std::size_t width,
                                            std::size_t rest_width) {
    std::vector<std::string_view> lines;
    std::size_t limit = std::max<std::size_t>(width, 1);
    std::size_t start = 0, cols = 0;
    // The last run of spaces on the current line: where the line would end,
    // where the next would start, and the columns up to that start.
    std::optional<std::size_t> break_begin;
    std::size_t break_end = 0, cols_at_break_end = 0;
    const auto next_line = [&] {
        break_begin.reset();
        limit = std::max<std::size_t>(rest_width, 1);
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto c = code_point_at(text, at);
        if (c.newline) {
            lines.push_back(without_trailing_spaces(text.substr(start, at - start)));
            start = at + 1;
            cols = 0;
            next_line();
            at = start;
            continue;
        }
        if (c.space) {
            if (!break_begin || break_end != at) break_begin = at;
            at += c.length;
            cols += c.width;
            break_end = at;
            cols_at_break_end = cols;
            continue;
        }
        if (cols > 0 && cols + c.width > limit) {
            if (break_begin && *break_begin > start) {
                lines.push_back(text.substr(start, *break_begin - start));
                start = break_end;
                cols -= cols_at_break_end;
            } else {
                // A word longer than the line is cut where it reaches the edge.
                lines.push_back(text.substr(start, at - start));
                start = at;
                cols = 0;
            }
            next_line();
            continue;  // the same code point again, on the new line
        }
        cols += c.width;
        at += c.length;
    }
    lines.push_back(without_trailing_spaces(text.substr(start)));
    return lines;
}

}  // namespace kestrune
