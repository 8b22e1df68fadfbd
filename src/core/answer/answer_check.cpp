// Strategy: both texts are split into grapheme clusters of their NFC form,
// and each cluster gets a comparison key (itself, or its case fold, or its
// case fold without combining marks). The keys decide everything: equality,
// the restricted edit distance (one transposition of neighbours counts as
// one edit) and a longest common subsequence that aligns the typed clusters
// with the expected ones for the marks.

#include "answer/answer_check.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

namespace kestrune {
namespace {

// Longer answers are compared whole and marked without alignment: a word
// never comes near this, and the alignment table grows with its square.
constexpr std::size_t kMaxAligned = 512;

// Valid UTF-8 with every faulty byte replaced by U+FFFD.
std::string repaired(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || !utf8proc_codepoint_valid(cp)) {
            cp = 0xFFFD;
            n = 1;
        }
        utf8proc_uint8_t buf[4];
        const auto len = utf8proc_encode_char(cp, buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
        p += n;
        left -= n;
    }
    return out;
}

std::string mapped(std::string_view s, int flags) {
    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                static_cast<utf8proc_ssize_t>(s.size()), &out,
                                static_cast<utf8proc_option_t>(flags));
    if (n < 0 || out == nullptr) return std::string(s);  // valid input: not reached
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

struct Cluster {
    std::string text;  // as typed, NFC
    std::string key;   // what comparison sees
};

std::string key_of(const std::string& nfc, const AnswerOptions& options) {
    if (options.exact) return nfc;
    if (options.ignore_accents)
        return mapped(mapped(nfc, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK |
                                      UTF8PROC_CASEFOLD),
                      UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    return mapped(nfc, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

// The grapheme clusters of valid UTF-8 text.
std::vector<std::string> split_clusters(const std::string& text) {
    std::vector<std::string> out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(p + at, size - at, &cp);
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state))
            out.emplace_back();
        out.back().append(text, static_cast<std::size_t>(at), static_cast<std::size_t>(n));
        previous = cp;
        at += n;
    }
    return out;
}

std::string nfc_of(std::string_view raw) {
    return mapped(repaired(raw), UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

// Each cluster of the text with its own key, for the marks.
std::vector<Cluster> clusters(const std::string& nfc, const AnswerOptions& options) {
    std::vector<Cluster> out;
    for (auto& text : split_clusters(nfc)) {
        std::string key = key_of(text, options);
        out.push_back({std::move(text), std::move(key)});
    }
    return out;
}

// The clusters of the whole text's key: full case folding may change the
// number of characters (ß against SS), so the verdict compares these.
std::vector<Cluster> key_clusters(const std::string& nfc, const AnswerOptions& options) {
    std::vector<Cluster> out;
    for (auto& key : split_clusters(key_of(nfc, options))) out.push_back({{}, std::move(key)});
    return out;
}

// Restricted Damerau-Levenshtein distance, stopping early past `cap`.
std::size_t edit_distance(const std::vector<Cluster>& a, const std::vector<Cluster>& b,
                          std::size_t cap) {
    const std::size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > cap) return cap + 1;
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1].key == b[j - 1].key ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1].key == b[j - 2].key && a[i - 2].key == b[j - 1].key)
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

void push(std::vector<AnswerMark>& marks, AnswerMark::Kind kind, const std::string& text) {
    if (!marks.empty() && marks.back().kind == kind) {
        marks.back().text += text;
    } else {
        marks.push_back({kind, text});
    }
}

// Aligns the typed clusters with the expected ones along a longest common
// subsequence of keys; what the typed side has beyond it is wrong, what the
// expected side has beyond it is missing.
std::vector<AnswerMark> align(const std::vector<Cluster>& typed,
                              const std::vector<Cluster>& expected) {
    std::vector<AnswerMark> marks;
    const std::size_t n = typed.size(), m = expected.size();
    if (n > kMaxAligned || m > kMaxAligned) {
        for (const auto& c : typed) push(marks, AnswerMark::Wrong, c.text);
        return marks;
    }
    std::vector<std::vector<std::size_t>> l(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            l[i][j] = typed[i].key == expected[j].key ? l[i + 1][j + 1] + 1
                                                      : std::max(l[i + 1][j], l[i][j + 1]);
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && typed[i].key == expected[j].key) {
            push(marks, AnswerMark::Same, typed[i].text);
            ++i, ++j;
        } else if (i < n && j < m && l[i + 1][j + 1] == l[i][j]) {
            // A substitution: the wrong character stands where the right one belongs.
            push(marks, AnswerMark::Wrong, typed[i].text);
            ++i, ++j;
        } else if (j < m && (i == n || l[i][j + 1] == l[i][j])) {
            push(marks, AnswerMark::Missing, expected[j].text);
            ++j;
        } else {
            push(marks, AnswerMark::Wrong, typed[i].text);
            ++i;
        }
    }
    return marks;
}

}  // namespace

std::size_t cluster_count(std::string_view text) {
    return split_clusters(repaired(text)).size();
}

AnswerCheck check_answer(std::string_view typed, std::string_view expected, AnswerOptions options) {
    const std::string typed_nfc = nfc_of(typed);
    const std::string expected_nfc = nfc_of(expected);
    const auto t = key_clusters(typed_nfc, options);
    const auto e = key_clusters(expected_nfc, options);
    const bool too_long = t.size() > kMaxAligned || e.size() > kMaxAligned;
    const bool same = std::equal(t.begin(), t.end(), e.begin(), e.end(),
                                 [](const Cluster& a, const Cluster& b) { return a.key == b.key; });
    const std::size_t distance = same ? 0 : too_long ? 2 : edit_distance(t, e, 1);
    AnswerCheck check;
    if (distance == 0) {
        check.verdict = AnswerCheck::Exact;
        check.suggested = Rating::Good;
        if (!typed_nfc.empty()) check.marks.push_back({AnswerMark::Same, typed_nfc});
        return check;
    }
    if (distance == 1) {
        check.verdict = AnswerCheck::OneEdit;
        check.suggested = Rating::Hard;
    }
    check.marks = align(clusters(typed_nfc, options), clusters(expected_nfc, options));
    return check;
}

}  // namespace kestrune
