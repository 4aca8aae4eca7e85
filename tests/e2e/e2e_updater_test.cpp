// The updater through the real program: a copy of lumavant-studio asks an update server on the
// loopback interface (made here, plain HTTP), downloads a package signed with Debian's minisign and
// replaces itself, or refuses a tampered package, a foreign key, an edited trusted comment and a
// downgrade, leaving its file as it was. The program runs the ArtPoll responder, so the scenario
// runs inside a private network namespace that the test makes itself.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "http/io_pool.h"
#include "http/server.h"
#include "shell/wire.h"
#include "support/e2e_ipc.h"
#include "support/e2e_studio.h"
#include "support/minisign_fixture.h"
#include "util/fs.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives one running copy of the studio through update checks and installs over its IPC
// connection, against an HTTP server in the test process. The outer test looks for minisign and a
// private network, then has the inner scenario run there with this marker set. The scenario
// changes the server's shared state before each check, and the offer's rid from that check is what
// the install call needs. The refusals come first, because they compare the program's file with
// its original bytes and the last step replaces that file.
constexpr const char* kInsideMarker = "LUMAVANT_E2E_UPDATER_INSIDE";

TEST(UpdaterEndToEnd, ASignedUpdateFromALoopbackServer) {
    if (!e2e::minisign_available()) {
        const char* ci = std::getenv("CI");
        // On CI a missing tool is a failure, since a skip there would let the whole scenario drop
        // out unnoticed.
        if (ci && std::string(ci) == "true") FAIL() << "minisign is missing (scripts/setup installs it)";
        GTEST_SKIP() << "minisign is not installed";
    }
    e2e::InsideRun run = e2e::run_inside_private_network("UpdaterEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    // A skipped scenario would exit with 0 as well, so the passed count is checked too.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// What the update server answers; changed by the test between checks.
struct UpdateServer {
    // Guards the fields below: the handler reads them on the pool's threads while the test's
    // thread sets up the next case.
    std::mutex mutex;
    std::string manifest;  // empty: 204
    std::string package;
    std::string asked;     // the path of the last manifest request
    std::string away;      // where "/away" redirects to
};

// The signature goes in as base64 of the whole minisign text, comment lines included, which keeps
// its line breaks out of the JSON string.
std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature) {
    return json::to_compact(json::Value::object({{"version", version},
                                                 {"notes", "Fixes"},
                                                 {"pub_date", "2026-12-01T00:00:00Z"},
                                                 {"url", url},
                                                 {"signature", shell::base64_encode(signature)}}));
}

TEST(UpdaterEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of UpdaterEndToEnd";
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(e2e::wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    fs::path root = fs::path("/tmp") / ("lv-e2e-updater-" + std::to_string(::getpid()));
    fs::create_directories(root / "app");
    // The updater overwrites the program it runs from, so the scenario starts a copy and the
    // build's own binary stays as it is.
    const fs::path binary = root / "app" / "lumavant-studio";
    fs::copy_file(std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio", binary);
    const std::string original = util::read_file(binary).value_or("");
    ASSERT_FALSE(original.empty());

    auto mine = e2e::make_minisign_pair(root / "keys", "mine");
    auto other = e2e::make_minisign_pair(root / "keys", "other");
    ASSERT_TRUE(mine && other);
    std::string package = "#!/bin/sh\necho updated\n";
    // The filler makes the package at least 300000 bytes long, so the byte flipped later at offset
    // 5000 lies well inside it.
    for (int i = 0; package.size() < 300000; ++i) package += "# filler line " + std::to_string(i) + "\n";
    const std::string good = e2e::minisign_sign(*mine, root / "keys", package, "timestamp:1 file:lumavant-studio");
    const std::string foreign = e2e::minisign_sign(*other, root / "keys", package, "timestamp:1 file:lumavant-studio");
    // Same key and same package, with one digit of the trusted comment changed. Minisign covers
    // that comment with a second signature, so a check of the package's signature alone would let
    // this one through.
    std::string edited = good;
    edited.replace(edited.find("timestamp:1"), 11, "timestamp:9");
    ASSERT_FALSE(good.empty());

    auto server_state = std::make_shared<UpdateServer>();
    http::IoPool pool(2, "update-server");
    // The handler holds its own shared pointer to the state, so the state lives as long as the
    // handler does.
    auto server = http::Server::start(pool.context(), http::ServerOptions{}, [server_state](http::Request& request) {
        std::lock_guard lock(server_state->mutex);
        http::Response response;
        if (request.path == "/moved") {
            response.status = 302;
            // A relative target, so the client has to resolve it against the address it asked.
            response.headers.set("Location", "/pkg");
        } else if (request.path == "/away") {
            response.status = 302;
            response.headers.set("Location", server_state->away);
        } else if (request.path == "/pkg") {
            response.body = server_state->package;
        } else if (request.path.rfind("/api/v1/updates/lumavant/", 0) == 0) {
            server_state->asked = request.path;
            response.status = server_state->manifest.empty() ? 204 : 200;
            response.body = server_state->manifest;
        } else {
            response.status = 404;
        }
        return response;
    });
    ASSERT_TRUE(server) << server.error();
    const std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());

    fs::create_directories(root / "xdg");
    // Port 0 leaves the choice of the bridge's port to the program; the announcement line read
    // below tells which port and token to use. The public key is that of `mine`, which makes
    // `other` the foreign key.
    e2e::Child app = e2e::spawn(
        {binary.string(), "--headless", "--ipc-port", "0"},
        {"LUMAVANT_DATA_DIR=" + (root / "data").string(), "XDG_RUNTIME_DIR=" + (root / "xdg").string(),
         "LUMAVANT_UPDATE_ENDPOINT=" + base + "/api/v1/updates/lumavant/{{target}}/{{arch}}/{{current_version}}",
         "LUMAVANT_UPDATE_PUBKEY=" + mine->pubkey_setting()},
        true);
    ASSERT_GT(app.pid, 0);
    auto line = e2e::read_line(app.out, 60s);
    ASSERT_TRUE(line) << "no LUMAVANT_IPC line";
    e2e::IpcConnection ipc(e2e::parse_announcement(*line));
    ASSERT_TRUE(ipc.client);

    // Sets manifest and package under one lock, so no request sees the manifest of one case with
    // the package of another.
    auto serve = [&](const std::string& manifest, const std::string& bytes) {
        std::lock_guard lock(server_state->mutex);
        server_state->manifest = manifest;
        server_state->package = bytes;
    };
    const json::Value check_args = json::Value::object({{"timeout", 30000}});

    // Nothing new; then offers that are not newer are ignored.
    serve("", package);
    EXPECT_TRUE(ipc.ok("plugin:updater|check", check_args).is_null());
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    // Shows the three placeholders of the endpoint filled in: on an x86_64 machine the path ends
    // in "linux/x86_64/1.0.13".
    EXPECT_EQ(server_state->asked, "/api/v1/updates/lumavant/linux/" + std::string(names.machine) + "/1.0.13");
    // The same version, a lower patch number and a lower minor number. The signature and address
    // are the ones accepted later, which leaves the version as the reason for no offer.
    for (const char* old : {"1.0.13", "1.0.12", "0.9.0"}) {
        serve(manifest_json(old, base + "/pkg", good), package);
        EXPECT_TRUE(ipc.ok("plugin:updater|check", check_args).is_null()) << old;
    }

    // Until its package's signature is checked a manifest is anybody's: it cannot send the studio to
    // another service on the machine (here one standing in for the REST play route), neither by its
    // url nor by a redirect from the update server.
    auto elsewhere_asked = std::make_shared<std::atomic<int>>(0);
    auto elsewhere = http::Server::start(pool.context(), http::ServerOptions{}, [elsewhere_asked](http::Request&) {
        ++*elsewhere_asked;
        return http::Response{};
    });
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    const std::string play = "http://127.0.0.1:" + std::to_string((*elsewhere)->port()) + "/api/playback/play";
    {
        std::lock_guard lock(server_state->mutex);
        server_state->away = play;
    }
    for (std::string url : {play, "http://localhost:" + std::to_string((*server)->port()) + "/pkg"}) {
        serve(manifest_json("1.0.14", url, good), package);
        EXPECT_EQ(ipc.error("plugin:updater|check", check_args), "update check failed: update address not allowed: " + url);
    }
    // The manifest's own url is on the update server, so the check still makes an offer; the
    // foreign address shows up only when the download follows the redirect.
    serve(manifest_json("1.0.14", base + "/away", good), package);
    json::Value away = ipc.ok("plugin:updater|check", check_args);
    ASSERT_TRUE(away.is_object()) << json::to_compact(away);
    EXPECT_EQ(ipc.error("plugin:updater|download_and_install", json::Value::object({{"rid", away["rid"]}})),
              "update download failed: update address not allowed: " + play);
    // The error text alone would not prove that the request was held back; the counter shows that
    // none arrived.
    EXPECT_EQ(elsewhere_asked->load(), 0);
    (*elsewhere)->stop();

    // Refused downloads leave the program's file alone, and are never reported as finished.
    const struct {
        const char* what;
        std::string signature;
        // The flip changes a byte without changing the length, so the size cannot give the package
        // away.
        std::string served;
    } refused[] = {
        {"a flipped byte", good, [&] { std::string b = package; b[5000] ^= 0x20; return b; }()},
        {"another key", foreign, package},
        {"an edited trusted comment", edited, package},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        serve(manifest_json("1.0.14", base + "/pkg", c.signature), c.served);
        json::Value offer = ipc.ok("plugin:updater|check", check_args);
        ASSERT_TRUE(offer.is_object());
        // Drops the channel messages of the previous case, so the checks below see this download
        // alone.
        ipc.binary.clear();
        std::string error = ipc.error("plugin:updater|download_and_install",
                                      json::Value::object({{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:3"}}));
        EXPECT_EQ(error.rfind("update signature refused: ", 0), 0u) << error;
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both whole binaries on a
        // mismatch.
        EXPECT_TRUE(util::read_file(binary).value_or("") == original);
        // Messages did arrive, so the refusal came after the download had begun to report. This
        // also keeps the loop below from passing on an empty list.
        EXPECT_FALSE(ipc.binary.empty());
        for (const std::string& message : ipc.binary)
            EXPECT_EQ(message.find("Finished"), std::string::npos) << message.substr(4);
    }
    const std::string log = util::read_text_file(root / "data" / "app.log").value_or("");
    EXPECT_NE(log.find("update signature refused: "), std::string::npos) << log;
    EXPECT_EQ(log.find("installed"), std::string::npos) << log;
    // A number that belongs to no offer and a value of the wrong type are told apart by their
    // errors.
    EXPECT_EQ(ipc.error("plugin:updater|download_and_install", json::Value::object({{"rid", 999}})),
              "unknown update: 999");
    EXPECT_EQ(ipc.error("plugin:updater|download_and_install", json::Value::object({{"rid", "one"}})),
              "invalid updater arguments: rid must be a number");

    // The real one, behind a redirect: an offer, progress on the channel, the new bytes in place.
    serve(manifest_json("1.0.14", base + "/moved", good), package);
    json::Value offer = ipc.ok("plugin:updater|check", check_args);
    ASSERT_TRUE(offer.is_object()) << json::to_compact(offer);
    EXPECT_EQ(offer["version"], json::Value("1.0.14"));
    EXPECT_EQ(offer["currentVersion"], json::Value("1.0.13"));
    EXPECT_EQ(offer["body"], json::Value("Fixes"));
    EXPECT_EQ(offer["date"], json::Value("2026-12-01T00:00:00Z"));
    ipc.binary.clear();
    EXPECT_TRUE(ipc.ok("plugin:updater|download_and_install",
                       json::Value::object({{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:7"}}))
                    .is_null());
    std::vector<json::Value> progress;
    for (const std::string& message : ipc.binary) {
        ASSERT_GE(message.size(), 4u);
        // Each message starts with the channel number as four little-endian bytes, here 7 from
        // "__CHANNEL__:7". The explicit length 4 is needed because the literal contains zero
        // bytes.
        EXPECT_EQ(message.substr(0, 4), std::string("\x07\x00\x00\x00", 4));
        progress.push_back(e2e::parse_json(message.substr(4)));
    }
    // At least Started, one Progress and Finished; this also makes front() and back() below valid.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(json::to_compact(progress.front()),
              R"({"data":{"contentLength":)" + std::to_string(package.size()) + R"(},"event":"Started"})");
    EXPECT_EQ(json::to_compact(progress.back()), R"({"event":"Finished"})");
    std::uint64_t received = 0;
    // Skips the first and last messages: with five of them, i runs from 1 to 3. The chunk lengths
    // are sizes of single pieces, not running totals, so their sum must equal the package size.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["event"], json::Value("Progress"));
        received += progress[i]["data"]["chunkLength"].get_u64().value_or(0);
    }
    EXPECT_EQ(received, package.size());
    EXPECT_TRUE(util::read_file(binary).value_or("") == package);
    struct stat info {};
    ASSERT_EQ(::stat(binary.c_str(), &info), 0);
    // The new file must be executable, or the next start of the program would fail.
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    ::kill(app.pid, SIGTERM);
    // The process goes on running its old image after its file was replaced, so it has to be ended
    // here, and must still exit cleanly.
    EXPECT_EQ(e2e::wait_for(app.pid, 20s), 0);
    (*server)->stop();
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant
