// Strict, schema-driven JSON reading on top of nlohmann's SAX parser.
//
// A schema is a tree of record specs; each field says what JSON shape it
// takes and how to store a value into the record being filled. The reader
// keeps an explicit stack of the records and lists it is inside (never deeper
// than the schema), skips the values of unknown keys by counting depth without
// storing them, and refuses duplicate keys, missing required keys, values of
// the wrong type and anything after the one JSON value.
//
// A failure is a Fault: what went wrong and where. Its message has the form
// "<description> at line L column C"; the position is counted in the text
// given: lines from 1, columns in bytes from 1 (column 0 when the fault sits
// right after a line break or at the start of an empty text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrune::strict_json {

enum class Shape : std::uint8_t {
    String,      // a JSON string
    Record,      // a JSON object read through `nested`
    StringList,  // a JSON array of strings
    RecordList,  // a JSON array of objects read through `nested`
};

struct RecordSpec;

using PutFn = void (*)(void* record, std::string&& value);
using OpenFn = void* (*)(void* record);

struct FieldSpec {
    std::string_view key;
    // A second spelling that counts as the same key (both given = duplicate).
    std::string_view alias;
    Shape shape = Shape::String;
    // null is accepted and means the same as an absent key.
    bool nullable = false;
    bool required = false;
    // String: stores the value. StringList: appends one element.
    PutFn put = nullptr;
    // Record: creates the nested record and returns it. RecordList: appends
    // a new element and returns it. For the root record it may be null, and
    // the target itself is filled.
    OpenFn open = nullptr;
    const RecordSpec* nested = nullptr;
};

// Whether a key may be left out, and whether null stands for leaving it out.
enum class Presence : std::uint8_t { Optional, Required, Nullable };

// Spelled-out constructors, so tables of fields read as one entry per key.
constexpr FieldSpec string_field(std::string_view key, PutFn put,
                                 Presence presence = Presence::Optional,
                                 std::string_view alias = {}) {
    return FieldSpec{
        key, alias,   Shape::String, presence == Presence::Nullable, presence == Presence::Required,
        put, nullptr, nullptr};
}
constexpr FieldSpec string_list_field(std::string_view key, PutFn put) {
    return FieldSpec{key, {}, Shape::StringList, false, false, put, nullptr, nullptr};
}
constexpr FieldSpec record_field(std::string_view key, OpenFn open, const RecordSpec& nested,
                                 Presence presence = Presence::Optional) {
    return FieldSpec{key,
                     {},
                     Shape::Record,
                     presence == Presence::Nullable,
                     presence == Presence::Required,
                     nullptr,
                     open,
                     &nested};
}
constexpr FieldSpec record_list_field(std::string_view key, OpenFn open, const RecordSpec& nested) {
    return FieldSpec{key, {}, Shape::RecordList, false, false, nullptr, open, &nested};
}

struct RecordSpec {
    std::string_view name;              // as in "expected struct <name>"
    std::span<const FieldSpec> fields;  // at most 32
};

// What went wrong. A duplicate or missing key is named by the fault's
// `subject`; a wrong type has the value found as `subject` and what the field
// takes as `expected`. Then come the syntax faults, and last the reasons the
// parser may give up otherwise.
enum class FaultKind : std::uint8_t {
    DuplicateKey,
    MissingKey,
    WrongType,
    TrailingCharacters,
    EndInObject,
    EndInList,
    EndInValue,
    EndInString,
    TrailingComma,
    ExpectedValue,
    ExpectedKey,
    ExpectedColon,
    ExpectedCommaOrBrace,
    ExpectedCommaOrBracket,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUtf8,
    ControlCharacter,
    LoneSurrogate,
    InvalidEscape,
    OutOfMemory,
    Unreadable,
    SyntaxError
};

struct Fault {
    FaultKind kind = FaultKind::SyntaxError;
    std::size_t line = 1;
    std::size_t column = 0;
    std::string subject;
    std::string expected;

    std::string message() const;
};

// The Error a fault becomes: a JSON error carrying the fault's message.
// Readers whose faults the user meets as something else (an import file's
// line, a stored column) wrap the message themselves.
Error to_error(const Fault& fault);

// Parses `text` as exactly one JSON value of the shape `root` describes and
// stores it into `target` through the fields' store functions. On failure the
// target may hold part of the input; callers discard it.
std::expected<void, Fault> parse(std::string_view text, const FieldSpec& root, void* target);

// The two readers `parse` is made of, open to tests that hold them to each
// other.
namespace detail {

// Reads text made only of objects, lists, strings, null, true and false that
// keeps every rule of the schema, and returns true. Declines anything else
// (numbers, faults, very deep nesting) by returning false, having stored
// nothing into `target`.
bool read_plain(std::string_view text, const FieldSpec& root, void* target);

// Reads any text through nlohmann's event parser and reports faults with
// their positions.
std::expected<void, Fault> read_events(std::string_view text, const FieldSpec& root, void* target);

}  // namespace detail

}  // namespace kestrune::strict_json
