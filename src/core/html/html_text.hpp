// Field text from Anki and from word-mining tools arrives as HTML. This turns
// it into the plain text a card stores: one rule set for every caller.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Plain text of an HTML fragment: tags removed (script and style with their
// content), <br> and the end of a block element separate parts with "; "
// (empty parts dropped), named and numeric entities decoded, "[sound:…]"
// references removed, cloze markup "{{c1::answer::hint}}" reduced to
// "answer", runs of white space collapsed to one space and the ends trimmed.
// Never fails: text that is not valid UTF-8 has its faulty bytes replaced
// with U+FFFD by the parser.
std::string html_to_text(std::string_view html);

// "{{c1::answer::hint}}" → "answer", innermost first so nested clozes work.
std::string strip_cloze(std::string_view text);

}  // namespace kestrune
