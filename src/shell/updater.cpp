/*
 * Asks a configured endpoint for a newer version and, on request, downloads it, verifies its
 * signature and writes it over the executable. A check stores the manifest under a number, and an
 * install names that number, so it must follow a check; address and signature come from the stored
 * manifest, not from the page. The handlers move the network work to detached threads, which share
 * one Updater whose mutex guards the stored offers. An installed version takes effect when the
 * program is next started or restarted.
 */
#include "shell/updater.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"
#include "logging/log.h"
#include "shell/minisign.h"
#include "shell/version_order.h"
#include "shell/wire.h"
#include "util/fs.h"

#ifndef LUMAVANT_UPDATE_ENDPOINT
#define LUMAVANT_UPDATE_ENDPOINT ""
#endif
#ifndef LUMAVANT_UPDATE_PUBKEY
#define LUMAVANT_UPDATE_PUBKEY ""
#endif

namespace lumavant::shell {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::updater";

// A variable that is set wins over the built-in value even when it is empty, so an empty endpoint
// or key in the environment turns checks off for that run.
std::string setting(const char* name, const char* built_in) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string(built_in);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    // The bound includes the size itself, so that the empty part after a trailing dot is still
    // looked at and refused, as in "127.0.0.1.".
    for (std::size_t start = 0; start <= host.size(); ++parts) {
        std::size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        unsigned value = 0;
        auto [stop, error] = std::from_chars(host.data() + start, host.data() + end, value);
        if (error != std::errc() || stop != host.data() + end || end == start || value > 255) return false;
        start = end + 1;
    }
    return parts == 4;
}

std::string machine_architecture() {
    utsname names{};
    if (::uname(&names) != 0) return "unknown";
    return names.machine;
}

// Progress is optional: without a channel nothing is sent, and a failed send is ignored so that it
// cannot stop an install.
void send_progress(const std::shared_ptr<commands::ByteChannel>& channel, const json::Value& message) {
    if (!channel) return;
    std::string text = json::to_compact(message);
    (void)channel->send(std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

UpdaterSettings updater_settings() {
    return {setting("LUMAVANT_UPDATE_ENDPOINT", LUMAVANT_UPDATE_ENDPOINT),
            setting("LUMAVANT_UPDATE_PUBKEY", LUMAVANT_UPDATE_PUBKEY)};
}

// Example: "/{{target}}/{{arch}}/{{current_version}}" with linux, x86_64 and 1.2.0 gives
// "/linux/x86_64/1.2.0". The values go in as they are, without percent-encoding.
std::string fill_update_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                 std::string_view version) {
    replace_all(endpoint, "{{target}}", target);
    replace_all(endpoint, "{{arch}}", arch);
    replace_all(endpoint, "{{current_version}}", version);
    return endpoint;
}

// Splits an address into host, port and request target and applies the transport rule: https to
// every host, plain http to loopback hosts only. The https branch sets no port or TLS flag and
// relies on the defaults of UpdateUrl.
util::Result<UpdateUrl> parse_update_url(std::string_view url) {
    auto refused = [&] { return util::err(fmt::format("update address not allowed: {}", url)); };
    UpdateUrl parsed;
    std::string_view rest;
    if (url.rfind("https://", 0) == 0) {
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        parsed.tls = false;
        parsed.port = 80;
        rest = url.substr(7);
    } else {
        return refused();
    }
    // Covers the whole address, so neither host nor target can hold a space or a line break.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return refused();
    std::size_t path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    std::string_view target = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
    // A fragment is not part of an HTTP request, so it is cut off.
    target = target.substr(0, target.find('#'));
    // User information is refused, since the text before '@' could be taken for the host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return refused();
    std::size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 address: "[::1]" has no port, while "[::1]:8080"
    // splits at the last colon into "[::1]" and 8080.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The digits must fill the whole port text, so "80a" fails like an empty port, 0 or 65536.
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return refused();
        parsed.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return refused();
    parsed.host = std::string(authority);
    // Host names ignore case, but the loopback test and the origin comparison are exact, so the
    // host is stored in lower case.
    for (char& c : parsed.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!parsed.tls && !is_loopback_host(parsed.host)) return refused();
    parsed.target.clear();
    // An address without a path still needs a leading slash: a target of "?x=1" becomes "/?x=1",
    // and one left empty by the cut fragment becomes "/".
    if (target.empty() || target.front() != '/') parsed.target += '/';
    parsed.target.append(target);
    return parsed;
}

util::Result<UpdateUrl> parse_update_url(std::string_view url, const UpdateUrl& endpoint) {
    auto parsed = parse_update_url(url);
    if (!parsed) return parsed;
    // An https endpoint makes this false, so it cannot hand the download down to http.
    bool on_endpoint_origin = !endpoint.tls && parsed->host == endpoint.host && parsed->port == endpoint.port;
    if (!parsed->tls && !on_endpoint_origin) return util::err(fmt::format("update address not allowed: {}", url));
    return parsed;
}

util::Result<UpdateManifest> parse_update_manifest(std::string_view json_text) {
    json::Value value;
    json::Reader reader(json_text);
    if (!reader.read_value(value) || !reader.finish() || !value.is_object())
        return util::err("the update manifest is not a JSON object");
    UpdateManifest manifest;
    // `out` is generic because the optional members have another field type than the required
    // ones. A null optional member leaves its field unset; one of a wrong type fails the manifest
    // even so.
    auto text = [&](std::string_view key, bool required, auto& out) -> util::Status {
        const json::Value& member = value[key];
        if (member.is_null() && !required) return {};
        const std::string* string = member.get_string();
        if (!string) return util::err(fmt::format("the update manifest lacks \"{}\"", key));
        out = *string;
        return {};
    };
    // The list is built in order and checked afterwards, so with several bad members the error
    // names the first of them.
    for (auto status : {text("version", true, manifest.version), text("url", true, manifest.url),
                        text("signature", true, manifest.signature), text("notes", false, manifest.notes),
                        text("pub_date", false, manifest.pub_date)}) {
        if (!status) return util::err(status.error());
    }
    return manifest;
}

Updater::Updater(UpdaterSettings settings, std::filesystem::path executable, std::string current_version)
    : settings_(std::move(settings)), executable_(std::move(executable)), current_version_(std::move(current_version)) {}

// The filled address also goes back through `text`, because fetch_update takes it beside the
// parsed form.
util::Result<UpdateUrl> Updater::endpoint_url(std::string& text) const {
    text = fill_update_endpoint(settings_.endpoint, "linux", machine_architecture(), current_version_);
    return parse_update_url(text);
}

// Null means there is nothing to install; an error means the check itself failed. Offers from an
// earlier check are touched only once a newer version has passed every test.
util::Result<json::Value> Updater::check(std::chrono::milliseconds timeout) {
    if (settings_.endpoint.empty() || settings_.pubkey.empty()) return json::Value();
    std::string url;
    auto endpoint = endpoint_url(url);
    if (!endpoint) return util::err(fmt::format("update check failed: {}", endpoint.error()));
    // The manifest is limited to 1 << 20 = 1048576 bytes; the package has its own limit,
    // kMaxUpdateBytes.
    auto fetched = fetch_update(url, *endpoint, timeout, 1 << 20);
    if (!fetched) return util::err(fmt::format("update check failed: {}", fetched.error()));
    // Status 204 is the server's answer for no update, so it counts as a result and not as a
    // failure.
    if (fetched->status == 204) return json::Value();
    if (fetched->status != 200) return util::err(fmt::format("update check failed: HTTP status {}", fetched->status));
    auto manifest = parse_update_manifest(fetched->body);
    if (!manifest) return util::err(fmt::format("update check failed: {}", manifest.error()));
    // An offer whose package could never be fetched is no offer.
    if (auto package = parse_update_url(manifest->url, *endpoint); !package)
        return util::err(fmt::format("update check failed: {}", package.error()));
    std::optional<int> order = compare_versions(manifest->version, current_version_);
    if (!order) return util::err(fmt::format("update check failed: \"{}\" is no version", manifest->version));
    // Equal and older versions end here, so a check never offers a downgrade: with 1.2.0 running,
    // a manifest for 1.2.0 gives 0 and is ignored.
    if (*order <= 0) {
        LV_LOG_INFO(kLogTarget, "update {} ignored: not newer than {}", manifest->version, current_version_);
        return json::Value();
    }
    // Taken only after the fetch, so a slow server does not keep a starting download from looking
    // up its offer.
    std::lock_guard lock(mutex_);
    // Numbers are not reused, so the number of a replaced offer fails as unknown instead of
    // meaning another version.
    std::uint64_t rid = next_rid_++;
    json::Value offer = json::Value::object({
        {"rid", rid},
        {"version", manifest->version},
        {"currentVersion", current_version_},
        {"body", manifest->notes ? json::Value(*manifest->notes) : json::Value()},
        {"date", manifest->pub_date ? json::Value(*manifest->pub_date) : json::Value()},
    });
    offers_.clear();  // a new check replaces the earlier offer
    // Moved last, because the answer above still reads the manifest.
    offers_[rid] = std::move(*manifest);
    return offer;
}

// Fails early where it can: offer, key and signature encoding are examined before the long
// download. The package stays in memory until it is verified, and the offer stays stored, so a
// failed install can be tried again with the same number.
util::Status Updater::download_and_install(std::uint64_t rid, const std::shared_ptr<commands::ByteChannel>& progress) {
    UpdateManifest offer;
    {
        std::lock_guard lock(mutex_);
        auto it = offers_.find(rid);
        if (it == offers_.end()) return util::err(fmt::format("unknown update: {}", rid));
        // Works on a copy, so a check that clears the offers during the download does not disturb
        // it.
        offer = it->second;
    }
    auto key = parse_minisign_public_key(settings_.pubkey);
    if (!key) return util::err(key.error());
    std::optional<std::string> signature = base64_decode(offer.signature);
    if (!signature) return signature_refused("the manifest's signature is not base64");

    // The callbacks refer to this call's `progress`, so the observer must not be used after the
    // function returns.
    FetchObserver observer;
    observer.started = [&](std::optional<std::uint64_t> length) {
        // A length the server did not give is sent as null, so the page must cope with an unknown
        // total.
        json::Value data = json::Value::object({{"contentLength", length ? json::Value(*length) : json::Value()}});
        send_progress(progress, json::Value::object({{"event", "Started"}, {"data", std::move(data)}}));
    };
    observer.chunk = [&](std::size_t bytes) {
        json::Value data = json::Value::object({{"chunkLength", static_cast<std::uint64_t>(bytes)}});
        send_progress(progress, json::Value::object({{"event", "Progress"}, {"data", std::move(data)}}));
    };
    std::string endpoint_text;
    auto endpoint = endpoint_url(endpoint_text);
    if (!endpoint) return util::err(fmt::format("update download failed: {}", endpoint.error()));
    auto fetched = fetch_update(offer.url, *endpoint, std::chrono::minutes(30), kMaxUpdateBytes, &observer);
    if (!fetched) return util::err(fmt::format("update download failed: {}", fetched.error()));
    if (fetched->status != 200)
        return util::err(fmt::format("update download failed: HTTP status {}", fetched->status));

    // The executable is not touched before this succeeds. On failure the page gets the error as
    // the reply and no "Finished" event.
    if (auto verified = verify_minisign(fetched->body, *signature, *key); !verified) {
        LV_LOG_ERROR(kLogTarget, "{}", verified.error());
        return verified;
    }
    if (auto written = util::write_file_atomic(executable_, fetched->body, 0755); !written)
        return util::err(fmt::format("update not installed: {}", written.error()));
    ::chmod(executable_.c_str(), 0755);
    LV_LOG_INFO(kLogTarget, "update {} installed in {}", offer.version, executable_.string());
    send_progress(progress, json::Value::object({{"event", "Finished"}}));
    return {};
}

namespace {

// One check at a time: a check asked for while one runs waits for that one's answer, so that a
// page calling in a loop costs one request and its threads, not as many as it calls.
struct CheckFlight {
    // Guards both fields below, which must change together: a caller may join the list only while
    // a thread is still going to empty it.
    std::mutex mutex;
    bool running = false;
    std::vector<commands::Responder> waiting;
};

}  // namespace

void register_updater_plugins(PluginHost& host, std::shared_ptr<Updater> updater) {
    auto flight = std::make_shared<CheckFlight>();
    host.add("updater", "check", [updater, flight](const json::Value& args, const commands::Responder& respond) {
        std::chrono::milliseconds timeout(30000);
        const json::Value& given = args["timeout"];
        if (!given.is_null()) {
            std::optional<std::uint64_t> ms = given.get_u64();
            if (!ms || *ms == 0) {
                respond(commands::Reply::failure("invalid updater arguments: timeout must be a positive number"));
                return;
            }
            // Capped at 600000 ms, ten minutes; this also keeps a huge number from overflowing the
            // signed duration.
            timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 600000));
        }
        {
            std::lock_guard lock(flight->mutex);
            // Every valid caller joins the list, the one that starts the check included. A caller
            // that joins a running check gets its answer under the timeout of the one that started
            // it.
            flight->waiting.push_back(respond);
            if (flight->running) return;
            flight->running = true;
        }
        std::thread([updater, flight, timeout] {
            auto offer = updater->check(timeout);
            commands::Reply reply =
                offer ? commands::Reply::success(std::move(*offer)) : commands::Reply::failure(offer.error());
            std::vector<commands::Responder> answered;
            {
                std::lock_guard lock(flight->mutex);
                // List and flag change under one lock: a new caller is either in the swapped list
                // and answered below, or finds no check running and starts its own.
                answered.swap(flight->waiting);
                flight->running = false;
            }
            // Answered outside the lock, so a slow responder does not block new callers.
            for (const commands::Responder& waiting : answered) waiting(reply);
        }).detach();
    });
    host.add("updater", "download_and_install",
             [updater](const json::Value& args, const std::shared_ptr<commands::InvokeContext>& context,
                       commands::Responder respond) {
                 std::optional<std::uint64_t> rid = args["rid"].get_u64();
                 if (!rid) {
                     respond(commands::Reply::failure("invalid updater arguments: rid must be a number"));
                     return;
                 }
                 std::shared_ptr<commands::ByteChannel> channel;
                 // The channel is looked up before the thread starts, which then holds the channel
                 // and not the context. Without onEvent the install runs with no progress events.
                 if (context && !args["onEvent"].is_null()) channel = context->ordered_channel(args["onEvent"]);
                 // The download may take up to 30 minutes, far too long for a bridge thread, so
                 // the reply comes from this thread.
                 std::thread([updater, rid = *rid, channel, respond = std::move(respond)] {
                     auto installed = updater->download_and_install(rid, channel);
                     respond(installed ? commands::Reply::success() : commands::Reply::failure(installed.error()));
                 }).detach();
             });
}

}  // namespace lumavant::shell
