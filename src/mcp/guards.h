#pragma once
// The layers in front of every request of the MCP server, whatever its path, outermost first:
//
//   check_host_header     Host must name this machine: its value cut before the last ':' is one of
//                         "localhost", "127.0.0.1", "::1", "[::1]" (byte for byte), else 403
//                         "Forbidden: invalid Host header" and one Warn line (at most one a second).
//   check_origin_header   an Origin, when present, must be http(s)://localhost, 127.0.0.1 or [::1]
//                         with any port, else 403 "Forbidden: invalid Origin header": a web page
//                         cannot drive the tools, even by rebinding a DNS name to 127.0.0.1.
//   require_bearer_auth   while a password is set, "Authorization: Bearer <password>" ("Bearer " or
//                         "bearer ", the token trimmed), else 401 "Missing or empty Bearer token"
//                         (with WWW-Authenticate) or 401 "Invalid Bearer token". The hash is read
//                         from the settings on every request, so a new password applies at once.
//                         "Invalid Bearer token" is held back more and more per peer address
//                         after the first few (http::GuessThrottle); a right password passes at once
//                         (and its address's typos are then held by its own count alone).
//
// Their answers carry a status, a plain text body and no Content-Type. No CORS header is ever sent.
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/router.h"
#include "state/mcp_settings.h"

namespace lumavant::mcp {

inline constexpr std::string_view kInvalidHost = "Forbidden: invalid Host header";
inline constexpr std::string_view kInvalidOrigin = "Forbidden: invalid Origin header";
inline constexpr std::string_view kMissingBearer = "Missing or empty Bearer token";
inline constexpr std::string_view kInvalidBearer = "Invalid Bearer token";
inline constexpr std::string_view kBearerChallenge = "Bearer realm=\"Lumavant MCP\"";

// The first Host value as the check reads it: "" when missing or when it holds a byte other than
// a tab or visible ASCII.
std::string host_header_value(const http::Headers& headers);
// Whether a Host value passes (see above).
bool is_allowed_host(std::string_view host);
// Whether an Origin value names this machine over http or https.
bool is_allowed_origin(std::string_view origin);
// The token of the first Authorization header, or none when it is unusable (see above). The token
// may be empty.
std::optional<std::string> bearer_token(const http::Headers& headers);
// Whether `token` matches the stored salted hash; a malformed hash matches nothing.
bool verify_bearer_token(std::string_view password_hash, std::string_view token);

http::Middleware check_host_header();
http::Middleware check_origin_header();
http::Middleware require_bearer_auth(state::McpConfigHandle settings);

// A guard's answer: status and plain text, nothing else.
http::Response guard_answer(int status, std::string_view body);

}  // namespace lumavant::mcp
