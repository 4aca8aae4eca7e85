/*
 * Converts bytes to hex text and back, high digit first in both directions, so decoding an encoded
 * text restores its bytes.
 */
#include "util/hex.h"

#include "util/text.h"

namespace lumavant::util {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view hex) {
    // An even length keeps hex[i + 1] in range below; empty text passes and decodes to no bytes.
    if (hex.size() % 2 != 0) return err("odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit_value(hex[i]);
        int low = hex_digit_value(hex[i + 1]);
        if (high < 0 || low < 0) return err("invalid hex digit");
        // Both digits are known to be non-negative here, so the sum fits a byte: "3f" gives 3 * 16
        // + 15 = 63.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace lumavant::util
