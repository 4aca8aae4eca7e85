/*
 * Decides from the headers alone whether a request may reach the MCP server. Each factory returns
 * a layer that either hands the request to `next` or answers it itself, so a refusal ends the
 * chain and nothing behind it runs. The host and bearer layers keep state across requests, a log
 * throttle and a count of wrong guesses, in shared pointers captured by their lambdas, so copies
 * of a layer still count together. The string checks are separate functions without state.
 */
#include "mcp/guards.h"

#include <array>
#include <charconv>
#include <memory>

#include "http/guess_throttle.h"
#include "logging/log.h"
#include "logging/throttle.h"
#include "util/crypto.h"
#include "util/text.h"

namespace lumavant::mcp {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::mcp";
constexpr std::array<std::string_view, 4> kAllowedHosts = {"localhost", "127.0.0.1", "::1", "[::1]"};
constexpr std::array<std::string_view, 3> kAllowedOriginHosts = {"localhost", "127.0.0.1", "[::1]"};

// Compared as an unsigned byte, so that a byte above 0x7F reads the same whether or not char is
// signed. Empty text passes.
bool is_visible_ascii_or_tab(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// At most five digits means at most 99999, which cannot overflow `value`; the range check then
// rejects 70000. Comparing `end` with the end of the text rejects a port such as "80a", of which
// from_chars reads only the start.
bool is_port(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value <= 65535;
}

}  // namespace

http::Response guard_answer(int status, std::string_view body) {
    http::Response response;
    response.status = status;
    response.body = std::string(body);
    return response;
}

std::string host_header_value(const http::Headers& headers) {
    std::optional<std::string_view> value = headers.get("Host");
    if (!value || !is_visible_ascii_or_tab(*value)) return {};
    return std::string(*value);
}

bool is_allowed_host(std::string_view host) {
    // "localhost:8080" is compared as "localhost"; a value without a colon is compared whole.
    std::size_t colon = host.rfind(':');
    std::string_view name = colon == std::string_view::npos ? host : host.substr(0, colon);
    for (std::string_view allowed : kAllowedHosts) {
        if (name == allowed) return true;
    }
    return false;
}

bool is_allowed_origin(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("http://")) {
        rest = origin.substr(7);
    } else if (origin.starts_with("https://")) {
        rest = origin.substr(8);
    } else {
        return false;
    }
    for (std::string_view host : kAllowedOriginHosts) {
        if (!rest.starts_with(host)) continue;
        // What follows the name must be nothing or a port. "localhost:5173" leaves ":5173" and
        // passes, while "localhostess" starts with an allowed name but leaves "ess" and is
        // refused.
        std::string_view tail = rest.substr(host.size());
        if (tail.empty()) return true;
        if (tail.front() == ':' && is_port(tail.substr(1))) return true;
    }
    return false;
}

std::optional<std::string> bearer_token(const http::Headers& headers) {
    std::optional<std::string_view> value = headers.get("Authorization");
    // Seven is the length of "Bearer " with its space, the part cut off below.
    if (!value || !is_visible_ascii_or_tab(*value) || value->size() < 7) return std::nullopt;
    if (!value->starts_with("Bearer ") && !value->starts_with("bearer ")) return std::nullopt;
    return std::string(util::trim(value->substr(7), util::kBlanks));
}

bool verify_bearer_token(std::string_view password_hash, std::string_view token) {
    return util::verify_salted_hash(password_hash, token);
}

http::Middleware check_host_header() {
    // Refusals are logged at most once a second, so that a flood of them cannot push everything
    // else out of app.log.
    auto throttle = std::make_shared<logging::Throttle>(std::chrono::seconds(1));
    return [throttle](http::Request& request, const http::Handler& next) {
        std::string host = host_header_value(request.headers);
        if (is_allowed_host(host)) return next(request);
        if (throttle->admit("host"))
            LV_LOG_WARN(kLogTarget, "MCP rejected request with disallowed Host header: '{}'", host);
        return guard_answer(403, kInvalidHost);
    };
}

http::Middleware check_origin_header() {
    return [](http::Request& request, const http::Handler& next) {
        std::optional<std::string_view> origin = request.headers.get("Origin");
        // A request without an Origin passes, since clients other than browsers usually send none.
        if (origin && !is_allowed_origin(*origin)) return guard_answer(403, kInvalidOrigin);
        return next(request);
    };
}

http::Middleware require_bearer_auth(state::McpConfigHandle settings) {
    auto guesses = std::make_shared<http::GuessThrottle>();
    return [settings = std::move(settings), guesses](http::Request& request, const http::Handler& next) {
        std::string stored = settings->password_hash();
        if (stored.empty()) return next(request);
        std::optional<std::string> token = bearer_token(request.headers);
        // A missing token is answered before the guess count is touched, so only wrong tokens add
        // to an address's delay.
        if (!token || token->empty()) {
            http::Response refusal = guard_answer(401, kMissingBearer);
            refusal.headers.set("WWW-Authenticate", std::string(kBearerChallenge));
            return refusal;
        }
        if (verify_bearer_token(stored, *token)) {
            guesses->note_right_secret(request.remote_address);
            return next(request);
        }
        http::Response refusal = guard_answer(401, kInvalidBearer);
        // The delay is handed on in the response; this layer does not wait itself.
        refusal.hold_back = guesses->hold_for_wrong_guess(request.remote_address);
        return refusal;
    };
}

}  // namespace lumavant::mcp
