#pragma once
// Minisign signatures, as the updater checks a download against the key the build trusts.
//
//   auto key = parse_minisign_public_key(settings.pubkey);     // the base64 of the key file
//   if (!key) ...key.error()...
//   util::Status verified = verify_minisign(download, signature_file_text, *key);
//   if (!verified) ...verified.error()...  // "update signature refused: signed with another key"
//
// The key file is two lines: "untrusted comment: ..." and the base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature file is four: "untrusted comment: ...", the base64 of
// the algorithm ("Ed" or "ED"), the key id and the 64-byte signature, "trusted comment: ...",
// and the base64 of the global signature over the signature and the trusted comment. Lines end in
// LF or CR LF.
#include <array>
#include <cstdint>
#include <string_view>

#include "util/result.h"

namespace lumavant::shell {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The key of LUMAVANT_UPDATE_PUBKEY (the base64 of the whole two-line key file).
util::Result<MinisignKey> parse_minisign_public_key(std::string_view base64_of_file);

// Checks a minisign signature file (its text) over `data`: algorithm "Ed" (the data) or "ED" (its
// BLAKE2b-512), the key id, the signature, and the global signature over the trusted comment.
util::Status verify_minisign(std::string_view data, std::string_view signature_file, const MinisignKey& key);

// The error of a refused signature: "update signature refused: {why}".
util::Error signature_refused(std::string_view why);

}  // namespace lumavant::shell
