/*
 * Compares request headers with the values the bridge's own page would send, and builds the policy
 * that page is served under. The Host and Origin checks match the whole header text against
 * strings built from the caller's port, so another spelling of the same address is refused. For a
 * WebSocket offer, offered_subprotocols flattens the header fields into one list, which
 * subprotocols_authorized then searches. The functions share no state.
 */
#include "shell/bridge_security.h"

#include "shell/wire.h"
#include "util/crypto.h"
#include "util/text.h"

namespace lumavant::shell {

namespace {

// "{prefix}{port}", built by appending (g++ 12 warns falsely on operator+ chains here).
std::string with_port(std::string_view prefix, std::uint16_t port) {
    std::string text(prefix);
    text.append(std::to_string(port));
    return text;
}

}  // namespace

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
    if (!host) return false;
    return *host == with_port("127.0.0.1:", port) || *host == with_port("localhost:", port);
}

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
    // Browsers leave Origin out of plain same-origin loads, so refusing its absence would block
    // the page itself.
    if (!origin) return true;
    return *origin == with_port("http://127.0.0.1:", port) || *origin == with_port("http://localhost:", port);
}

std::vector<std::string> offered_subprotocols(const std::vector<std::string_view>& header_values) {
    std::vector<std::string> offered;
    for (std::string_view value : header_values) {
        while (true) {
            std::size_t comma = value.find(',');
            // Without a comma, substr takes the rest, so the last item needs no code of its own;
            // "a, ,b" yields "a" and "b".
            std::string_view item = util::trim(value.substr(0, comma), util::kBlanks);
            if (!item.empty()) offered.emplace_back(item);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return offered;
}

bool subprotocols_authorized(const std::vector<std::string>& offered, std::string_view token_hex) {
    bool protocol = false;
    bool token = false;
    for (const std::string& item : offered) {
        if (item == kIpcSubprotocol) protocol = true;
        if (item.rfind(kAuthSubprotocolPrefix, 0) == 0) {
            std::string_view candidate = std::string_view(item).substr(kAuthSubprotocolPrefix.size());
            // Every offered token is compared, so the time taken does not tell which one was close.
            if (util::constant_time_equal(candidate, token_hex) && !token_hex.empty()) token = true;
        }
    }
    // The two entries may come in either order, among others.
    return protocol && token;
}

std::string content_security_policy(std::uint16_t port, const std::vector<std::string>& script_hashes) {
    std::string policy = "default-src 'self'; script-src 'self'";
    for (const std::string& hash : script_hashes) {
        // The script-src directive is still open here; the hashes must be added before the next
        // ';' ends it.
        policy.push_back(' ');
        policy.append(hash);
    }
    policy.append("; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
                  "media-src 'self' blob:; worker-src 'self' blob:; connect-src 'self' ");
    policy.append(with_port("ws://127.0.0.1:", port));
    policy.push_back(' ');
    policy.append(with_port("ws://localhost:", port));
    policy.append("; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    return policy;
}

}  // namespace lumavant::shell
