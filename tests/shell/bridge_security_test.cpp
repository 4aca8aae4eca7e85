/*
 * Checks the rules that decide who may talk to the local bridge and what it serves, as direct
 * calls without a socket. The Host, Origin and token checks each take one piece of a request and
 * answer yes or no, so a request has to satisfy each of them on its own. The policy and asset
 * tests cover the answering side: the header string, the lookup from request path to embedded
 * file, and the content type. Rules with many edge cases are tables of input and expected answer,
 * where a new case is one more row.
 */
#include "shell/bridge_security.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets.h"

namespace lumavant::shell {
namespace {

// The comparison is exact: letter case, a trailing blank and a missing port all lead to a refusal.
// "127.0.0.1.evil.example:9846" begins with the right address, so a check of the prefix alone
// would let it in.
TEST(BridgeSecurity, HostMustBeTheLoopbackAddressWithThePort) {
    struct Case {
        std::optional<std::string_view> host;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:9846", true},
        {"localhost:9846", true},
        {std::nullopt, false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"127.0.0.1:9847", false},
        {"LOCALHOST:9846", false},
        {"evil.example:9846", false},
        {"127.0.0.1.evil.example:9846", false},
        {"[::1]:9846", false},
        {"127.0.0.1:9846 ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host_allowed(c.host, 9846), c.allowed) << c.host.value_or("(none)");
}

// Unlike Host, a missing Origin passes, since clients other than browsers need not send one. An
// empty one is refused, so nullopt and "" must stay apart on the way here. An origin has no path,
// which is why the trailing slash fails.
TEST(BridgeSecurity, OriginWhenPresentMustBeTheServedOrigin) {
    struct Case {
        std::optional<std::string_view> origin;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true},
        {"http://127.0.0.1:9846", true},
        {"http://localhost:9846", true},
        {"http://127.0.0.1:9846/", false},
        {"https://127.0.0.1:9846", false},
        {"http://127.0.0.1:1234", false},
        {"http://evil.example", false},
        {"null", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(origin_allowed(c.origin, 9846), c.allowed) << c.origin.value_or("(none)");
}

TEST(BridgeSecurity, TheTokenTravelsAsASubprotocolBesideTheProtocolName) {
    const std::string token(64, 'a');
    // Each string is one header field. Fields are split at commas, blanks are trimmed and empty
    // pieces dropped, so " other ," yields just "other".
    EXPECT_EQ(offered_subprotocols({"lumavant-ipc.v1, auth.x", " other ,", "third"}),
              (std::vector<std::string>{"lumavant-ipc.v1", "auth.x", "other", "third"}));
    struct Case {
        std::vector<std::string> offered;
        bool authorized;
    };
    // The protocol name and "auth." with the whole token must both be offered, in either order,
    // and a wrong auth entry beside the right one does no harm. The near misses are 63 and 65
    // characters long, or 64 in the wrong case.
    const std::vector<Case> cases = {
        {{"lumavant-ipc.v1", "auth." + token}, true},
        {{"auth." + token, "lumavant-ipc.v1"}, true},
        {{"auth.wrong", "auth." + token, "lumavant-ipc.v1"}, true},
        {{"auth." + token}, false},
        {{"lumavant-ipc.v1"}, false},
        {{"lumavant-ipc.v1", "auth." + token.substr(1)}, false},
        {{"lumavant-ipc.v1", "auth." + token + "a"}, false},
        {{"lumavant-ipc.v1", "auth." + std::string(64, 'A')}, false},
        {{"lumavant-ipc.v1", "auth."}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(subprotocols_authorized(c.offered, token), c.authorized);
    // Against an empty token a bare "auth." would compare equal, so an empty token has to refuse
    // instead of match.
    EXPECT_FALSE(subprotocols_authorized({"lumavant-ipc.v1", "auth."}, ""));
}

TEST(BridgeSecurity, ThePolicyNamesTheBridgeAndTheScriptHashes) {
    std::string policy = content_security_policy(9846, {"'sha256-abc='"});
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'self' 'sha256-abc='"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:9846 ws://localhost:9846"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(Assets, RequestsResolveByTheFourRules) {
    static constexpr EmbeddedAsset files[] = {
        {"/index.html", "start"},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
        {"/_app/version.json", "{}"},
        {"/logo.svg", "<svg/>"},
    };
    AssetTable table{files, {}};
    // "/about" gains ".html", "/docs" and "/docs/" gain the index page, and what matches nothing
    // falls back to the start page. "/LOGO.svg" gets that fallback too, because paths are compared
    // with their case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "start"},   {"/", "start"},           {"", "start"},
        {"/about", "about"},        {"/about.html", "about"}, {"/docs", "docs"},
        {"/docs/", "docs"},         {"/docs/index.html", "docs"}, {"/_app/version.json", "{}"},
        {"/logo.svg", "<svg/>"},    {"/missing.js", "start"}, {"/_app/immutable/x.js", "start"},
        {"/LOGO.svg", "start"},
    };
    for (const auto& [path, body] : cases) {
        const EmbeddedAsset* asset = resolve_asset(table, path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->bytes, body) << path;
    }
    AssetTable empty{};
    // Without files there is no start page to fall back to, so callers must be ready for null.
    EXPECT_EQ(resolve_asset(empty, "/"), nullptr);
}

TEST(Assets, ContentTypesFollowTheExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/_app/immutable/entry/start.BX1.js"), "text/javascript; charset=utf-8");
    // The extension ignores case, unlike the path lookup above.
    EXPECT_EQ(content_type_for("/a.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/logo.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/_app/version.json"), "application/json");
    EXPECT_EQ(content_type_for("/noextension"), "application/octet-stream");
    // The only dot is in a directory name, which must not count as an extension.
    EXPECT_EQ(content_type_for("/dir.v2/file"), "application/octet-stream");
}

TEST(Assets, TheBuiltInTableHasAStartPage) {
    const EmbeddedAsset* page = resolve_asset(embedded_assets(), "/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_NE(page->bytes.find("<title>Lumavant Studio</title>"), std::string_view::npos);
    EXPECT_NE(page->bytes.find("lang=\"de\""), std::string_view::npos);
}

}  // namespace
}  // namespace lumavant::shell
