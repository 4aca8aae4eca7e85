/*
 * Turns JSON text into the REST and OSC settings and back, and keeps them in a file. File text and
 * update text both pass one shape check and then a record table of their own; an update is also
 * merged with the hash in force and has its binds checked. Loading answers a failure with
 * defaults, while updating and saving hand the error back. The view is a separate record that
 * carries a flag in place of the hash. The shared, locked record is not touched here: callers
 * fetch and replace it.
 */
#include "state/control_settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "logging/log.h"
#include "util/fs.h"

namespace lumavant::state {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::control::config";

// The form of a settings update: the same members, but password_hash may be absent (kept).
struct RestUpdate {
    bool enabled = false;
    std::uint16_t port = 0;
    std::string bind = kDefaultBind;
    // Empty optional and empty string differ: the first keeps the previous hash, the second clears
    // it.
    std::optional<std::string> password_hash;
};

struct ControlUpdate {
    // Stays optional so that the merge can tell a missing "rest" from a given one; a missing one
    // still keeps the hash.
    std::optional<RestUpdate> rest;
    OscConfig osc;
};

// The record tables also take a record as the array of its members in order, and "[]" would then
// be a whole record of defaults; the file and a settings update are only ever the object form, at
// both levels.
util::Status require_object_forms(std::string_view text) {
    // This reader only walks the shape and is then dropped; the callers parse the same text again
    // from its start to get the values.
    json::Reader reader(text);
    if (reader.peek() != json::Token::Object) return reader.wrong_type("struct ControlConfig");
    if (auto entered = reader.begin_object("struct ControlConfig"); !entered) return entered;
    for (std::string_view key;;) {
        auto more = reader.next_key(key);
        if (!more) return util::err(more.error());
        if (!*more) return {};
        std::string_view what = key == "rest" ? "struct RestConfig" : key == "osc" ? "struct OscConfig" : "";
        // Only the array form is refused here. Another wrong kind, such as a number for "rest", is
        // skipped like an ordinary member and left to the record table in the parse that follows.
        if (!what.empty() && reader.peek() == json::Token::Array) return reader.wrong_type(what);
        if (auto skipped = reader.skip(); !skipped) return skipped;
    }
}

// A host name: dot-separated labels of letters, digits and inner hyphens, the last one not all
// digits (so that "10.0.0.256" is no name either).
bool is_host_name(std::string_view name) {
    // 253 characters for the whole name and 63 for one label are the limits of DNS.
    if (name.empty() || name.size() > 253) return false;
    auto in_label = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Takes one label per round. "studio-1.local" gives "studio-1", then "local", and passes;
    // "a..b" and "host." both yield an empty label and fail.
    for (std::size_t start = 0;;) {
        std::size_t dot = name.find('.', start);
        std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // The empty test must stay first, because front() and back() are undefined on an empty
        // label.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), in_label)) return false;
        if (dot == std::string_view::npos) return !std::all_of(label.begin(), label.end(), is_digit);
        start = dot + 1;
    }
}

// What a server can listen on: a numeric IPv4 or IPv6 address, or a host name resolved at start.
// The system reads an address only up to a NUL, so a text holding one is none of them.
bool is_bind_address(const std::string& bind) {
    if (bind.find('\0') != std::string::npos) return false;
    in_addr v4{};
    in6_addr v6{};
    // Addresses are tried before names, since a plain IPv4 address ends in an all-digit label and
    // is_host_name would refuse it, as it would the colons of IPv6.
    if (::inet_pton(AF_INET, bind.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, bind.c_str(), &v6) == 1) return true;
    return is_host_name(bind);
}

// `where` names the member for the message. The value is written as a JSON string, so quotes and
// control characters in it arrive escaped: a bind of "a b" for rest.bind is reported as string "a
// b" in `rest.bind`.
util::Status require_bind_address(const std::string& bind, std::string_view where) {
    if (is_bind_address(bind)) return {};
    return util::err(fmt::format("invalid value: string {}, expected an IP address or a host name in `{}`",
                                 json::to_compact(json::Value(bind)), where));
}

// The form the user interface reads.
struct RestView {
    bool enabled = false;
    std::uint16_t port = 0;
    std::string bind;
    // Computed from the hash when the view is built; the hash itself has no member here, so it
    // cannot be written by accident.
    bool password_set = false;
};

struct ControlView {
    RestView rest;
    OscConfig osc;
};

}  // namespace

}  // namespace lumavant::state

// Declared ahead of the bodies, so that the tables of the outer records can use those of
// RestUpdate and RestView whatever the order below.
LUMAVANT_JSON_RECORD(lumavant::state::RestUpdate);
LUMAVANT_JSON_RECORD(lumavant::state::ControlUpdate);
LUMAVANT_JSON_RECORD(lumavant::state::RestView);
LUMAVANT_JSON_RECORD(lumavant::state::ControlView);

LUMAVANT_JSON_RECORD(lumavant::state::RestConfig) {
    using state::RestConfig;
    // Built once, on the first call, and shared from then on. The order of the entries is also the
    // order in which the members are written.
    static const json::RecordTable<RestConfig> table(
        "RestConfig",
        json::required("enabled", &RestConfig::enabled),
        json::required("port", &RestConfig::port),
        json::defaulted("bind", &RestConfig::bind, state::default_bind()),
        json::defaulted("password_hash", &RestConfig::password_hash));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::OscConfig) {
    using state::OscConfig;
    static const json::RecordTable<OscConfig> table(
        "OscConfig",
        json::required("enabled", &OscConfig::enabled),
        json::required("port", &OscConfig::port),
        json::defaulted("bind", &OscConfig::bind, state::default_bind()));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::ControlConfig) {
    using state::ControlConfig;
    static const json::RecordTable<ControlConfig> table(
        "ControlConfig",
        json::defaulted("rest", &ControlConfig::rest, state::rest_config_default()),
        json::defaulted("osc", &ControlConfig::osc, state::osc_config_default()));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::RestUpdate) {
    using state::RestUpdate;
    // Differs from the RestConfig table in one entry: password_hash is optional instead of
    // defaulted, so its absence remains visible after parsing.
    static const json::RecordTable<RestUpdate> table(
        "RestConfig",
        json::required("enabled", &RestUpdate::enabled),
        json::required("port", &RestUpdate::port),
        json::defaulted("bind", &RestUpdate::bind, state::default_bind()),
        json::optional("password_hash", &RestUpdate::password_hash));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::ControlUpdate) {
    using state::ControlUpdate;
    static const json::RecordTable<ControlUpdate> table(
        "ControlConfig",
        json::optional("rest", &ControlUpdate::rest),
        json::defaulted("osc", &ControlUpdate::osc, state::osc_config_default()));
    // A missing "osc" becomes the default OSC record, not the one in force; only the password hash
    // is carried over from before.
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::RestView) {
    using state::RestView;
    static const json::RecordTable<RestView> table("RestView",
                                                   json::required("enabled", &RestView::enabled),
                                                   json::required("port", &RestView::port),
                                                   json::required("bind", &RestView::bind),
                                                   json::required("password_set", &RestView::password_set));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::ControlView) {
    using state::ControlView;
    static const json::RecordTable<ControlView> table("ControlView", json::required("rest", &ControlView::rest),
                                                      json::required("osc", &ControlView::osc));
    return table;
}

namespace lumavant::state {

std::string default_bind() { return kDefaultBind; }
RestConfig rest_config_default() { return RestConfig{}; }
OscConfig osc_config_default() { return OscConfig{}; }

util::Result<ControlConfig> read_control_config(std::string_view text) {
    // The shape check has to run before the parse, which would accept the array form.
    if (auto shaped = require_object_forms(text); !shaped) return util::err(shaped.error());
    return json::parse<ControlConfig>(text);
}

// Starts from a default record and lays the update over it. With previous hash "h1", a text
// without "rest" gives REST disabled on port 9848 with "h1"; a "rest" without password_hash takes
// its own values and "h1"; one with password_hash "" ends with no hash.
util::Result<ControlConfig> read_control_config_update(std::string_view text, const std::string& previous_hash) {
    if (auto shaped = require_object_forms(text); !shaped) return util::err(shaped.error());
    auto update = json::parse<ControlUpdate>(text);
    if (!update) return util::err(update.error());
    ControlConfig config;
    config.osc = std::move(update->osc);
    // Set before the update is looked at, so the hash survives both a missing "rest" and a "rest"
    // without password_hash.
    config.rest.password_hash = previous_hash;
    if (update->rest) {
        config.rest.enabled = update->rest->enabled;
        config.rest.port = update->rest->port;
        config.rest.bind = std::move(update->rest->bind);
        if (update->rest->password_hash) config.rest.password_hash = std::move(*update->rest->password_hash);
    }
    // Checked after the merge, so a bind left out is tested as its default, which passes. The
    // first bad bind ends the update, and the caller gets no partly merged record.
    if (auto bind = require_bind_address(config.rest.bind, "rest.bind"); !bind) return util::err(bind.error());
    if (auto bind = require_bind_address(config.osc.bind, "osc.bind"); !bind) return util::err(bind.error());
    return config;
}

ControlConfig load_control_config(const std::filesystem::path& folder) {
    std::filesystem::path path = folder / kControlConfigFile;
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return ControlConfig{};
    auto text = util::read_text_file(path);
    if (!text) {
        LV_LOG_WARN(kLogTarget, "Failed to read control config: {}", text.error());
        return ControlConfig{};
    }
    auto config = read_control_config(*text);
    if (!config) {
        // The invalid file is left in place; it is replaced only when settings are next saved.
        LV_LOG_WARN(kLogTarget, "Control config invalid, using defaults: {}", config.error());
        return ControlConfig{};
    }
    return std::move(*config);
}

std::string control_config_pretty(const ControlConfig& config) { return json::to_pretty(config); }
std::string control_config_compact(const ControlConfig& config) { return json::to_compact(config); }

std::string control_settings_view_compact(const ControlConfig& config) {
    // Filled by position, so the values must follow the member order of RestView and ControlView;
    // swapping members there changes what is sent.
    ControlView view{{config.rest.enabled, config.rest.port, config.rest.bind, !config.rest.password_hash.empty()},
                     config.osc};
    return json::to_compact(view);
}

util::Status save_control_config(const std::filesystem::path& folder, const ControlConfig& config) {
    std::string text = control_config_pretty(config);
    // With an empty folder there is nothing to create, and the path below is just the file name,
    // relative to the working directory.
    if (!folder.empty()) {
        if (auto made = util::create_dirs(folder, 0700); !made)
            return util::err(fmt::format("Failed to save control config: {}", made.error()));
    }
    // The text holds the password hash, hence a file mode that lets only the owner read and write.
    if (auto written = util::write_file_atomic(folder / kControlConfigFile, text, 0600); !written)
        return util::err(fmt::format("Failed to save control config: {}", written.error()));
    return {};
}

}  // namespace lumavant::state
