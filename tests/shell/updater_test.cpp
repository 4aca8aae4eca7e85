// The updater's rules without a network: endpoint, addresses and manifests. The version order and
// the minisign check have their own tests (version_order_test, minisign_test).
#include "shell/updater.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "http/io_pool.h"
#include "http/server.h"
#include "shell/wire.h"

namespace lumavant::shell {
namespace {

TEST(Updater, TheEndpointNamesTargetArchitectureAndVersion) {
    EXPECT_EQ(fill_update_endpoint("https://u.example/api/v1/updates/studio/{{target}}/{{arch}}/{{current_version}}",
                                   "linux", "x86_64", "1.0.13"),
              "https://u.example/api/v1/updates/studio/linux/x86_64/1.0.13");
    // A placeholder is filled at each place it occurs, and an endpoint need not use all of them.
    EXPECT_EQ(fill_update_endpoint("https://u.example/{{arch}}-{{arch}}", "linux", "aarch64", "1"),
              "https://u.example/aarch64-aarch64");
}

TEST(Updater, OnlyHttpsOrLoopbackHttpAddressesAreUsed) {
    const struct {
        // What parsing settles: the host in lower case, port 443 or 80 where none is given, "/"
        // for an empty path, the query kept and the fragment cut off. Plain http passes for
        // localhost, [::1] and addresses beginning with 127, such as 127.9.8.7.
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

// What the updater reaches from its endpoint (redirects, the manifest's url): https anywhere; plain
// http only on the origin of a plain-http endpoint, never another service on the machine.
TEST(Updater, BeyondTheEndpointOnlyHttpsOrTheEndpointsOwnOrigin) {
    const struct {
        const char* endpoint;
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://u.example/api", "https://cdn.example/pkg", true},
        {"https://u.example/api", "https://127.0.0.1:9848/pkg", true},
        {"https://u.example/api", "http://127.0.0.1:9848/api/playback/play", false},
        {"https://u.example/api", "http://u.example/pkg", false},
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/pkg", true},
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/api", "https://cdn.example/pkg", true},
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:9848/api/playback/play", false},
        {"http://127.0.0.1:8080/api", "http://localhost:8080/pkg", false},
        {"http://127.0.0.1:8080/api", "http://127.0.0.2:8080/pkg", false},
        {"http://127.0.0.1/api", "http://127.0.0.1:80/pkg", true},
        {"http://127.0.0.1/api", "http://127.0.0.1:81/pkg", false},
        {"http://127.0.0.1:8080/api", "ftp://127.0.0.1:8080/pkg", false},
    };
    for (const auto& c : cases) {
        auto endpoint = parse_update_url(c.endpoint);
        ASSERT_TRUE(endpoint) << c.endpoint;
        auto parsed = parse_update_url(c.url, *endpoint);
        EXPECT_EQ(parsed.has_value(), c.allowed) << c.endpoint << " -> " << c.url;
        // An accepted address holds no error, so the text may be read only after a refusal.
        if (!c.allowed) {
            EXPECT_EQ(parsed.error(), std::string("update address not allowed: ") + c.url);
        }
    }
}

TEST(Updater, ManifestsNeedVersionUrlAndSignature) {
    // Unknown members such as "extra" are ignored, so a server can add some without locking out
    // this program.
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
    // Notes may be missing; version, url and signature may not, and a version given as a number is
    // refused as well.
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
    // No endpoint and no key is a normal state: the check succeeds with null, the same answer as
    // when there is nothing new.
    EXPECT_TRUE(offer->is_null());
    // The check offered nothing, so no number is known to the installer.
    EXPECT_EQ(updater.download_and_install(1, nullptr).error(), "unknown update: 1");
}

// A page that calls check in a loop costs one request and one thread at a time: the calls made
// while a check runs get that check's answer.
TEST(Updater, ChecksWhileOneRunsGetItsAnswer) {
    // Shared by the server's handler, the reply callbacks and the test's own thread; its members
    // are touched under the mutex. The lambdas hold it by shared_ptr, so a late callback still
    // finds it alive.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int asked = 0;
        std::vector<commands::Reply> replies;
    };
    auto gate = std::make_shared<Gate>();
    http::IoPool pool(2, "update-server");
    // Counts the request, then holds it until the gate opens, which keeps the first check running
    // for as long as the test needs. Waiting releases the mutex, so the others can go on using the
    // gate. Status 204 has no body and means no update.
    auto server = http::Server::start(pool.context(), http::ServerOptions{}, [gate](http::Request&) {
        std::unique_lock lock(gate->mutex);
        ++gate->asked;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        http::Response nothing_new;
        nothing_new.status = 204;
        return nothing_new;
    });
    ASSERT_TRUE(server) << server.error();
    // The key has to be non-empty for a check to ask the server at all; nothing is downloaded
    // here, so it verifies nothing.
    auto updater = std::make_shared<Updater>(
        UpdaterSettings{"http://127.0.0.1:" + std::to_string((*server)->port()) + "/{{target}}", "key"},
        "/nonexistent/lumavant-studio", "1.0.13");
    PluginHost host;
    register_updater_plugins(host, updater);
    auto check = [&] {
        host.invoke("plugin:updater|check", json::Value::object({{"timeout", 30000}}), [gate](commands::Reply reply) {
            std::lock_guard lock(gate->mutex);
            gate->replies.push_back(std::move(reply));
            gate->changed.notify_all();
        });
    };
    // Waits for a condition on the gate, at most 30 seconds, and returns whether it came true. It
    // takes the mutex itself, so the caller must not hold it.
    auto wait_until = [&](auto done) {
        std::unique_lock lock(gate->mutex);
        return gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(*gate); });
    };

    check();
    // The further calls may start only once the server has the first request; earlier, they might
    // not fall into a running check.
    ASSERT_TRUE(wait_until([](Gate& g) { return g.asked == 1; }));
    for (int i = 0; i < 20; ++i) check();
    {
        std::lock_guard lock(gate->mutex);
        // The gate stays open from here on, so the later check is answered without being held.
        gate->open = true;
        gate->changed.notify_all();
    }
    // The first call and the 20 made meanwhile give 21 replies, all from a single request.
    ASSERT_TRUE(wait_until([](Gate& g) { return g.replies.size() == 21; }));
    {
        // The block ends the lock before the next wait_until, which would otherwise block on a
        // mutex its own thread holds.
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->asked, 1);
        for (const commands::Reply& reply : gate->replies) {
            EXPECT_TRUE(reply.ok);
            EXPECT_TRUE(reply.value.is_null());
        }
    }
    check();  // after it, a check asks again
    ASSERT_TRUE(wait_until([](Gate& g) { return g.replies.size() == 22; }));
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->asked, 2);
}

TEST(Updater, Base64RoundTripsAndRefusesOtherText) {
    // Lengths 0 to 4 go through each case of padding. The last text gets its length explicitly
    // because its leading zero byte would end a C string.
    for (std::string text : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64_decode(base64_encode(text)), text);
    // In turn: padding missing, in the middle, too long, nothing but padding, a line break, and
    // the URL alphabet's "-" and "_". Decoding is strict and answers nullopt instead of skipping
    // what it does not know.
    for (std::string bad : {"abc", "ab=c", "a===", "====", "ab\ncd", "ab-_"}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace lumavant::shell
