// Strategy: cloze markup is taken out of the raw field first (it may wrap
// tags), then gumbo parses the fragment as HTML5 does, so every named entity
// and every malformed-markup recovery is the standard's. The tree walk
// collects text into parts, cutting a part at <br> and at block boundaries;
// each part is collapsed and trimmed, and the non-empty ones are joined.

#include "html/html_text.hpp"

#include <gumbo.h>

#include <vector>

#include "importer/importer.hpp"

namespace kestrune {
namespace {

bool is_block(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_P:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_BODY:
            return true;
        default:
            return false;
    }
}

struct Collector {
    std::vector<std::string> parts{std::string{}};
    void cut() {
        if (!parts.back().empty()) parts.emplace_back();
    }
    void text(std::string_view t) { parts.back().append(t); }
};

void walk(const GumboNode* node, Collector& out) {
    switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            out.text(node->v.text.text);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
        case GUMBO_NODE_DOCUMENT:
            break;
        default:
            return;  // comments
    }
    const GumboTag tag =
        node->type == GUMBO_NODE_DOCUMENT ? GUMBO_TAG_UNKNOWN : node->v.element.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD) return;
    if (tag == GUMBO_TAG_BR) {
        out.cut();
        return;
    }
    const bool block = is_block(tag);
    if (block) out.cut();
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        walk(static_cast<const GumboNode*>(children.data[i]), out);
    }
    if (block) out.cut();
}

// Removes every "[sound:…]" reference.
std::string strip_sound(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 7, "[sound:") == 0) {
            const auto close = s.find(']', i + 7);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

// Collapses runs of White_Space to one ASCII space, then trims.
std::string collapse(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    std::size_t i = 0;
    while (i < s.size()) {
        // trim() of one character tells whether it is White_Space.
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) len = std::max<std::size_t>(1, utf8_sequence_length(s, i));
        const std::string_view ch = s.substr(i, len);
        if (trim(ch).empty()) {
            pending = true;
        } else {
            if (pending && !out.empty()) out.push_back(' ');
            pending = false;
            out.append(ch);
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string strip_cloze(std::string_view text) {
    std::string s(text);
    for (;;) {
        // The last opening before the first closing is an innermost cloze.
        const auto close = s.find("}}");
        if (close == std::string::npos) return s;
        std::size_t open = std::string::npos;
        for (std::size_t at = s.rfind("{{c", close); at != std::string::npos;
             at = at == 0 ? std::string::npos : s.rfind("{{c", at - 1)) {
            std::size_t k = at + 3;
            while (k < close && s[k] >= '0' && s[k] <= '9') ++k;
            if (k > at + 3 && s.compare(k, 2, "::") == 0) {
                open = at;
                break;
            }
        }
        if (open == std::string::npos) {
            // A "}}" with no cloze before it: leave it and look past it.
            const auto rest = strip_cloze(std::string_view(s).substr(close + 2));
            return s.substr(0, close + 2) + rest;
        }
        const auto body = s.find("::", open) + 2;
        auto answer_end = s.find("::", body);
        if (answer_end == std::string::npos || answer_end > close) answer_end = close;
        s = s.substr(0, open) + s.substr(body, answer_end - body) + s.substr(close + 2);
    }
}

std::string html_to_text(std::string_view html) {
    const std::string source = strip_cloze(html);
    GumboOutput* doc =
        gumbo_parse_with_options(&kGumboDefaultOptions, source.data(), source.size());
    Collector parts;
    walk(doc->document, parts);
    gumbo_destroy_output(&kGumboDefaultOptions, doc);

    std::string out;
    for (const auto& part : parts.parts) {
        const std::string text = collapse(strip_sound(part));
        if (text.empty()) continue;
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

}  // namespace kestrune
