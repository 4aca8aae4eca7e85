#include "shell/updater.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "json/reader.h"
#include "json/writer.h"
#include "logging/log.h"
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

std::string setting(const char* name, const char* built_in) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string(built_in);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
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

// One dot-separated identifier list of a version; numbers compare as numbers and below words.
int compare_identifiers(std::string_view a, std::string_view b) {
    auto numeric = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    while (true) {
        if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
        std::size_t da = a.find('.'), db = b.find('.');
        std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
        int order = 0;
        if (numeric(pa) && numeric(pb)) {
            order = pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : pa.compare(pb);
        } else if (numeric(pa) != numeric(pb)) {
            order = numeric(pa) ? -1 : 1;
        } else {
            order = pa.compare(pb);
        }
        if (order != 0) return order < 0 ? -1 : 1;
        a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
        b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    }
}

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    text = text.substr(0, text.find('+'));  // build metadata does not order
    std::string_view pre;
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    Version version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    version.pre = std::string(pre);
    return version;
}

// The lines of a text without their line ends ("\r\n" or "\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message, std::string_view signature) {
    if (signature.size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool valid = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                 EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return valid;
}

util::Result<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
        return util::err("BLAKE2b-512 unavailable");
    return std::string(reinterpret_cast<char*>(digest), size);
}

util::Error bad_signature(std::string_view why) { return util::err(fmt::format("update signature refused: {}", why)); }

std::string machine_architecture() {
    utsname names{};
    if (::uname(&names) != 0) return "unknown";
    return names.machine;
}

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

std::string fill_update_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                 std::string_view version) {
    replace_all(endpoint, "{{target}}", target);
    replace_all(endpoint, "{{arch}}", arch);
    replace_all(endpoint, "{{current_version}}", version);
    return endpoint;
}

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
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return refused();
    std::size_t path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    std::string_view target = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
    target = target.substr(0, target.find('#'));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return refused();
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return refused();
        parsed.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return refused();
    parsed.host = std::string(authority);
    for (char& c : parsed.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!parsed.tls && !is_loopback_host(parsed.host)) return refused();
    parsed.target.clear();
    if (target.empty() || target.front() != '/') parsed.target += '/';
    parsed.target.append(target);
    return parsed;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    auto triple = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
    if (triple(*va) != triple(*vb)) return triple(*va) < triple(*vb) ? -1 : 1;
    if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    return compare_identifiers(va->pre, vb->pre);
}

util::Result<MinisignKey> parse_minisign_public_key(std::string_view base64_of_file) {
    auto invalid = [] { return util::err("the update key is not a minisign public key"); };
    std::optional<std::string> file = base64_decode(base64_of_file);
    if (!file) return invalid();
    std::vector<std::string_view> lines = lines_of(*file);
    if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) return invalid();
    std::optional<std::string> raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return invalid();
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

util::Status verify_minisign(std::string_view data, std::string_view signature_file, const MinisignKey& key) {
    std::vector<std::string_view> lines = lines_of(signature_file);
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) return bad_signature("malformed");
    std::optional<std::string> signature = base64_decode(lines[1]);
    if (!signature || signature->size() != 74) return bad_signature("malformed");
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines[2].rfind(kTrusted, 0) != 0) return bad_signature("malformed");
    std::string_view trusted_comment = lines[2].substr(kTrusted.size());
    std::optional<std::string> global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return bad_signature("malformed");

    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return bad_signature("unknown algorithm");
    if (!std::equal(key.id.begin(), key.id.end(), signature->begin() + 2, signature->begin() + 10,
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        return bad_signature("signed with another key");
    std::string_view raw_signature = std::string_view(*signature).substr(10);
    std::string prehashed;
    if (algorithm == "ED") {
        auto digest = blake2b512(data);
        if (!digest) return util::err(digest.error());
        prehashed = std::move(*digest);
        data = prehashed;
    }
    if (!ed25519_verify(key.key, data, raw_signature)) return bad_signature("the signature does not match");
    std::string signed_comment = std::string(raw_signature) + std::string(trusted_comment);
    if (!ed25519_verify(key.key, signed_comment, *global)) return bad_signature("the trusted comment was changed");
    return {};
}

util::Result<UpdateManifest> parse_update_manifest(std::string_view json_text) {
    json::Value value;
    json::Reader reader(json_text);
    if (!reader.read_value(value) || !reader.finish() || !value.is_object())
        return util::err("the update manifest is not a JSON object");
    UpdateManifest manifest;
    auto text = [&](std::string_view key, bool required, auto& out) -> util::Status {
        const json::Value& member = value[key];
        if (member.is_null() && !required) return {};
        const std::string* string = member.get_string();
        if (!string) return util::err(fmt::format("the update manifest lacks \"{}\"", key));
        out = *string;
        return {};
    };
    for (auto status : {text("version", true, manifest.version), text("url", true, manifest.url),
                        text("signature", true, manifest.signature), text("notes", false, manifest.notes),
                        text("pub_date", false, manifest.pub_date)}) {
        if (!status) return util::err(status.error());
    }
    return manifest;
}

Updater::Updater(UpdaterSettings settings, std::filesystem::path executable, std::string current_version)
    : settings_(std::move(settings)), executable_(std::move(executable)), current_version_(std::move(current_version)) {}

util::Result<json::Value> Updater::check(std::chrono::milliseconds timeout) {
    if (settings_.endpoint.empty() || settings_.pubkey.empty()) return json::Value();
    std::string url = fill_update_endpoint(settings_.endpoint, "linux", machine_architecture(), current_version_);
    auto fetched = fetch_update(url, timeout, 1 << 20);
    if (!fetched) return util::err(fmt::format("update check failed: {}", fetched.error()));
    if (fetched->status == 204) return json::Value();
    if (fetched->status != 200) return util::err(fmt::format("update check failed: HTTP status {}", fetched->status));
    auto manifest = parse_update_manifest(fetched->body);
    if (!manifest) return util::err(fmt::format("update check failed: {}", manifest.error()));
    std::optional<int> order = compare_versions(manifest->version, current_version_);
    if (!order) return util::err(fmt::format("update check failed: \"{}\" is no version", manifest->version));
    if (*order <= 0) {
        LV_LOG_INFO(kLogTarget, "update {} ignored: not newer than {}", manifest->version, current_version_);
        return json::Value();
    }
    std::lock_guard lock(mutex_);
    std::uint64_t rid = next_rid_++;
    json::Value offer = json::Value::object({
        {"rid", rid},
        {"version", manifest->version},
        {"currentVersion", current_version_},
        {"body", manifest->notes ? json::Value(*manifest->notes) : json::Value()},
        {"date", manifest->pub_date ? json::Value(*manifest->pub_date) : json::Value()},
    });
    offers_.clear();  // a new check replaces the earlier offer
    offers_[rid] = std::move(*manifest);
    return offer;
}

util::Status Updater::download_and_install(std::uint64_t rid, const std::shared_ptr<commands::ByteChannel>& progress) {
    UpdateManifest offer;
    {
        std::lock_guard lock(mutex_);
        auto it = offers_.find(rid);
        if (it == offers_.end()) return util::err(fmt::format("unknown update: {}", rid));
        offer = it->second;
    }
    auto key = parse_minisign_public_key(settings_.pubkey);
    if (!key) return util::err(key.error());
    std::optional<std::string> signature = base64_decode(offer.signature);
    if (!signature) return bad_signature("the manifest's signature is not base64");

    FetchObserver observer;
    observer.started = [&](std::optional<std::uint64_t> length) {
        json::Value data = json::Value::object({{"contentLength", length ? json::Value(*length) : json::Value()}});
        send_progress(progress, json::Value::object({{"event", "Started"}, {"data", std::move(data)}}));
    };
    observer.chunk = [&](std::size_t bytes) {
        json::Value data = json::Value::object({{"chunkLength", static_cast<std::uint64_t>(bytes)}});
        send_progress(progress, json::Value::object({{"event", "Progress"}, {"data", std::move(data)}}));
    };
    auto fetched = fetch_update(offer.url, std::chrono::minutes(30), kMaxUpdateBytes, &observer);
    if (!fetched) return util::err(fmt::format("update download failed: {}", fetched.error()));
    if (fetched->status != 200)
        return util::err(fmt::format("update download failed: HTTP status {}", fetched->status));
    send_progress(progress, json::Value::object({{"event", "Finished"}}));

    if (auto verified = verify_minisign(fetched->body, *signature, *key); !verified) {
        LV_LOG_ERROR(kLogTarget, "{}", verified.error());
        return verified;
    }
    if (auto written = util::write_file_atomic(executable_, fetched->body, 0755); !written)
        return util::err(fmt::format("update not installed: {}", written.error()));
    ::chmod(executable_.c_str(), 0755);
    LV_LOG_INFO(kLogTarget, "update {} installed in {}", offer.version, executable_.string());
    return {};
}

void register_updater_plugins(PluginHost& host, std::shared_ptr<Updater> updater) {
    host.add("updater", "check", [updater](const json::Value& args, const commands::Responder& respond) {
        std::chrono::milliseconds timeout(30000);
        const json::Value& given = args["timeout"];
        if (!given.is_null()) {
            std::optional<std::uint64_t> ms = given.get_u64();
            if (!ms || *ms == 0) {
                respond(commands::Reply::failure("invalid updater arguments: timeout must be a positive number"));
                return;
            }
            timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 600000));
        }
        std::thread([updater, timeout, respond] {
            auto offer = updater->check(timeout);
            respond(offer ? commands::Reply::success(std::move(*offer)) : commands::Reply::failure(offer.error()));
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
                 if (context && !args["onEvent"].is_null()) channel = context->ordered_channel(args["onEvent"]);
                 std::thread([updater, rid = *rid, channel, respond = std::move(respond)] {
                     auto installed = updater->download_and_install(rid, channel);
                     respond(installed ? commands::Reply::success() : commands::Reply::failure(installed.error()));
                 }).detach();
             });
}

}  // namespace lumavant::shell
