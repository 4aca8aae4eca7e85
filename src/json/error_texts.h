#pragma once
// The texts of the reader's errors, for the text scanner (reader.cpp) and the tree cursor
// (tree_cursor.cpp) alike: the fixed texts of malformed input, the forms of the composed ones, and the
// " at line {L} column {C}" that ends them. Callers outside the reader get these texts through the
// Reader's error calls (reader.h), never from here.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace lumavant::json {

// Fixed texts of malformed input.
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidUnicode = "invalid unicode code point";
inline constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingCharacters = "trailing characters";
inline constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
inline constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Composed texts, without their position.
std::string missing_field_text(std::string_view key);                   // missing field `{key}`
std::string duplicate_field_text(std::string_view key);                 // duplicate field `{key}`
std::string invalid_length_text(std::size_t n, std::string_view what);  // invalid length {n}, expected {what}
// unknown variant `{name}`, expected {names}
std::string unknown_variant_text(std::string_view name, const VariantNames& names);
std::string invalid_type_text(std::string_view found, std::string_view what);   // invalid type: {found}, expected {what}
std::string invalid_value_text(std::string_view found, std::string_view what);  // invalid value: {found}, expected {what}
// The {what} of an array form with elements left over: "1 element in sequence", "{m} elements in sequence".
std::string elements_in_sequence(std::size_t m);

// What an invalid-type or invalid-value error says it found.
inline constexpr const char* kFoundNull = "null";
inline constexpr const char* kFoundSequence = "sequence";
inline constexpr const char* kFoundMap = "map";
std::string bool_found(bool b);             // boolean `true`
std::string number_found(const Number& n);  // integer `7`, floating point `1.5`
// `string "..."`: the string in double quotes, with \0 \t \r \n \\ \" escaped and the other control
// characters (C0, DEL, C1) as \u{..}; bytes that are not UTF-8 are shown as they stand.
std::string string_found(std::string_view s);

// Where an error says it is. `text_position` counts lines from 1 and gives as column the number of
// bytes of the line before `index`; `with_position` appends " at line {L} column {C}", or nothing
// for a Position without a line (a tree read from a Value).
// `from` is a byte of the text whose line is already known; bytes before it are not looked at.
Position text_position(std::string_view text, std::size_t index, LineMark from = {});
// The mark of byte `offset` (at or after from.offset), counting lines from `from`.
LineMark advance_line_mark(std::string_view text, LineMark from, std::size_t offset);
std::string with_position(std::string_view message, Position p);

}  // namespace lumavant::json
