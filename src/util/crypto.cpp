/*
 * Hashes tokens with a random salt and checks them later, on top of one SHA-256 call that the text
 * overloads also reach. Making a hash and verifying one must feed the digest the same bytes, raw
 * salt first and then the token, or no stored hash would match again. The salt travels in front of
 * the colon, so verification needs nothing but the stored text.
 */
#include "util/crypto.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace lumavant::util {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Sha256Digest sha256(std::string_view data) {
    return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string sha256_hex(std::string_view data) { return hex_encode(std::span<const std::uint8_t>(sha256(data))); }

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        // RAND_bytes takes its count as an int, so a larger request is filled in pieces of at most
        // INT_MAX bytes. A count of 0 skips the loop and gives an empty vector.
        std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
        if (RAND_bytes(bytes.data() + done, static_cast<int>(chunk)) != 1) {
            return err("the system random source failed");
        }
        done += chunk;
    }
    return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An empty view may hold a null pointer, so two empty texts are settled before the memory
    // compare.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> make_salted_hash(std::string_view token, std::size_t salt_bytes) {
    auto salt = random_bytes(salt_bytes);
    if (!salt) return err(salt.error());
    std::vector<std::uint8_t> input = *salt;
    input.insert(input.end(), token.begin(), token.end());
    Sha256Digest digest = sha256(std::span<const std::uint8_t>(input));
    return hex_encode(std::span<const std::uint8_t>(*salt)) + ":" + hex_encode(std::span<const std::uint8_t>(digest));
}

bool is_sendable_token(std::string_view token) {
    for (char c : token) {
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
    }
    return true;
}

bool verify_salted_hash(std::string_view stored, std::string_view token) {
    std::size_t colon = stored.find(':');
    // A colon at position 0 means an empty salt, which hex_decode would accept as zero bytes.
    if (colon == std::string_view::npos || colon == 0) return false;
    auto salt = hex_decode(stored.substr(0, colon));
    auto expected = hex_decode(stored.substr(colon + 1));
    if (!salt || !expected) return false;
    std::vector<std::uint8_t> input = std::move(*salt);
    input.insert(input.end(), token.begin(), token.end());
    Sha256Digest digest = sha256(std::span<const std::uint8_t>(input));
    // The compare below reads 32 bytes from both sides, so the length is settled first: "ab:cd"
    // decodes to a one-byte digest and is refused here.
    if (expected->size() != digest.size()) return false;
    return CRYPTO_memcmp(digest.data(), expected->data(), digest.size()) == 0;
}

}  // namespace lumavant::util
