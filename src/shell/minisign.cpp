/*
 * Reads a minisign public key and checks a signature file against it, with OpenSSL doing the
 * Ed25519 and BLAKE2b work. The key parser turns base64 text into an id and a raw key, which the
 * verifier takes together with the download. The verifier first settles the layout, the algorithm
 * and the key id, then makes two Ed25519 checks: one over the data or its digest, one over the
 * signature joined to the trusted comment. Success is returned only when both pass. Nothing is
 * kept between calls.
 */
#include "shell/minisign.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "shell/wire.h"

namespace lumavant::shell {

namespace {

// The lines of a text without their line ends ("\r\n" or "\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. A final line end adds no
    // empty line: "a\r\nb\n" gives "a" and "b", and an empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// False covers a wrong length, an OpenSSL failure and a mismatch alike, so a caller cannot tell
// them apart.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message, std::string_view signature) {
    if (signature.size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the message goes in as
    // one piece. Both free calls below accept null, which covers a context that was not allocated.
    bool valid = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                 EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return valid;
}

util::Result<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
        return util::err("BLAKE2b-512 unavailable");
    return std::string(reinterpret_cast<char*>(digest), size);
}

}  // namespace

util::Error signature_refused(std::string_view why) {
    return util::err(fmt::format("update signature refused: {}", why));
}

util::Result<MinisignKey> parse_minisign_public_key(std::string_view base64_of_file) {
    auto invalid = [] { return util::err("the update key is not a minisign public key"); };
    std::optional<std::string> file = base64_decode(base64_of_file);
    if (!file) return invalid();
    std::vector<std::string_view> lines = lines_of(*file);
    if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) return invalid();
    std::optional<std::string> raw = base64_decode(lines[1]);
    // 42 bytes are 2 of tag, 8 of id and 32 of key. The tag of a key is "Ed" even when its
    // signatures use "ED".
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return invalid();
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

util::Status verify_minisign(std::string_view data, std::string_view signature_file, const MinisignKey& key) {
    std::vector<std::string_view> lines = lines_of(signature_file);
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) return signature_refused("malformed");
    std::optional<std::string> signature = base64_decode(lines[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the fixed offsets below rely
    // on this check.
    if (!signature || signature->size() != 74) return signature_refused("malformed");
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines[2].rfind(kTrusted, 0) != 0) return signature_refused("malformed");
    std::string_view trusted_comment = lines[2].substr(kTrusted.size());
    std::optional<std::string> global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return signature_refused("malformed");

    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return signature_refused("unknown algorithm");
    // The cast matters where char is signed: an id byte 0xE7 would otherwise be compared as 231
    // against -25 and never match.
    if (!std::equal(key.id.begin(), key.id.end(), signature->begin() + 2, signature->begin() + 10,
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        return signature_refused("signed with another key");
    std::string_view raw_signature = std::string_view(*signature).substr(10);
    // Declared outside the branch because data becomes a view of it and is read by the check after
    // the branch.
    std::string prehashed;
    if (algorithm == "ED") {
        auto digest = blake2b512(data);
        if (!digest) return util::err(digest.error());
        prehashed = std::move(*digest);
        data = prehashed;
    }
    if (!ed25519_verify(key.key, data, raw_signature)) return signature_refused("the signature does not match");
    // The global signature covers the 64 raw signature bytes followed by the comment text without
    // its "trusted comment: " prefix.
    std::string signed_comment = std::string(raw_signature) + std::string(trusted_comment);
    if (!ed25519_verify(key.key, signed_comment, *global)) return signature_refused("the trusted comment was changed");
    return {};
}

}  // namespace lumavant::shell
