#pragma once
// Hashing and randomness over OpenSSL libcrypto.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/hex.h"
#include "util/result.h"

namespace lumavant::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
// Lower-case hex of the SHA-256 of `data` (64 characters).
std::string sha256_hex(std::string_view data);

// `count` bytes from the system's cryptographic random source.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// Equality whose running time depends only on the lengths, never on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// Salted token hashes, the only form in which access tokens are kept: the salt's hex digits, ':',
// and the hex of SHA-256 over the salt bytes followed by the token's bytes.
//
// A new hash with a fresh salt of `salt_bytes` random bytes; with the default 16 bytes it has
// 32 + 1 + 64 = 97 lower-case characters.
Result<std::string> make_salted_hash(std::string_view token, std::size_t salt_bytes = 16);
// Whether `token` hashes to `stored`. Upper- and lower-case digits are accepted; a stored text
// without ':', with an empty salt, an odd number of digits, a non-hex digit or a digest that is not
// 32 bytes matches no token. The digests are compared in constant time.
bool verify_salted_hash(std::string_view stored, std::string_view token);
// Whether a client can send `token` in an Authorization header as it is: visible ASCII only
// (0x21..0x7E), no blanks and nothing above 0x7E, which the header checks refuse. A token that fails
// here could be stored but never presented, and would lock its owner out.
bool is_sendable_token(std::string_view token);
// The longest token or password the settings take: every request presents it in a header, and the
// servers refuse headers beyond 16 KiB, so a longer one would be stored and never accepted.
inline constexpr std::size_t kMaxTokenLength = 1024;

}  // namespace lumavant::util
