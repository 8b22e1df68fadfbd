// nlohmann's SAX events carry no positions, so the input is fed through an
// iterator that publishes how far the lexer has read. When an event fires the
// lexer has consumed exactly the token behind it, except after a number, where
// it has read one character ahead (unless it met the end of the input).
// Syntax faults come with nlohmann's own byte position; their wording is
// replaced by short descriptions of ours, chosen from the parse context.

#include "importer/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <exception>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::strict_json {
namespace {

using json = nlohmann::json;

// Shared by every copy of the iterator the parser makes.
struct Progress {
    const char* pos = nullptr;
    bool hit_end = false;
};

class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    CountingIterator() = default;
    CountingIterator(const char* p, Progress* progress) : p_(p), progress_(progress) {}

    // nlohmann takes a NUL byte for the end of the input, which would let
    // anything after one pass unread; any other control character is
    // refused wherever it stands, as a NUL must be.
    reference operator*() const { return *p_ == '\0' ? '\x01' : *p_; }
    CountingIterator& operator++() {
        progress_->pos = ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // The input adapter compares against the end before every read, so a
    // true comparison means the lexer has asked for a byte past the end.
    bool operator==(const CountingIterator& other) const {
        const bool at_end = p_ == other.p_;
        if (at_end) progress_->hit_end = true;
        return at_end;
    }
    bool operator!=(const CountingIterator& other) const { return !(*this == other); }

private:
    const char* p_ = nullptr;
    Progress* progress_ = nullptr;
};

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Rust-like debug quoting, as in: invalid type: string "abc", expected ...
std::string debug_quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string float_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (const auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

struct Frame {
    const FieldSpec* field;  // the field whose value this frame reads
    void* record;            // record frame: the record filled; list frame: the list's owner
    std::uint32_t seen = 0;  // record frame: fields met so far
    int pending = -1;        // record frame: field of the value that comes next, -1 unknown
    bool list = false;
};

// What the next value is for.
struct Slot {
    const FieldSpec* field = nullptr;
    void* owner = nullptr;
    bool element = false;  // an element of the field's list
    bool skip = false;     // the value of an unknown key
};

class Handler {
public:
    Handler(std::string_view text, const Progress& progress, const FieldSpec& root, void* target)
        : text_(text), progress_(progress), root_(root), target_(target) {}

    bool null() {
        if (skip_depth_ > 0) return true;
        const Slot s = next_slot();
        if (s.skip) return true;
        if (!s.element && s.field->nullable) return value_done(consumed());
        return type_error(s, "null", consumed());
    }

    bool boolean(bool v) {
        if (skip_depth_ > 0) return true;
        const Slot s = next_slot();
        if (s.skip) return true;
        return type_error(s, v ? "boolean `true`" : "boolean `false`", consumed());
    }

    bool number_integer(json::number_integer_t v) {
        return number("integer `" + std::to_string(v) + "`");
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return number("integer `" + std::to_string(v) + "`");
    }
    bool number_float(json::number_float_t v, const std::string&) {
        return number("floating point `" + float_text(v) + "`");
    }

    bool string(std::string& v) {
        if (skip_depth_ > 0) return true;
        const Slot s = next_slot();
        if (s.skip) return true;
        const bool wanted =
            s.element ? s.field->shape == Shape::StringList : s.field->shape == Shape::String;
        if (!wanted) return type_error(s, "string " + debug_quoted(v), consumed());
        s.field->put(s.owner, std::move(v));
        return value_done(consumed());
    }

    bool binary(json::binary_t&) { return true; }  // never produced by the JSON lexer

    bool start_object(std::size_t) {
        if (skip_depth_ > 0 || next_slot().skip) {
            ++skip_depth_;
            return true;
        }
        const Slot s = next_slot();
        const bool wanted =
            s.element ? s.field->shape == Shape::RecordList : s.field->shape == Shape::Record;
        if (!wanted) return type_error(s, "map", consumed());
        void* record = s.field->open != nullptr ? s.field->open(s.owner) : s.owner;
        stack_.push_back(Frame{s.field, record});
        return true;
    }

    bool key(std::string& k) {
        if (skip_depth_ > 0) return true;
        Frame& top = stack_.back();
        const auto fields = top.field->nested->fields;
        top.pending = -1;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldSpec& f = fields[i];
            if (k != f.key && (f.alias.empty() || k != f.alias)) continue;
            const std::uint32_t bit = std::uint32_t{1} << i;
            if (top.seen & bit) {
                return fail("duplicate field `" + std::string(f.key) + "`", consumed());
            }
            top.seen |= bit;
            top.pending = static_cast<int>(i);
            break;
        }
        return true;
    }

    bool end_object() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame& top = stack_.back();
        const auto fields = top.field->nested->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !(top.seen & (std::uint32_t{1} << i))) {
                return fail("missing field `" + std::string(fields[i].key) + "`", consumed());
            }
        }
        stack_.pop_back();
        return value_done(consumed());
    }

    bool start_array(std::size_t) {
        if (skip_depth_ > 0 || next_slot().skip) {
            ++skip_depth_;
            return true;
        }
        const Slot s = next_slot();
        const bool wanted = !s.element && (s.field->shape == Shape::StringList ||
                                           s.field->shape == Shape::RecordList);
        if (!wanted) return type_error(s, "sequence", consumed());
        stack_.push_back(Frame{s.field, s.owner, 0, -1, true});
        return true;
    }

    bool end_array() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        stack_.pop_back();
        return value_done(consumed());
    }

    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) {
        if (root_done_) {
            // Report the first character after the value.
            std::size_t i = root_end_;
            while (i < text_.size() && is_json_space(text_[i])) ++i;
            return fail("trailing characters", std::min(i + 1, text_.size()));
        }
        std::string description = describe(position, ex);
        // A well-formed token in the wrong place is reported at its first
        // character rather than its last.
        std::size_t offset = position;
        if (unexpected_length_ == 0) unexpected_length_ = token.size();  // string or number
        if (unexpected_length_ <= position) offset = position - unexpected_length_ + 1;
        return fail(std::move(description), std::min(offset, text_.size()));
    }

    // Called when the parse failed with no message of ours (cannot happen in
    // practice, but the caller must not report success).
    const std::string& message() const { return message_; }
    bool failed() const { return !message_.empty(); }

    bool fail(std::string description, std::size_t offset) {
        if (message_.empty()) message_ = std::move(description) + " at " + position_text(offset);
        return false;
    }

    std::size_t consumed() const { return static_cast<std::size_t>(progress_.pos - text_.data()); }

private:
    Slot next_slot() const {
        if (stack_.empty()) return Slot{&root_, target_, false, false};
        const Frame& top = stack_.back();
        if (top.list) return Slot{top.field, top.record, true, false};
        if (top.pending < 0) return Slot{nullptr, nullptr, false, true};
        return Slot{&top.field->nested->fields[static_cast<std::size_t>(top.pending)], top.record,
                    false, false};
    }

    bool number(std::string found) {
        if (skip_depth_ > 0) return true;
        const Slot s = next_slot();
        if (s.skip) return true;
        // The lexer read one byte past the number unless the input ended.
        const std::size_t end = progress_.hit_end ? consumed() : consumed() - 1;
        return type_error(s, found, end);
    }

    bool value_done(std::size_t end) {
        if (stack_.empty()) {
            root_done_ = true;
            root_end_ = end;
        }
        return true;
    }

    bool type_error(const Slot& s, std::string_view found, std::size_t offset) {
        std::string expected;
        const Shape shape =
            s.element ? (s.field->shape == Shape::RecordList ? Shape::Record : Shape::String)
                      : s.field->shape;
        switch (shape) {
            case Shape::String:
                expected = "a string";
                break;
            case Shape::Record:
                expected = "struct " + std::string(s.field->nested->name);
                break;
            case Shape::StringList:
            case Shape::RecordList:
                expected = "a sequence";
                break;
        }
        return fail("invalid type: " + std::string(found) + ", expected " + expected, offset);
    }

    // Our wording for a fault nlohmann's parser reports. Its message names
    // the parse context ("while parsing object key - ...") and either the
    // unexpected token or the lexer's complaint.
    std::string describe(std::size_t position, const nlohmann::detail::exception& ex) {
        if (ex.id == 406) return "number out of range";
        const std::string_view what = ex.what();
        constexpr std::string_view marker = "syntax error while parsing ";
        const auto m = what.find(marker);
        if (m == std::string_view::npos) return "syntax error";
        std::string_view rest = what.substr(m + marker.size());
        const auto dash = rest.find(" - ");
        if (dash == std::string_view::npos) return "syntax error";
        const std::string_view context = rest.substr(0, dash);
        const std::string_view detail = rest.substr(dash + 3);
        const bool in_object = starts_with(context, "object");

        if (starts_with(detail, "unexpected ")) {
            const std::string_view token = detail.substr(11);
            unexpected_length_ = token_length(token);
            if (starts_with(token, "end of input")) {
                if (in_object) return "EOF while parsing an object";
                if (context == "array") return "EOF while parsing a list";
                return "EOF while parsing a value";
            }
            if ((starts_with(token, "'}'") || starts_with(token, "']'")) && after_comma(position)) {
                return "trailing comma";
            }
            return expected_in(context);
        }

        // The lexer refused the token.
        const bool string_fault = starts_with(detail, "invalid string");
        if (position > text_.size()) {
            return string_fault ? "EOF while parsing a string" : "EOF while parsing a value";
        }
        if (string_fault && (context == "value" || context == "object key")) {
            if (detail.find("ill-formed UTF-8") != std::string_view::npos) {
                return "invalid UTF-8 in string";
            }
            if (detail.find("control character") != std::string_view::npos) {
                return "control character (\\u0000-\\u001F) found while parsing a string";
            }
            if (detail.find("surrogate") != std::string_view::npos) {
                return "lone surrogate in hex escape";
            }
            return "invalid escape";
        }
        if (context == "value" && starts_with(detail, "invalid number")) return "invalid number";
        return expected_in(context);
    }

    // nlohmann's text for the token does not carry its length, and its
    // record of the last token spans more than one token for literals and
    // punctuation; strings and numbers are recorded exactly.
    static std::size_t token_length(std::string_view name) {
        if (starts_with(name, "true literal") || starts_with(name, "null literal")) return 4;
        if (starts_with(name, "false literal")) return 5;
        if (starts_with(name, "string literal") || starts_with(name, "number literal")) return 0;
        return 1;
    }

    static std::string expected_in(std::string_view context) {
        if (context == "object key") return "key must be a string";
        if (context == "object separator") return "expected `:`";
        if (context == "object") return "expected `,` or `}`";
        if (context == "array") return "expected `,` or `]`";
        return "expected value";
    }

    // Whether the closing bracket that ends at `position` follows a comma.
    bool after_comma(std::size_t position) const {
        if (position < 2 || position > text_.size()) return false;
        std::size_t i = position - 1;  // the bracket
        while (i > 0 && is_json_space(text_[i - 1])) --i;
        return i > 0 && text_[i - 1] == ',';
    }

    std::string position_text(std::size_t offset) const {
        offset = std::min(offset, text_.size());
        const std::string_view before = text_.substr(0, offset);
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const auto last_break = before.rfind('\n');
        const std::size_t column =
            last_break == std::string_view::npos ? offset : offset - last_break - 1;
        return "line " + std::to_string(line) + " column " + std::to_string(column);
    }

    std::string_view text_;
    const Progress& progress_;
    const FieldSpec& root_;
    void* target_;
    std::vector<Frame> stack_;
    std::size_t skip_depth_ = 0;
    bool root_done_ = false;
    std::size_t root_end_ = 0;
    std::string message_;
    // Length of the misplaced token the parser complains about: 1 when the
    // fault is the lexer's, 0 when only the token's own text tells.
    std::size_t unexpected_length_ = 1;
};

}  // namespace

std::expected<void, std::string> parse(std::string_view text, const FieldSpec& root, void* target) {
    Progress progress;
    progress.pos = text.data();
    Handler handler(text, progress, root, target);

    // nlohmann skips a leading byte-order mark; a JSON text has none.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
        handler.fail("expected value", 1);
        return std::unexpected(handler.message());
    }

    try {
        const CountingIterator first(text.data(), &progress);
        const CountingIterator last(text.data() + text.size(), &progress);
        const bool ok = json::sax_parse(first, last, &handler, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (ok && !handler.failed()) return {};
        if (!handler.failed()) handler.fail("syntax error", handler.consumed());
    } catch (const std::bad_alloc&) {
        handler.fail("out of memory", handler.consumed());
    } catch (const std::exception&) {
        handler.fail("unreadable JSON", handler.consumed());
    }
    return std::unexpected(handler.message());
}

}  // namespace kestrune::strict_json
