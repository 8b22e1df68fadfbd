// The quick reader behind strict_json::parse. Word lists are megabytes of
// plain objects, lists and strings; reading them through the event parser
// costs about a hundred instructions a byte, most of it the lexer keeping
// positions and copies for messages that a well-formed file never needs.
//
// This reader walks the text directly and applies the same schema rules as
// the event reader. It reads only what it can be sure of: objects, lists,
// strings, null, true and false. A number, a fault of any kind, or nesting
// deeper than it keeps track of makes it decline, and the event reader reads
// the text again from the start and says what is wrong. So that a decline
// leaves nothing behind, the text is read twice: once to check it, and then,
// only if it passed, once more to store it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "strict_json.hpp"
#include "text_rules.hpp"

namespace kestrune::strict_json::detail {
namespace {

// Deeper than any schema goes; an unknown key's value nested deeper than
// this is left to the event reader.
constexpr int kMaxDepth = 64;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes that end a run of plain string bytes: controls, the quote, the
// backslash and the bytes of multi-byte UTF-8 sequences.
constexpr auto kStop = [] {
    std::array<bool, 256> stop{};
    for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return stop;
}();

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class PlainReader {
public:
    explicit PlainReader(std::string_view text)
        : text_(text), p_(text.data()), end_(text.data() + text.size()) {}

    // With Store false nothing is stored and the owners are never touched;
    // with Store true the text must already have passed with Store false.
    template <bool Store>
    bool read(const FieldSpec& root, void* target) {
        space();
        if (!value<Store>(Slot{&root, target, false}, 0)) return false;
        space();
        return p_ == end_;
    }

private:
    // What a value is for; no field means the value of an unknown key.
    struct Slot {
        const FieldSpec* field;
        void* owner;
        bool element;  // an element of the field's list
    };

    void space() {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }

    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    template <bool Store>
    bool value(const Slot& s, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '"':
                return string_value<Store>(s);
            case '{':
                return object<Store>(s, depth);
            case '[':
                return list<Store>(s, depth);
            case 'n':
                // null stands for an absent key where the field allows it.
                return literal("null") && (s.field == nullptr || (!s.element && s.field->nullable));
            case 't':
                return literal("true") && s.field == nullptr;
            case 'f':
                return literal("false") && s.field == nullptr;
            default:
                return false;  // numbers, and anything that is no value
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // A member or an element: read, and stored only when the schema knows it.
    template <bool Store>
    bool inner(const Slot& s, int depth) {
        return s.field != nullptr ? value<Store>(s, depth) : value<false>(s, depth);
    }

    template <bool Store>
    bool string_value(const Slot& s) {
        if (s.field == nullptr) return string<false>(nullptr);
        const Shape wanted = s.element ? Shape::StringList : Shape::String;
        if (s.field->shape != wanted) return false;
        if constexpr (Store) {
            std::string v;
            if (!string<true>(&v)) return false;
            s.field->put(s.owner, std::move(v));
            return true;
        } else {
            return string<false>(nullptr);
        }
    }

    template <bool Store>
    bool object(const Slot& s, int depth) {
        if (depth == kMaxDepth) return false;
        ++p_;
        const RecordSpec* spec = nullptr;
        void* record = nullptr;
        if (s.field != nullptr) {
            const Shape wanted = s.element ? Shape::RecordList : Shape::Record;
            if (s.field->shape != wanted) return false;
            spec = s.field->nested;
            if constexpr (Store)
                record = s.field->open != nullptr ? s.field->open(s.owner) : s.owner;
        }
        std::uint32_t seen = 0;
        space();
        if (!take('}')) {
            while (true) {
                space();
                if (p_ == end_ || *p_ != '"') return false;
                Slot member{nullptr, record, false};
                if (spec == nullptr) {
                    if (!string<false>(nullptr)) return false;
                } else {
                    std::string_view key;
                    if (!read_key(key)) return false;
                    const auto fields = spec->fields;
                    for (std::size_t i = 0; i < fields.size(); ++i) {
                        const FieldSpec& f = fields[i];
                        if (key != f.key && (f.alias.empty() || key != f.alias)) continue;
                        const std::uint32_t bit = std::uint32_t{1} << i;
                        if (seen & bit) return false;  // a duplicate key
                        seen |= bit;
                        member.field = &f;
                        break;
                    }
                }
                space();
                if (!take(':')) return false;
                space();
                if (!inner<Store>(member, depth + 1)) return false;
                space();
                if (take(',')) continue;
                if (take('}')) break;
                return false;
            }
        }
        if (spec != nullptr) {
            const auto fields = spec->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].required && !(seen & (std::uint32_t{1} << i))) return false;
            }
        }
        return true;
    }

    template <bool Store>
    bool list(const Slot& s, int depth) {
        if (depth == kMaxDepth) return false;
        ++p_;
        Slot element{nullptr, s.owner, true};
        if (s.field != nullptr) {
            const bool wanted = !s.element && (s.field->shape == Shape::StringList ||
                                               s.field->shape == Shape::RecordList);
            if (!wanted) return false;
            element.field = s.field;
        }
        space();
        if (take(']')) return true;
        while (true) {
            space();
            if (!inner<Store>(element, depth + 1)) return false;
            space();
            if (take(',')) continue;
            return take(']');
        }
    }

    // A key, as the text has it when it holds no escape, else decoded.
    bool read_key(std::string_view& key) {
        const char* start = p_;
        if (!string<false>(nullptr)) return false;
        key = std::string_view(start + 1, static_cast<std::size_t>(p_ - start - 2));
        if (key.find('\\') == std::string_view::npos) return true;
        const char* after = p_;
        p_ = start;
        key_.clear();
        string<true>(&key_);
        p_ = after;
        key = key_;
        return true;
    }

    // A string from its opening quote, decoded into `out` when Decode.
    template <bool Decode>
    bool string(std::string* out) {
        ++p_;
        const char* run = p_;
        while (true) {
            while (p_ != end_ && !kStop[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if constexpr (Decode) out->append(run, p_);
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t n =
                    utf8_sequence_length(text_, static_cast<std::size_t>(p_ - text_.data()));
                if (n == 0) return false;
                p_ += n;
                continue;
            }
            if constexpr (Decode) out->append(run, p_);
            if (!escape<Decode>(out)) return false;
            run = p_;
        }
    }

    template <bool Decode>
    bool escape(std::string* out) {
        ++p_;  // the backslash
        if (p_ == end_) return false;
        char plain = 0;
        switch (*p_++) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                return unicode<Decode>(out);
            default:
                return false;
        }
        if constexpr (Decode) out->push_back(plain);
        return true;
    }

    bool hex4(std::uint32_t& v) {
        if (end_ - p_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_value(p_[i]);
            if (d < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        return true;
    }

    // After `\u`: a code point, or a surrogate pair as two escapes.
    template <bool Decode>
    bool unicode(std::string* out) {
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if constexpr (Decode) append_utf8(*out, cp);
        return true;
    }

    std::string_view text_;
    const char* p_;
    const char* end_;
    std::string key_;  // a key that held escapes, decoded
};

}  // namespace

bool read_plain(std::string_view text, const FieldSpec& root, void* target) {
    if (!PlainReader(text).read<false>(root, target)) return false;
    return PlainReader(text).read<true>(root, target);
}

}  // namespace kestrune::strict_json::detail
