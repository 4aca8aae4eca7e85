#pragma once
// The signed updater behind "plugin:updater|check" and "plugin:updater|download_and_install".
//
// Settings: LUMAVANT_UPDATE_ENDPOINT, a URL with the placeholders {{target}}, {{arch}} and
// {{current_version}}, and LUMAVANT_UPDATE_PUBKEY, the standard base64 of a minisign public-key
// file. Both are build settings that the environment overrides; with either empty, check answers
// null and asks nobody.
//
// check {timeout (ms)}: GET the endpoint. 204: null. 200: the manifest
//   {"version", "notes", "pub_date", "url", "signature" (base64 of a .minisig file)}
// becomes the offer {rid, version, currentVersion, body, date} when its version is newer than the
// running one (shell/version_order.h; an older or equal one is ignored: no signed downgrade).
// download_and_install {rid, onEvent (byte channel)}: GET the offer's url, telling the channel
//   {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":{"chunkLength":n}}
//   for every chunk; then the minisign signature is checked (shell/minisign.h), and only then the
// executable is replaced (temporary file beside it, 0755, fsync, rename) and {"event":"Finished"}
// told, so that a refused or failed update is never reported as done.
//
// Every request is https with the system's certificates and the host name checked. Plain http is
// for a test server only: the endpoint may be plain http on a loopback host, and then every later
// request (redirects, the manifest's url) may be plain http on the endpoint's own origin (scheme,
// host and port) and nowhere else. A manifest is not trusted before its package's signature is
// checked, so it cannot send the studio to another service on the machine. At most 5 redirects,
// each under the same rule; at most 256 MiB.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/invoke.h"
#include "shell/plugins.h"
#include "util/result.h"

namespace lumavant::shell {

inline constexpr std::size_t kMaxUpdateBytes = 256u << 20;
inline constexpr int kMaxUpdateRedirects = 5;

struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey;
};

// The build's settings, each replaced by its environment variable when that is set.
UpdaterSettings updater_settings();

// The endpoint with its placeholders filled.
std::string fill_update_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                 std::string_view version);

struct UpdateUrl {
    bool tls = true;
    std::string host;
    std::uint16_t port = 443;
    std::string target = "/";  // path and query
};

// Reads the endpoint's http(s) URL; plain http is refused unless the host is loopback
// (127.0.0.0/8, "localhost", "[::1]"): "update address not allowed: {url}".
util::Result<UpdateUrl> parse_update_url(std::string_view url);
// Reads a URL that the updater reaches from `endpoint` (itself read by the form above): https, or
// plain http on the endpoint's own origin when the endpoint is plain http; else the same error.
util::Result<UpdateUrl> parse_update_url(std::string_view url, const UpdateUrl& endpoint);

struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // base64 of the .minisig file
};

util::Result<UpdateManifest> parse_update_manifest(std::string_view json_text);

// The HTTP(S) side, in updater_http.cpp (the updater's one user of Beast and TLS).
struct UpdateFetch {
    unsigned status = 0;
    std::string body;
};

struct FetchObserver {
    std::function<void(std::optional<std::uint64_t> content_length)> started;  // a 200 answer begins
    std::function<void(std::size_t bytes)> chunk;
};

// GET `url`, reached from `endpoint`, under the rules above, following redirects; the whole answer
// within `timeout`.
util::Result<UpdateFetch> fetch_update(const std::string& url, const UpdateUrl& endpoint,
                                       std::chrono::milliseconds timeout, std::size_t max_bytes,
                                       const FetchObserver* observer = nullptr);

class Updater {
public:
    // `executable`: the file that an installed update replaces.
    Updater(UpdaterSettings settings, std::filesystem::path executable, std::string current_version);

    // The offer as the page receives it, or null.
    util::Result<json::Value> check(std::chrono::milliseconds timeout);
    util::Status download_and_install(std::uint64_t rid, const std::shared_ptr<commands::ByteChannel>& progress);

private:
    // The endpoint with its placeholders filled, read under the endpoint's rule.
    util::Result<UpdateUrl> endpoint_url(std::string& text) const;

    UpdaterSettings settings_;
    std::filesystem::path executable_;
    std::string current_version_;
    std::mutex mutex_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, UpdateManifest> offers_;
};

// Registers check and download_and_install; both run on a thread of their own and answer later.
// One check runs at a time: the checks asked for meanwhile get its answer.
void register_updater_plugins(PluginHost& host, std::shared_ptr<Updater> updater);

}  // namespace lumavant::shell
