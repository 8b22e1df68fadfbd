/*
 * Checks how html_to_text turns the markup of a field into plain text. Each table row pairs an
 * input with its exact output and runs as its own test; invalid bytes are tried separately, with a
 * looser check.
 */
#include "html/html_text.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

struct HtmlCase {
    const char* html;
    const char* text;
};

class HtmlToText : public ::testing::TestWithParam<HtmlCase> {};

// The input is printed on failure because the generated test names carry only an index.
TEST_P(HtmlToText, GivesThePlainText) {
    EXPECT_EQ(html_to_text(GetParam().html), GetParam().text) << GetParam().html;
}

// Breaks and block ends become "; " only between two pieces of text: "one<br><br/>two<br>" gives
// "one; two". A cloze keeps its answer but loses its number and hint, while braces without that
// form stay. Sound tags vanish; other square brackets remain.
INSTANTIATE_TEST_SUITE_P(
    Fields, HtmlToText,
    ::testing::Values(HtmlCase{"apple", "apple"}, HtmlCase{"", ""}, HtmlCase{"   ", ""},
                      HtmlCase{"<b>big</b> <i>red</i> apple", "big red apple"},
                      HtmlCase{"a round fruit<br>an apple tree", "a round fruit; an apple tree"},
                      HtmlCase{"one<br><br/>two<br>", "one; two"},
                      HtmlCase{"<div>first</div><div>second</div>", "first; second"},
                      HtmlCase{"<p>para</p>tail", "para; tail"},
                      HtmlCase{"<ul><li>a</li><li>b</li></ul>", "a; b"},
                      HtmlCase{"fish &amp; chips&nbsp;&lt;3 &#39;x&#x27; &eacute;&hellip;",
                               "fish & chips <3 'x' é…"},
                      HtmlCase{"word[sound:word_1.mp3]", "word"},
                      HtmlCase{"[sound:a.mp3] <br>[sound:b.mp3]", ""},
                      HtmlCase{"{{c1::Paris}} is in France", "Paris is in France"},
                      HtmlCase{"{{c2::Paris::city}} and {{c1::Rome}}", "Paris and Rome"},
                      HtmlCase{"{{c1::outer {{c2::inner}} part}}", "outer inner part"},
                      HtmlCase{"{{c1::<b>bold</b>::hint}}", "bold"},
                      HtmlCase{"set}} {{not a cloze}}", "set}} {{not a cloze}}"},
                      HtmlCase{"  spaced \t\n  out  ", "spaced out"},
                      HtmlCase{"<script>alert(1)</script>safe<style>p{}</style>", "safe"},
                      HtmlCase{"<span>漢字[かんじ]</span>", "漢字[かんじ]"},
                      HtmlCase{"unclosed <b>tag", "unclosed tag"}, HtmlCase{"a < b", "a < b"},
                      HtmlCase{"<!-- note -->text", "text"},
                      HtmlCase{"<table><tr><td>x</td><td>y</td></tr></table>", "x; y"}));

TEST(HtmlToText, InvalidUtf8DoesNotCrash) {
    // The literal is split because a hex escape takes every hex digit after it, so the "cd" would
    // become part of the \xfe escape.
    const std::string bad =
        "ab\xff\xfe"
        "cd";
    const std::string out = html_to_text(bad);
    // Only the valid text around the bad bytes is pinned; what becomes of the bytes themselves is
    // left open.
    EXPECT_NE(out.find("ab"), std::string::npos);
    EXPECT_NE(out.find("cd"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
