/*
 * Tests the checks that stand before the MCP routes, first as single functions and then together
 * in a router. A request passes the Host check, then the Origin check, then the Bearer check, and
 * the first to refuse it decides the status and body. In the router tests a 404 therefore means
 * that the request got through the guards and found no route. The router shares its settings with
 * the test, so a password changed there applies to the next request. Delays and log limits depend
 * on earlier requests, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "logging/capture.h"
#include "mcp/guards.h"
#include "mcp/server.h"
#include "util/crypto.h"

namespace lumavant::mcp {
namespace {

using logging::Level;

// Everything from the last colon on is cut off as the port, without checking that it is one.
// `::1:9847` therefore gives `::1` and passes, while a bare `::1` leaves `:` and fails. An IPv6
// name needs its port for the same reason. The rest must match exactly, so capitals, a trailing
// dot or a space refuse it.
TEST(McpHostCheck, TakesTheNameBeforeTheLastColonAndComparesItExactly) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost:9847", true}, {"127.0.0.1:9847", true}, {"localhost", true}, {"127.0.0.1", true},
        {"[::1]:9847", true},     {"::1:9847", true},       {"::1", false},     // "::1" cut to ":"
        {"[::1]", false},         // cut to "[:"
        {"LOCALHOST:9847", false}, {"Localhost", false},     {"evil.example", false},
        {"192.168.1.20:9847", false}, {"127.0.0.2:9847", false}, {"localhost.:9847", false},
        {"", false},              {"localhost :9847", false}, {":9847", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(is_allowed_host(host), allowed) << host;

    // A tab inside the value is kept, but a control character such as 0x7f makes the whole value
    // count as empty. With two Host headers the first one is used.
    http::Headers tab;
    tab.add("Host", "local\thost");
    EXPECT_EQ(host_header_value(tab), "local\thost");
    http::Headers odd;
    odd.add("Host", "localhost\x7f");
    EXPECT_EQ(host_header_value(odd), "");
    http::Headers two;
    two.add("Host", "localhost");
    two.add("Host", "evil");
    EXPECT_EQ(host_header_value(two), "localhost");
}

// An origin is a scheme and host with an optional port, and the whole text must fit: a trailing
// slash, an empty port or 99999 refuse it. Hosts are compared whole, so `localhost.evil.example`
// gains nothing from its beginning. Here an IPv6 address needs its brackets, unlike in the Host
// check.
TEST(McpOriginCheck, AcceptsOnlyThisMachineOverHttpOrHttps) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost", true},       {"http://localhost:5173", true}, {"https://127.0.0.1:9847", true},
        {"http://[::1]:80", true},        {"http://127.0.0.1", true},      {"null", false},
        {"http://evil.example", false},   {"http://localhost.evil.example", false},
        {"http://127.0.0.1.nip.io", false}, {"http://localhost:", false},  {"http://localhost:99999", false},
        {"http://localhost:80/", false},  {"ftp://localhost", false},      {"HTTP://LOCALHOST", false},
        {"http://::1", false},            {"", false},
    };
    for (const auto& [origin, allowed] : cases) EXPECT_EQ(is_allowed_origin(origin), allowed) << origin;
}

// Three results must be told apart: a token, an empty token after `Bearer `, and none at all. Only
// `Bearer` and `bearer` followed by a space count as the scheme. Spaces and tabs are trimmed at
// both ends but kept inside, so `a b` survives, and a byte outside ASCII drops the token.
TEST(McpBearerToken, ReadsBothSchemeSpellingsAndTrimsTheToken) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Bearer pw", "pw"},          {"bearer pw", "pw"},         {"Bearer  \tpw \t ", "pw"},
        {"Bearer ", ""},              {"Bearer \t ", ""},          {"BEARER pw", std::nullopt},
        {"Bearerpw", std::nullopt},   {"Basic cHc6cHc=", std::nullopt}, {"Bearer", std::nullopt},
        {"Bearer p\xc3\xa9", std::nullopt}, {"Bearer a b", "a b"},
    };
    for (const auto& [value, token] : cases) {
        http::Headers headers;
        headers.add("Authorization", value);
        EXPECT_EQ(bearer_token(headers), token) << value;
    }
    EXPECT_EQ(bearer_token(http::Headers{}), std::nullopt);
}

TEST(McpBearerToken, VerifiesAgainstTheSaltedHashAndNothingMalformed) {
    auto hash = util::make_salted_hash("pw", state::kPasswordSaltBytes);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 81u);
    EXPECT_TRUE(verify_bearer_token(*hash, "pw"));
    // Hexadecimal digits are accepted in either case, so a hash stored in capitals still verifies;
    // the colon isn't changed by `toupper`.
    std::string upper = *hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_bearer_token(upper, "pw"));
    EXPECT_FALSE(verify_bearer_token(*hash, "pw "));
    EXPECT_FALSE(verify_bearer_token(*hash, ""));
    std::string salt = hash->substr(0, 16);
    std::string digest = hash->substr(17);
    // In order: no colon, no salt, a digest one digit short, a salt one digit short, a digest one
    // byte short, a digest one byte too long, a salt that isn't hexadecimal, and nothing at all.
    // `pw` is the right password throughout, so it is the form that must cause each refusal.
    for (const std::string& bad : {salt + digest, ":" + digest, salt + ":" + digest.substr(1),
                                   salt.substr(1) + ":" + digest, salt + ":" + digest.substr(2),
                                   salt + ":" + digest + "00", "zz" + salt.substr(2) + ":" + digest, std::string()}) {
        EXPECT_FALSE(verify_bearer_token(bad, "pw")) << bad;
    }
}

// A router together with the settings handle it reads from. `settings` is declared before `router`
// because members are initialised in that order and the router is built from the handle.
struct GuardedRouter {
    explicit GuardedRouter(std::string password = "")
        : settings(state::share_mcp_config(state::McpConfig{})),
          router(build_mcp_router(nullptr, settings)) {
        set_password(password);
    }
    // Replaces the settings as a whole instead of editing them in place. An empty password stores
    // an empty hash, which switches the Bearer check off.
    void set_password(const std::string& password) {
        state::McpConfig config = settings->copy();
        config.password_hash = password.empty() ? "" : *util::make_salted_hash(password, state::kPasswordSaltBytes);
        settings->replace(config);
    }
    http::Response get(std::string path, std::vector<std::pair<std::string, std::string>> headers) {
        http::Request request;
        request.method = "GET";
        request.target = request.path = std::move(path);
        for (auto& [name, value] : headers) request.headers.add(std::move(name), std::move(value));
        return router.handle(request);
    }
    state::McpConfigHandle settings;
    http::Router router;
};

// A guesser's refusals are held back after the first few, per address; the right password and a
// request without one are answered at once, also from the guesser's address.
TEST(McpGuards, WrongPasswordsFromOneAddressAreAnsweredMoreAndMoreSlowly) {
    GuardedRouter guarded("pw");
    struct Case {
        const char* remote;
        std::optional<std::string> authorization;
        int status;
        bool held;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 5; ++i) cases.push_back({"127.0.0.2", "Bearer guess" + std::to_string(i), 401, false});
    cases.insert(cases.end(), {
        {"127.0.0.2", "Bearer guess5", 401, true},  // the sixth wrong guess is the first held
        {"127.0.0.2", "Bearer pw", 404, false},  // passed the guards: no route at "/"
        {"127.0.0.2", std::nullopt, 401, false},
        {"127.0.0.2", "Bearer guess7", 401, true},
        {"127.0.0.1", "Bearer guess", 401, false},
    });
    for (const Case& c : cases) {
        http::Request request;
        request.method = "GET";
        request.target = request.path = "/";
        request.remote_address = c.remote;
        request.headers.add("Host", "127.0.0.1:9847");
        if (c.authorization) request.headers.add("Authorization", *c.authorization);
        http::Response answer = guarded.router.handle(request);
        SCOPED_TRACE(std::string(c.remote) + " " + c.authorization.value_or("(none)"));
        EXPECT_EQ(answer.status, c.status);
        // The delay is read from the answer rather than measured with a clock, so the test doesn't
        // depend on timing.
        EXPECT_EQ(answer.hold_back.count() > 0, c.held) << answer.hold_back.count() << " ms";
        if (c.authorization && c.status == 401) {
            EXPECT_EQ(answer.body, kInvalidBearer);
        }
    }

    // A crowd of addresses uses up the share of all addresses: a typo from an address that has
    // shown the right password is held by its own count alone (free), one from another by the share.
    auto ask = [&](const char* remote, const std::string& password) {
        http::Request request;
        request.method = "GET";
        request.target = request.path = "/";
        request.remote_address = remote;
        request.headers.add("Host", "127.0.0.1:9847");
        request.headers.add("Authorization", "Bearer " + password);
        return guarded.router.handle(request);
    };
    // This address must show the right password before the crowd arrives, since that is what later
    // exempts it from the shared limit.
    EXPECT_EQ(ask("127.0.0.3", "pw").status, 404);
    for (int i = 0; i < 120; ++i) ask(("127.1.0." + std::to_string(i + 1)).c_str(), "crowd");
    http::Response typo = ask("127.0.0.3", "pv");
    EXPECT_EQ(typo.status, 401);
    EXPECT_EQ(typo.hold_back.count(), 0);
    EXPECT_GT(ask("127.0.0.4", "pv").hold_back.count(), 0);
}

// Rows that break more than one rule show the order: a bad Host without a password gives 403, not
// 401, and a foreign Origin is refused despite the right password. Only a missing or empty token
// gets the `WWW-Authenticate` challenge; a wrong one gets a plain 401.
TEST(McpGuards, RunHostThenOriginThenBearerForEveryPath) {
    GuardedRouter guarded("pw");
    logging::ScopedCapture capture;
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string body;
        bool challenge;
    };
    const Case cases[] = {
        {{{"Host", "evil.example"}}, 403, "Forbidden: invalid Host header", false},  // 403 before 401
        {{}, 403, "Forbidden: invalid Host header", false},
        {{{"Host", "localhost:1"}, {"Origin", "http://evil.example"}, {"Authorization", "Bearer pw"}}, 403,
         "Forbidden: invalid Origin header", false},
        {{{"Host", "localhost:1"}}, 401, "Missing or empty Bearer token", true},
        {{{"Host", "localhost:1"}, {"Authorization", "Bearer \t "}}, 401, "Missing or empty Bearer token", true},
        {{{"Host", "localhost:1"}, {"Authorization", "BEARER pw"}}, 401, "Missing or empty Bearer token", true},
        {{{"Host", "localhost:1"}, {"Authorization", "Bearer p\xc3\xa9"}}, 401, "Missing or empty Bearer token", true},
        {{{"Host", "localhost:1"}, {"Authorization", "Bearer wrong"}}, 401, "Invalid Bearer token", false},
        {{{"Host", "localhost:1"}, {"Authorization", "bearer \tpw  "}}, 404, "", false},
        {{{"Host", "[::1]:1"}, {"Origin", "http://localhost:5173"}, {"Authorization", "Bearer pw"}}, 404, "", false},
    };
    for (const Case& c : cases) {
        http::Response response = guarded.get("/", c.headers);
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(response.body, c.body);
        EXPECT_FALSE(response.headers.has("Content-Type")) << c.body;
        EXPECT_FALSE(response.headers.has("Access-Control-Allow-Origin"));
        EXPECT_EQ(response.headers.get("WWW-Authenticate"),
                  c.challenge ? std::optional<std::string_view>("Bearer realm=\"Lumavant MCP\"") : std::nullopt);
    }
    EXPECT_EQ(std::string(kBearerChallenge).size(), 27u);
    auto warnings = capture.find(Level::Warn, "MCP rejected request with disallowed Host header");
    ASSERT_EQ(warnings.size(), 1u);  // the second refusal came within the same second
    EXPECT_EQ(warnings[0].message, "MCP rejected request with disallowed Host header: 'evil.example'");
    EXPECT_EQ(warnings[0].target, "lumavant_studio_lib::mcp");

    // Without a password every Authorization header is ignored; a new password applies at once.
    guarded.set_password("");
    // The handle was changed after the router was built, so this also shows that the password is
    // read anew for a request and not fixed at construction.
    EXPECT_EQ(guarded.get("/", {{"Host", "127.0.0.1"}}).status, 404);
    EXPECT_EQ(guarded.get("/", {{"Host", "127.0.0.1"}, {"Authorization", "nonsense"}}).status, 404);
    guarded.set_password("next");
    EXPECT_EQ(guarded.get("/", {{"Host", "127.0.0.1"}, {"Authorization", "Bearer pw"}}).status, 401);
    EXPECT_EQ(guarded.get("/", {{"Host", "127.0.0.1"}, {"Authorization", "Bearer next"}}).status, 404);
}

TEST(McpGuards, LogTheWholeRefusedHostAtMostOnceASecond) {
    GuardedRouter guarded;
    logging::ScopedCapture capture;
    EXPECT_EQ(guarded.get("/mcp", {{"Host", "studio.lan:9847"}}).status, 403);
    EXPECT_EQ(guarded.get("/mcp", {}).status, 403);
    EXPECT_EQ(capture.find(Level::Warn, "disallowed Host").size(), 1u);
    // Waits just over the one-second limit. The refusal of the empty Host before it leaves no
    // trace in the log, so the second warning comes from the request after the pause. No password
    // is set here, and the Host check applies all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(guarded.get("/mcp", {}).status, 403);
    auto warnings = capture.find(Level::Warn, "disallowed Host");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].message, "MCP rejected request with disallowed Host header: 'studio.lan:9847'");
    EXPECT_EQ(warnings[1].message, "MCP rejected request with disallowed Host header: ''");
}

}  // namespace
}  // namespace lumavant::mcp
