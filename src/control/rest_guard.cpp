/*
 * Decides whether a REST request may reach its handler, through two middlewares that either call
 * the next handler or return a refusal. One judges where the request comes from, by peer address
 * and headers, the other checks its token. Both read the stored hash anew for each request, so
 * setting or clearing a token works without a restart. With an empty hash the bearer layer passes
 * everything on and the same-site layer adds its address and Host checks, so the two belong
 * together.
 */
#include "control/rest_guard.h"

#include <arpa/inet.h>

#include <memory>

#include "http/guess_throttle.h"
#include "util/crypto.h"

namespace lumavant::control {

namespace {

http::Response forbidden(std::string_view reason) {
    json::Value body = json::Value::object({{"error", reason}, {"ok", false}});
    return http::json_response(403, json::to_compact(body));
}

bool is_ipv4(std::string_view text) {
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

bool is_ipv6(std::string_view text) {
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// The host of a Host value without its port: "127.0.0.1:9848" -> "127.0.0.1", "[::1]:80" -> "::1".
std::string_view host_name(std::string_view host) {
    // An IPv6 address holds colons itself, so the closing bracket marks its end. A missing
    // bracket, or anything but a port after it as in "[::1]x", gives an empty name, which the
    // caller refuses.
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return {};
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return {};
        return host.substr(1, close - 1);
    }
    // An IPv6 address without brackets is cut at its first colon: "::1" leaves an empty name.
    return host.substr(0, host.find(':'));
}

bool is_visible_ascii_or_tab(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

}  // namespace

// A missing header, another scheme, a bad byte and "Bearer " with nothing after it all give the
// same empty text.
std::string bearer_token(const http::Headers& headers) {
    std::optional<std::string_view> value = headers.get("Authorization");
    if (!value || !is_visible_ascii_or_tab(*value)) return {};
    constexpr std::string_view kPrefix = "Bearer ";
    if (value->substr(0, kPrefix.size()) != kPrefix) return {};
    return std::string(value->substr(kPrefix.size()));
}

bool is_loopback_address(std::string_view address) {
    if (address.starts_with("::ffff:")) address.remove_prefix(7);
    if (address == "::1") return true;
    // The prefix alone would also match a name such as "127.example", so the text must be a full
    // IPv4 address too.
    return is_ipv4(address) && address.starts_with("127.");
}

bool is_ip_or_localhost_host(std::string_view host) {
    std::string_view name = host_name(host);
    if (name.empty()) return false;
    if (host.front() == '[') return is_ipv6(name);
    return is_ipv4(name) || name == "localhost";
}

http::Middleware require_rest_bearer_auth(state::ControlConfigHandle settings) {
    // Created once per middleware and shared by all copies of the returned function, so the counts
    // carry over from request to request.
    auto guesses = std::make_shared<http::GuessThrottle>();
    return [settings, guesses](http::Request& request, const http::Handler& next) {
        std::string stored = settings->password_hash();
        if (stored.empty()) return next(request);
        std::string token = bearer_token(request.headers);
        if (util::verify_salted_hash(stored, token)) {
            guesses->note_right_secret(request.remote_address);
            return next(request);
        }
        http::Response refusal = http::text_response(401, kInvalidBearer);
        // No token is no guess: only a token that was tried is slowed down.
        if (!token.empty()) refusal.hold_back = guesses->hold_for_wrong_guess(request.remote_address);
        return refusal;
    };
}

http::Middleware require_rest_same_site(state::ControlConfigHandle settings) {
    return [settings](http::Request& request, const http::Handler& next) {
        // Read once, so both checks below agree even if the token changes meanwhile. A missing
        // Host counts as empty and is refused while no token is set.
        bool open = settings->password_hash().empty();
        std::string_view host = request.headers.get("Host").value_or("");
        if (open && !is_loopback_address(request.remote_address))
            return forbidden("Set a REST access token to allow other machines");
        if (open && !is_ip_or_localhost_host(host))
            return forbidden("Host not allowed without a REST access token");
        if (auto origin = request.headers.get("Origin"); origin && *origin != "http://" + std::string(host))
            return forbidden("Cross-origin requests are not allowed");
        if (auto site = request.headers.get("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none")
            return forbidden("Cross-site requests are not allowed");
        return next(request);
    };
}

}  // namespace lumavant::control
