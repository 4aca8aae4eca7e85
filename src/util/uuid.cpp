#include "util/uuid.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include <openssl/rand.h>

#include "util/crypto.h"

namespace lumavant::util {

std::string uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without a working random source no identifier can be trusted to be unique.
        std::fputs("lumavant: the system random source failed\n", stderr);
        std::abort();
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string hex = hex_encode(std::span<const std::uint8_t>(bytes));
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20, 12);
}

}  // namespace lumavant::util
