#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace lumavant::util {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` when it has at most `max_bytes` bytes; otherwise its first bytes up to a character
// boundary followed by " [... cut, {n} bytes in all]", so the result stays near `max_bytes`.
std::string cap_text(std::string_view text, std::size_t max_bytes);

}  // namespace lumavant::util
