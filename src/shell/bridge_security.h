#pragma once
// The checks every request to the IPC bridge passes. The bridge listens on the loopback interface
// only, but a web page in any browser on this machine can still reach it: the Host check stops DNS
// rebinding, the Origin check stops other pages' scripts, and the token (offered only as a WebSocket
// subprotocol, never in a URL or a cookie) proves that the client got it from this start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumavant::shell {

// "127.0.0.1:<port>" or "localhost:<port>", exactly (the port always written).
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);

// No Origin, or "http://127.0.0.1:<port>" / "http://localhost:<port>".
bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

// The offered subprotocols, from every Sec-WebSocket-Protocol field, split at commas and trimmed.
std::vector<std::string> offered_subprotocols(const std::vector<std::string_view>& header_values);

// True when the offer holds "lumavant-ipc.v1" and "auth.<token_hex>"; the token is compared in
// constant time.
bool subprotocols_authorized(const std::vector<std::string>& offered, std::string_view token_hex);

// The page's Content-Security-Policy: everything from the page's own origin, the bridge's
// WebSocket, the given inline-script hashes ("'sha256-…'"), nothing framed, no plugins.
std::string content_security_policy(std::uint16_t port, const std::vector<std::string>& script_hashes);

}  // namespace lumavant::shell
