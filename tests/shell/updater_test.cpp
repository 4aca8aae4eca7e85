// The updater's rules without a network: endpoint, addresses, version order, manifests and the
// minisign check against signatures that Debian's minisign makes.
#include "shell/updater.h"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "shell/wire.h"
#include "support/minisign_fixture.h"

namespace lumavant::shell {
namespace {

namespace fs = std::filesystem;

TEST(Updater, TheEndpointNamesTargetArchitectureAndVersion) {
    EXPECT_EQ(fill_update_endpoint("https://u.example/api/v1/updates/studio/{{target}}/{{arch}}/{{current_version}}",
                                   "linux", "x86_64", "1.0.13"),
              "https://u.example/api/v1/updates/studio/linux/x86_64/1.0.13");
    EXPECT_EQ(fill_update_endpoint("https://u.example/{{arch}}-{{arch}}", "linux", "aarch64", "1"),
              "https://u.example/aarch64-aarch64");
}

TEST(Updater, OnlyHttpsOrLoopbackHttpAddressesAreUsed) {
    const struct {
        std::string url;
        bool tls;
        std::string host;
        std::uint16_t port;
        std::string target;
    } allowed[] = {
        {"https://updates.example.org/api/v1/x?y=1", true, "updates.example.org", 443, "/api/v1/x?y=1"},
        {"https://Updates.Example.org:8443", true, "updates.example.org", 8443, "/"},
        {"http://127.0.0.1:8080/m#frag", false, "127.0.0.1", 8080, "/m"},
        {"http://127.9.8.7/p", false, "127.9.8.7", 80, "/p"},
        {"http://localhost:1/p", false, "localhost", 1, "/p"},
        {"http://[::1]:9/p", false, "[::1]", 9, "/p"},
    };
    for (const auto& c : allowed) {
        auto parsed = parse_update_url(c.url);
        ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
        EXPECT_EQ(parsed->tls, c.tls) << c.url;
        EXPECT_EQ(parsed->host, c.host) << c.url;
        EXPECT_EQ(parsed->port, c.port) << c.url;
        EXPECT_EQ(parsed->target, c.target) << c.url;
    }
    for (std::string url : {"http://updates.example.org/x", "http://127.0.0.1.example.org/x", "http://128.0.0.1/",
                            "ftp://127.0.0.1/", "file:///usr/bin/lumavant-studio", "https://user@host/x", "https://",
                            "https://host:0/", "https://host:99999/", "https://ho st/", "http://127.0.0.256/"}) {
        auto parsed = parse_update_url(url);
        ASSERT_FALSE(parsed) << url;
        EXPECT_EQ(parsed.error(), "update address not allowed: " + url);
    }
}

TEST(Updater, VersionsOrderAsSemanticVersions) {
    const struct {
        std::string a, b;
        int order;
    } cases[] = {
        {"1.0.14", "1.0.13", 1}, {"1.0.13", "1.0.13", 0}, {"1.0.12", "1.0.13", -1}, {"1.1.0", "1.0.99", 1},
        {"2.0.0", "10.0.0", -1}, {"v1.0.14", "1.0.13", 1}, {"1.0.13-beta.2", "1.0.13", -1},
        {"1.0.13-beta.10", "1.0.13-beta.2", 1}, {"1.0.13-alpha", "1.0.13-1", 1}, {"1.0.13+build.5", "1.0.13", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    for (std::string bad : {"1.0", "1.0.x", "", "1.0.13-", "1..3", "1.0.13.4"})
        EXPECT_EQ(compare_versions(bad, "1.0.13"), std::nullopt) << bad;
}

TEST(Updater, ManifestsNeedVersionUrlAndSignature) {
    auto full = parse_update_manifest(
        R"({"version":"1.0.14","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","url":"https://x/y","signature":"c2ln","extra":1})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->version, "1.0.14");
    EXPECT_EQ(full->notes, "Fixes");
    EXPECT_EQ(full->pub_date, "2026-12-01T00:00:00Z");
    EXPECT_EQ(full->url, "https://x/y");
    EXPECT_EQ(full->signature, "c2ln");
    auto bare = parse_update_manifest(R"({"version":"1.0.14","url":"https://x/y","signature":"c2ln"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->notes, std::nullopt);
    EXPECT_EQ(parse_update_manifest(R"({"version":"1.0.14","url":"https://x/y"})").error(),
              "the update manifest lacks \"signature\"");
    EXPECT_EQ(parse_update_manifest(R"([1])").error(), "the update manifest is not a JSON object");
    EXPECT_FALSE(parse_update_manifest(R"({"version":1,"url":"u","signature":"s"})"));
}

TEST(Updater, WithoutSettingsACheckAsksNobody) {
    Updater updater({"", ""}, "/nonexistent/lumavant-studio", "1.0.13");
    auto offer = updater.check(std::chrono::milliseconds(100));
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_TRUE(offer->is_null());
    EXPECT_EQ(updater.download_and_install(1, nullptr).error(), "unknown update: 1");
}

TEST(Updater, Base64RoundTripsAndRefusesOtherText) {
    for (std::string text : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64_decode(base64_encode(text)), text);
    for (std::string bad : {"abc", "ab=c", "a===", "====", "ab\ncd", "ab-_"}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

class MinisignCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::minisign_available()) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "minisign is missing (scripts/setup installs it)";
            GTEST_SKIP() << "minisign is not installed";
        }
        folder_ = fs::path("/tmp") / ("lv-minisign-" + std::to_string(::getpid()));
        auto mine = e2e::make_minisign_pair(folder_, "mine");
        auto other = e2e::make_minisign_pair(folder_, "other");
        ASSERT_TRUE(mine && other);
        mine_ = *mine;
        other_ = *other;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    e2e::MinisignPair mine_, other_;
};

TEST_F(MinisignCheck, TheKeySettingIsTheBase64OfTheKeyFile) {
    std::string setting = mine_.pubkey_setting();
    EXPECT_EQ(setting.size(), 152u);
    EXPECT_TRUE(parse_minisign_public_key(setting));
    EXPECT_FALSE(parse_minisign_public_key("bm90IGEga2V5"));
    EXPECT_FALSE(parse_minisign_public_key(setting.substr(0, 144)));
}

TEST_F(MinisignCheck, OnlyAnUntouchedFileSignedByTheKeyPasses) {
    const std::string data = "#!/bin/sh\necho new build\n" + std::string(3000, '\x7f');
    auto key = parse_minisign_public_key(mine_.pubkey_setting());
    ASSERT_TRUE(key);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        std::string signature = e2e::minisign_sign(mine_, folder_, data, "timestamp:1 file:lumavant-studio", legacy);
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(verify_minisign(data, signature, *key));

        std::string flipped = data;
        flipped[100] ^= 0x01;
        EXPECT_EQ(verify_minisign(flipped, signature, *key).error(),
                  "update signature refused: the signature does not match");

        std::string edited = signature;
        edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
        EXPECT_EQ(verify_minisign(data, edited, *key).error(),
                  "update signature refused: the trusted comment was changed");

        std::string foreign = e2e::minisign_sign(other_, folder_, data, "timestamp:1 file:lumavant-studio", legacy);
        EXPECT_EQ(verify_minisign(data, foreign, *key).error(), "update signature refused: signed with another key");

        EXPECT_EQ(verify_minisign(data, "untrusted comment: x\nnot base64\n", *key).error(),
                  "update signature refused: malformed");
    }
}

}  // namespace
}  // namespace lumavant::shell
