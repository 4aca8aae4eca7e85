#pragma once
// ASCII text rules that several layers share. They work on bytes: a byte of 0x80 or above is never
// white space, a letter or a hex digit, so UTF-8 text passes through unchanged, whatever the locale
// (std::isspace and std::tolower follow the process's locale, which the window's toolkit sets).
#include <string>
#include <string_view>

namespace lumavant::util {

// C's white space in the "C" locale: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";
// Space and tab only: the blanks allowed around an HTTP field value and the items of its lists.
inline constexpr std::string_view kBlanks = " \t";

// `text` without the leading and trailing bytes that are in `strip`.
std::string_view trim(std::string_view text, std::string_view strip);

// 'A'..'Z' as 'a'..'z', every other byte as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// Equal once both are lowered with ascii_lower.
bool ascii_iequals(std::string_view a, std::string_view b);

// 0..15 for '0'..'9', 'a'..'f' and 'A'..'F'; -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace lumavant::util
