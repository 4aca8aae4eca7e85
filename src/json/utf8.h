#pragma once
#include <cstddef>

namespace lumavant::json {

// Length of the well-formed UTF-8 sequence at p (no overlongs, no surrogates, at most U+10FFFF), 0 if
// there is none. In line: the string scanner meets it at every byte of 0x80 and above, and the error
// texts use it to show a string.
inline std::size_t utf8_length(const unsigned char* p, std::size_t avail) {
    const unsigned char c = p[0];
    auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 2) return 0;
        const unsigned char c1 = p[1];
        if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
        if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
        if (!cont(1) || !cont(2)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 2) return 0;
        const unsigned char c1 = p[1];
        if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
        if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        return 4;
    }
    return 0;
}

}  // namespace lumavant::json
