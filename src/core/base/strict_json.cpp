// nlohmann's SAX events carry no positions, so the input is fed through an
// iterator that publishes how far the lexer has read. When an event fires the
// lexer has consumed exactly the token behind it, except after a number, where
// it has read one character ahead (unless it met the end of the input).
// Syntax faults come with nlohmann's byte position only: which fault it is
// follows from where the parser stood (tracked from the events) and from the
// bytes of the token it stopped at.

#include "strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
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

// Where the parser stands between two tokens.
enum class Expect : std::uint8_t {
    Value,         // a value: the root, an element after `[`, a member's after `:`
    FirstKey,      // after `{`
    Colon,         // after a key
    AfterMember,   // after a member's value
    AfterElement,  // after an element
    Nothing,       // after the root value
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Which rule of a JSON string the byte at `fault` breaks, the string starting
// with the quote at `start` and every byte before `fault` having been
// accepted. Walks the string one unit (character, escape, UTF-8 sequence) at
// a time up to the unit that holds the faulty byte.
FaultKind string_fault(std::string_view text, std::size_t start, std::size_t fault) {
    std::size_t i = start + 1;
    while (i <= fault) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c == '\\') {
            length = 2;
            if (fault > i + 1 && text[i + 1] == 'u') {
                length = 6;
                // A high surrogate takes a second \u escape with it. Its
                // digits are looked at only once they were all read: the
                // text may end right after the first of them.
                if (fault > i + 5) {
                    const char a = text[i + 2];
                    const char b = text[i + 3];
                    if ((a == 'd' || a == 'D') &&
                        std::string_view("89abAB").find(b) != std::string_view::npos) {
                        length = 12;
                    }
                }
            }
        } else if (c >= 0xC2 && c <= 0xF4) {
            length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        }
        if (fault < i + length) {
            if (c == '\\') {
                // In a \u escape: a bad hex digit, or a surrogate that is not
                // half of a pair (checked once its digits are read).
                const std::size_t k = fault - i;
                const bool surrogate = length > 2 && (k == 6 || k == 7 || is_hex(text[fault]));
                return surrogate ? FaultKind::LoneSurrogate : FaultKind::InvalidEscape;
            }
            if (c >= 0x80) return FaultKind::InvalidUtf8;
            if (c < 0x20) return FaultKind::ControlCharacter;
            return FaultKind::InvalidEscape;
        }
        i += length;
    }
    return FaultKind::InvalidEscape;
}

class Handler {
public:
    Handler(std::string_view text, const Progress& progress, const FieldSpec& root, void* target)
        : text_(text), progress_(progress), root_(root), target_(target) {}

    bool null() {
        value_read(consumed());
        if (skip_depth_ > 0) return true;
        const Slot s = next_slot();
        if (s.skip) return true;
        if (!s.element && s.field->nullable) return true;
        return type_error(s, "null", consumed());
    }

    bool boolean(bool v) {
        value_read(consumed());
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
        value_read(consumed());
        if (skip_depth_ > 0) return true;
        const Slot s = next_slot();
        if (s.skip) return true;
        const bool wanted =
            s.element ? s.field->shape == Shape::StringList : s.field->shape == Shape::String;
        if (!wanted) return type_error(s, "string " + debug_quoted(v), consumed());
        s.field->put(s.owner, std::move(v));
        return true;
    }

    bool binary(json::binary_t&) { return true; }  // never produced by the JSON lexer

    bool start_object(std::size_t) {
        opened(false);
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
        expect_ = Expect::Colon;
        last_end_ = consumed();
        if (skip_depth_ > 0) return true;
        Frame& top = stack_.back();
        const auto fields = top.field->nested->fields;
        top.pending = -1;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldSpec& f = fields[i];
            if (k != f.key && (f.alias.empty() || k != f.alias)) continue;
            const std::uint32_t bit = std::uint32_t{1} << i;
            if (top.seen & bit) {
                return fail(FaultKind::DuplicateKey, consumed(), std::string(f.key));
            }
            top.seen |= bit;
            top.pending = static_cast<int>(i);
            break;
        }
        return true;
    }

    bool end_object() {
        closed();
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame& top = stack_.back();
        const auto fields = top.field->nested->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !(top.seen & (std::uint32_t{1} << i))) {
                return fail(FaultKind::MissingKey, consumed(), std::string(fields[i].key));
            }
        }
        stack_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        opened(true);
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
        closed();
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    // `position` is how many bytes the lexer had read: one past the faulty
    // byte when the lexer refused a token, one past the token when the parser
    // refused a well-formed one, and one past the end when the input ended.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) {
        if (expect_ == Expect::Nothing) {
            // Report the first character after the value.
            return fail(FaultKind::TrailingCharacters, skip_space(last_end_) + 1);
        }
        if (ex.id == 406) return fail(FaultKind::NumberOutOfRange, position);

        // Find the token the parser stopped at: the next one after the last
        // event, or the one after a separator the parser took in between.
        // `wanted` is what the parser reports when that token does not fit.
        std::size_t start = skip_space(last_end_);
        const auto took = [&](char separator) {
            if (start >= text_.size() || text_[start] != separator) return false;
            start = skip_space(start + 1);
            return true;
        };
        using enum FaultKind;
        FaultKind wanted = ExpectedValue;
        if (expect_ == Expect::FirstKey) wanted = ExpectedKey;
        if (expect_ == Expect::Colon && !took(':')) wanted = ExpectedColon;
        if (expect_ == Expect::AfterMember) wanted = took(',') ? ExpectedKey : ExpectedCommaOrBrace;
        if (expect_ == Expect::AfterElement && !took(',')) wanted = ExpectedCommaOrBracket;
        const bool value_or_key = wanted == ExpectedValue || wanted == ExpectedKey;

        if (start >= text_.size()) {
            const FaultKind kind = wanted == ExpectedValue            ? EndInValue
                                   : wanted == ExpectedCommaOrBracket ? EndInList
                                                                      : EndInObject;
            return fail(kind, start + 1);
        }
        const char c = text_[start];
        if (std::string_view("{}[]:,").find(c) != std::string_view::npos ||
            whole_token(start, position)) {
            // A well-formed token in the wrong place, reported at its first
            // character.
            if ((c == '}' || c == ']') && follows_comma(start))
                return fail(TrailingComma, start + 1);
            return fail(wanted, start + 1);
        }
        // The lexer refused the token, at its last byte read.
        if (position > text_.size()) return fail(c == '"' ? EndInString : EndInValue, position);
        if (c == '"' && value_or_key)
            return fail(string_fault(text_, start, position - 1), position);
        if (wanted == ExpectedValue && (c == '-' || is_digit(c)))
            return fail(InvalidNumber, position);
        return fail(wanted, position);
    }

    const std::optional<Fault>& fault() const { return fault_; }

    bool fail(FaultKind kind, std::size_t offset, std::string subject = {},
              std::string expected = {}) {
        if (fault_) return false;
        offset = std::min(offset, text_.size());
        const std::string_view before = text_.substr(0, offset);
        const auto last_break = before.rfind('\n');
        fault_ = Fault{
            kind,
            1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
            last_break == std::string_view::npos ? offset : offset - last_break - 1,
            std::move(subject),
            std::move(expected),
        };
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
        // The lexer read one byte past the number unless the input ended.
        const std::size_t end = progress_.hit_end ? consumed() : consumed() - 1;
        value_read(end);
        if (skip_depth_ > 0) return true;
        const Slot s = next_slot();
        if (s.skip) return true;
        return type_error(s, found, end);
    }

    // The parser's position, kept for reporting its faults.
    void opened(bool list) {
        containers_.push_back(list);
        expect_ = list ? Expect::Value : Expect::FirstKey;
        last_end_ = consumed();
    }
    void closed() {
        containers_.pop_back();
        value_read(consumed());
    }
    void value_read(std::size_t end) {
        last_end_ = end;
        if (containers_.empty()) {
            expect_ = Expect::Nothing;
        } else {
            expect_ = containers_.back() ? Expect::AfterElement : Expect::AfterMember;
        }
    }

    std::size_t skip_space(std::size_t i) const {
        while (i < text_.size() && is_json_space(text_[i])) ++i;
        return i;
    }

    // Whether the bytes the lexer read from `start` form one whole token. A
    // number the lexer refused ends in the byte that is not a digit; one it
    // took may still be out of range, which `accept` would refuse.
    bool whole_token(std::size_t start, std::size_t position) const {
        if (position > text_.size() || position <= start) return false;
        if (is_digit(text_[start]) || text_[start] == '-') return is_digit(text_[position - 1]);
        return json::accept(text_.substr(start, position - start));
    }

    bool follows_comma(std::size_t i) const {
        while (i > 0 && is_json_space(text_[i - 1])) --i;
        return i > 0 && text_[i - 1] == ',';
    }

    bool type_error(const Slot& s, std::string found, std::size_t offset) {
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
        return fail(FaultKind::WrongType, offset, std::move(found), std::move(expected));
    }

    std::string_view text_;
    const Progress& progress_;
    const FieldSpec& root_;
    void* target_;
    std::vector<Frame> stack_;
    std::size_t skip_depth_ = 0;
    std::vector<bool> containers_;  // every open object (false) and list (true)
    Expect expect_ = Expect::Value;
    std::size_t last_end_ = 0;  // where the last token the parser took ends
    std::optional<Fault> fault_;
};

// Indexed by FaultKind.
constexpr std::string_view kDescriptions[] = {
    "duplicate field",
    "missing field",
    "invalid type",
    "trailing characters",
    "EOF while parsing an object",
    "EOF while parsing a list",
    "EOF while parsing a value",
    "EOF while parsing a string",
    "trailing comma",
    "expected value",
    "key must be a string",
    "expected `:`",
    "expected `,` or `}`",
    "expected `,` or `]`",
    "invalid number",
    "number out of range",
    "invalid UTF-8 in string",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "lone surrogate in hex escape",
    "invalid escape",
    "out of memory",
    "unreadable JSON",
    "syntax error",
};
static_assert(std::size(kDescriptions) == static_cast<std::size_t>(FaultKind::SyntaxError) + 1);

}  // namespace

std::string Fault::message() const {
    std::string out(kDescriptions[static_cast<std::size_t>(kind)]);
    if (kind == FaultKind::DuplicateKey || kind == FaultKind::MissingKey) {
        out += " `" + subject + "`";
    } else if (kind == FaultKind::WrongType) {
        out += ": " + subject + ", expected " + expected;
    }
    return out + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error to_error(const Fault& fault) {
    return Error::json(fault.message());
}

std::expected<void, Fault> parse(std::string_view text, const FieldSpec& root, void* target) {
    // Most texts are plain and well formed; the quick reader takes those.
    // Running out of memory while it stores ends the parse: the target then
    // holds part of the text and must not be filled a second time.
    try {
        if (detail::read_plain(text, root, target)) return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(Fault{FaultKind::OutOfMemory, 1, 0, {}, {}});
    } catch (const std::exception&) {
        return std::unexpected(Fault{FaultKind::Unreadable, 1, 0, {}, {}});
    }
    return detail::read_events(text, root, target);
}

std::expected<void, Fault> detail::read_events(std::string_view text, const FieldSpec& root,
                                               void* target) {
    Progress progress;
    progress.pos = text.data();
    Handler handler(text, progress, root, target);

    // nlohmann skips a leading byte-order mark; a JSON text has none.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
        handler.fail(FaultKind::ExpectedValue, 1);
        return std::unexpected(*handler.fault());
    }

    try {
        const CountingIterator first(text.data(), &progress);
        const CountingIterator last(text.data() + text.size(), &progress);
        const bool ok = json::sax_parse(first, last, &handler, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (ok && !handler.fault()) return {};
        handler.fail(FaultKind::SyntaxError, handler.consumed());
    } catch (const std::bad_alloc&) {
        handler.fail(FaultKind::OutOfMemory, handler.consumed());
    } catch (const std::exception&) {
        handler.fail(FaultKind::Unreadable, handler.consumed());
    }
    return std::unexpected(*handler.fault());
}

}  // namespace kestrune::strict_json
