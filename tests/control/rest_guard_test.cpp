/*
 * Sends hand-made requests through two middleware layers, the bearer token check and the same-site
 * check, and looks at whether the handler behind them was reached. Settings come in through a
 * shared config handle whose password hash decides whether a token is required; an empty hash
 * means none is. Most cases come from tables and compare the status alone. The test for slowed
 * answers sends its requests through one layer in a fixed order, because the delays depend on the
 * wrong guesses that came before.
 */
#include <gtest/gtest.h>

#include "control/rest_guard.h"
#include "util/crypto.h"

namespace lumavant::control {
namespace {

// Headers are a list of pairs and not a map, so a test can give the same name twice and decide the
// order. The sender defaults to loopback.
http::Request request_with(std::vector<std::pair<std::string, std::string>> headers,
                           std::string remote = "127.0.0.1") {
    http::Request request;
    request.method = "GET";
    request.path = "/api/status";
    request.remote_address = std::move(remote);
    for (auto& [name, value] : headers) request.headers.add(name, value);
    return request;
}

// A layer either calls `reached` and passes on its 200 or answers by itself, so the status tells
// which of the two happened.
int status_through(const http::Middleware& layer, http::Request request) {
    http::Handler reached = [](http::Request&) { return http::text_response(200, "reached"); };
    return layer(request, reached).status;
}

state::ControlConfigHandle settings_with_hash(std::string hash) {
    state::ControlConfig config;
    config.rest.password_hash = std::move(hash);
    return std::make_shared<state::SharedControlConfig>(config);
}

// Covers the exact form of the header and of the stored hash. A stored hash that is damaged
// refuses even the right token, instead of counting as no token set.
TEST(RestBearer, TokenRules) {
    auto hash = util::make_salted_hash("s3cret");
    ASSERT_TRUE(hash);
    // 32 salt digits, a colon and 64 digest digits make 97. The damaged hashes below are cut at
    // these positions.
    ASSERT_EQ(hash->size(), 97u);
    std::string upper = *hash;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::string stored;
        std::optional<std::string> header;  // Authorization; none: no header
        int status;
    };
    // With no hash stored the request passes whatever its header says. Otherwise the scheme has to
    // be "Bearer" in this letter case, followed by one blank and the exact token. In the last case
    // a "g", which is no hex digit, replaces the final digit of the salt.
    const std::vector<Case> cases = {
        {"", std::nullopt, 200},
        {"", "Basic x", 200},
        {*hash, "Bearer s3cret", 200},
        {upper, "Bearer s3cret", 200},             // upper-case digits
        {*hash, std::nullopt, 401},
        {*hash, "bearer s3cret", 401},
        {*hash, "Bearer  s3cret", 401},            // two blanks
        {*hash, "Bearer s3cret ", 401},            // trailing blank
        {*hash, "Basic s3cret", 401},
        {*hash, "Bearer s3cret\xc3\xa4", 401},     // a byte above 0x7E: no token
        {*hash, "Bearer wrong", 401},
        {*hash, "Bearer ", 401},
        {hash->substr(0, 32) + hash->substr(33), "Bearer s3cret", 401},    // no colon
        {hash->substr(0, hash->size() - 2), "Bearer s3cret", 401},        // 62-digit digest
        {":" + hash->substr(33), "Bearer s3cret", 401},                    // empty salt
        {hash->substr(0, 31) + "g" + hash->substr(32), "Bearer s3cret", 401},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.header) headers.emplace_back("Authorization", *c.header);
        auto layer = require_rest_bearer_auth(settings_with_hash(c.stored));
        EXPECT_EQ(status_through(layer, request_with(headers)), c.status)
            << c.stored << " / " << c.header.value_or("(none)");
    }
    // Only the first Authorization header counts.
    auto layer = require_rest_bearer_auth(settings_with_hash(*hash));
    // The same two headers in both orders: the right token counts when it comes first and is
    // ignored when it comes second.
    EXPECT_EQ(status_through(layer, request_with({{"Authorization", "Bearer s3cret"}, {"Authorization", "x"}})), 200);
    EXPECT_EQ(status_through(layer, request_with({{"Authorization", "x"}, {"Authorization", "Bearer s3cret"}})), 401);
    http::Request rejected = request_with({});
    http::Handler reached = [](http::Request&) { return http::text_response(200, "reached"); };
    http::Response answer = layer(rejected, reached);
    EXPECT_EQ(answer.body, "Invalid or missing bearer token");
    EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_FALSE(answer.headers.has("WWW-Authenticate"));
}

// A guesser's refusals are held back after the first few, per address; the right token and a
// request without one are answered at once, also from the guesser's address.
TEST(RestBearer, WrongTokensFromOneAddressAreAnsweredMoreAndMoreSlowly) {
    auto hash = util::make_salted_hash("s3cret");
    ASSERT_TRUE(hash);
    // One layer serves the whole test, since the counts of wrong guesses have to build up from
    // request to request.
    auto layer = require_rest_bearer_auth(settings_with_hash(*hash));
    http::Handler reached = [](http::Request&) { return http::text_response(200, "reached"); };
    struct Case {
        const char* remote;
        std::optional<std::string> header;
        int status;
        // Whether the answer asks to be delayed. The delay is read from hold_back and never waited
        // out, so the test stays quick.
        bool held;
    };
    std::vector<Case> cases;
    // Guesses 0 to 4 are refused without a delay; they use up what one address has free, so the
    // next one is held.
    for (int i = 0; i < 5; ++i) cases.push_back({"127.0.0.2", "Bearer guess" + std::to_string(i), 401, false});
    // The order matters. The right token passes at once in between, yet the guess after it is held
    // again, so a success does not clear the count. An empty token is refused but not held, and
    // the last case shows that another address starts with a count of its own.
    cases.insert(cases.end(), {
        {"127.0.0.2", "Bearer guess5", 401, true},  // the sixth wrong guess is the first held
        {"127.0.0.2", "Bearer s3cret", 200, false},
        {"127.0.0.2", std::nullopt, 401, false},  // no token: nothing guessed
        {"127.0.0.2", "Bearer ", 401, false},
        {"127.0.0.2", "Bearer guess7", 401, true},  // the right token reset nothing
        {"127.0.0.1", "Bearer guess", 401, false},
    });
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.header) headers.emplace_back("Authorization", *c.header);
        http::Request request = request_with(headers, c.remote);
        http::Response answer = layer(request, reached);
        SCOPED_TRACE(std::string(c.remote) + " " + c.header.value_or("(none)"));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.hold_back.count() > 0, c.held) << answer.hold_back.count() << " ms";
        if (c.status == 401) {
            EXPECT_EQ(answer.body, "Invalid or missing bearer token");
        }
    }

    // A crowd of addresses uses up the share of all addresses: a typo from an address that has
    // shown the right token is held by its own count alone (free), one from another by the share.
    auto ask = [&](const char* remote, const std::string& token) {
        http::Request request = request_with({{"Authorization", "Bearer " + token}}, remote);
        return layer(request, reached);
    };
    // Has to come before the crowd: having shown the right token is what later exempts this
    // address from the shared limit.
    EXPECT_EQ(ask("127.0.0.3", "s3cret").status, 200);
    // 120 addresses with one wrong token each. None of them goes past its own free guesses, so a
    // delay that follows must come from the total over all addresses.
    for (int i = 0; i < 120; ++i) ask(("127.1.0." + std::to_string(i + 1)).c_str(), "crowd");
    http::Response typo = ask("127.0.0.3", "s3cre");
    EXPECT_EQ(typo.status, 401);
    EXPECT_EQ(typo.hold_back.count(), 0);
    // The first wrong token from this address, so its own count would leave it free; it is held
    // because of the crowd.
    EXPECT_GT(ask("127.0.0.4", "s3cre").hold_back.count(), 0);
}

// The same password gives two different strings, yet both verify. A trailing blank makes another
// password, so verification does not trim.
TEST(RestBearer, EachHashHasItsOwnSalt) {
    auto a = util::make_salted_hash("same");
    auto b = util::make_salted_hash("same");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(util::verify_salted_hash(*a, "same"));
    EXPECT_TRUE(util::verify_salted_hash(*b, "same"));
    EXPECT_FALSE(util::verify_salted_hash(*a, "same "));
}

TEST(RestSameSite, RefusesOtherMachinesAndPagesWithoutAToken) {
    struct Case {
        // Whether a token is set in the settings, not whether the request carries one; no request
        // in this table has an Authorization header.
        bool token;
        std::string remote;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // Without a token, both the sender and the Host have to be local. Setting one opens the way
    // for other machines and other host names, but a foreign or "null" Origin and a Sec-Fetch-Site
    // of "cross-site" or "same-site" are still refused. "none" passes, which browsers send when
    // the user opens the address directly.
    const std::vector<Case> cases = {
        {false, "127.0.0.1", {{"Host", "127.0.0.1:9848"}}, 200},
        {false, "127.0.0.5", {{"Host", "localhost:9848"}}, 200},
        {false, "::1", {{"Host", "[::1]:9848"}}, 200},
        {false, "127.0.0.1", {{"Host", "127.0.0.1:9848"}, {"Origin", "http://127.0.0.1:9848"},
                              {"Sec-Fetch-Site", "same-origin"}}, 200},
        {false, "127.0.0.1", {{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "none"}}, 200},
        {false, "192.0.2.1", {{"Host", "127.0.0.1:9848"}}, 403},            // another machine
        {true, "192.0.2.1", {{"Host", "studio.example:9848"}}, 200},        // allowed with a token
        {false, "127.0.0.1", {{"Host", "evil.example:9848"}}, 403},         // a rebound name
        {false, "127.0.0.1", {}, 403},                                      // no Host at all
        {false, "127.0.0.1", {{"Host", "127.0.0.1:9848"}, {"Origin", "http://evil.example"}}, 403},
        {true, "127.0.0.1", {{"Host", "127.0.0.1:9848"}, {"Origin", "null"}}, 403},
        {false, "127.0.0.1", {{"Host", "127.0.0.1:9848"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {true, "127.0.0.1", {{"Host", "127.0.0.1:9848"}, {"Sec-Fetch-Site", "same-site"}}, 403},
    };
    for (const Case& c : cases) {
        // "00:00" is too short to be a real salted hash; for this layer it is enough that the
        // setting is not empty.
        auto layer = require_rest_same_site(settings_with_hash(c.token ? "00:00" : ""));
        EXPECT_EQ(status_through(layer, request_with(c.headers, c.remote)), c.status)
            << c.remote << " " << (c.headers.empty() ? "" : c.headers[0].second);
    }
    auto layer = require_rest_same_site(settings_with_hash(""));
    http::Request remote = request_with({{"Host", "127.0.0.1:9848"}}, "192.0.2.1");
    http::Handler reached = [](http::Request&) { return http::text_response(200, "reached"); };
    EXPECT_EQ(layer(remote, reached).body, R"({"error":"Set a REST access token to allow other machines","ok":false})");
}

}  // namespace
}  // namespace lumavant::control
