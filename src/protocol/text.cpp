/*
 * Turns arbitrary bytes into well-formed UTF-8 by copying valid sequences unchanged and putting
 * one replacement character in place of each broken one.
 */
#include "protocol/text.h"

namespace lumavant::protocol {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Only a starting size: a replacement takes three bytes and may stand for a single bad one, so
    // the text can outgrow its input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte (excludes overlong forms,
        // surrogates and code points above U+10FFFF).
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // The byte cannot start a sequence: it is a stray continuation byte, 0xC0, 0xC1, or above
        // 0xF4.
        if (length == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Counts the lead byte and the bytes after it that fit. Input that ends early stops the
        // loop like a wrong byte does.
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            std::uint8_t b = bytes[i + valid];
            bool ok = valid == 1 ? (b >= low && b <= high) : is_continuation(b);
            if (!ok) break;
            ++valid;
        }
        if (valid == length) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            out.append(kReplacement);
        }
        // Skips only the bytes that fitted, so the offending byte is read again as a possible
        // start: E2 82 41 gives one replacement and then "A".
        i += valid;
    }
    return out;
}

}  // namespace lumavant::protocol
