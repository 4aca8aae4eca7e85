#pragma once
// The two layers in front of every REST API route (the Live Control page stays outside them).
//
// require_rest_same_site, the outer one, keeps other web pages and other machines away from a
// server that has no token: it answers 403 when
//   - no token is set and the peer is not on the loopback network;
//   - no token is set and Host is neither an IP literal nor "localhost" (a rebound DNS name);
//   - Origin is present and is not "http://{Host}";
//   - Sec-Fetch-Site is present and is neither "same-origin" nor "none".
// curl, button panels and the Live Control page send none of these or matching ones.
//
// require_rest_bearer_auth then checks "Authorization: Bearer <token>" against the stored salted
// hash, read from the settings on every request: 401 "Invalid or missing bearer token". The header
// must begin with exactly "Bearer " (nothing trimmed); a value with a byte outside 0x20..0x7E
// (tab allowed) counts as no token. The refusal of a token that does not match is held back
// more and more per peer address after the first few (http::GuessThrottle, one per middleware);
// a matching token is served at once (and makes its address one whose typos are held by its own
// count alone, not by the share of all addresses). Nothing here is logged.
#include <string>
#include <string_view>

#include "state/control_settings.h"
#include "http/message.h"
#include "http/router.h"

namespace lumavant::control {

inline constexpr const char* kInvalidBearer = "Invalid or missing bearer token";

// The token of a request's first Authorization header, or "" (see above).
std::string bearer_token(const http::Headers& headers);

http::Middleware require_rest_bearer_auth(state::ControlConfigHandle settings);
http::Middleware require_rest_same_site(state::ControlConfigHandle settings);

// Whether an IP text is on the loopback network (127.0.0.0/8, ::1, ::ffff:127.x.y.z).
bool is_loopback_address(std::string_view address);
// Whether a Host value (with or without a port) names an IP literal or "localhost".
bool is_ip_or_localhost_host(std::string_view host);

}  // namespace lumavant::control
