#pragma once
// The remote-control settings: one ControlConfig with the REST and the OSC records, kept in
// control.json in the data folder and shared behind a mutex of its own (AppState.control_config).
//
//   ControlConfig config = load_control_config(data_dir);        // never fails
//   auto read = read_control_config(R"({"rest":{"enabled":true,"port":0}})");
//   auto saved = save_control_config(data_dir, *read);           // atomic, 0600
//
// password_hash is empty (no token) or a salted hash (util::make_salted_hash); the token itself is
// never kept.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "json/json.h"
#include "util/result.h"

namespace lumavant::state {

inline constexpr const char* kDefaultBind = "127.0.0.1";
std::string default_bind();

struct RestConfig {
    bool enabled = false;
    std::uint16_t port = 9848;
    std::string bind = kDefaultBind;
    std::string password_hash;

    bool operator==(const RestConfig&) const = default;
};

struct OscConfig {
    bool enabled = false;
    std::uint16_t port = 9000;
    std::string bind = kDefaultBind;

    bool operator==(const OscConfig&) const = default;
};

struct ControlConfig {
    RestConfig rest;
    OscConfig osc;

    bool operator==(const ControlConfig&) const = default;
};

RestConfig rest_config_default();
OscConfig osc_config_default();

inline constexpr const char* kControlConfigFile = "control.json";

// A settings text: "rest" and "osc" may be missing (their defaults); inside them "enabled" and
// "port" are required, "bind" and "password_hash" optional; unknown members are skipped. Fails with
// the JSON reader's description.
util::Result<ControlConfig> read_control_config(std::string_view text);

// A settings update may leave "password_hash" out; that keeps the hash in force instead of
// clearing it. `previous_hash` is put in then; an explicit "" still clears it. Unlike a file, an
// update must be the object form (not the records' array form), and each "bind" an IP address or
// a host name, so that a bind no server could listen on is refused when it is saved.
util::Result<ControlConfig> read_control_config_update(std::string_view text, const std::string& previous_hash);

// control.json in `folder` (an empty folder: the working directory). A missing file gives the
// defaults silently; an unreadable or invalid file the defaults and one warning.
ControlConfig load_control_config(const std::filesystem::path& folder);

// Replaces control.json in `folder` atomically (mode 0600; a folder it creates gets 0700). On
// failure the previous file stays. Errors: "Control config serialization failed: {}",
// "Failed to save control config: {}".
util::Status save_control_config(const std::filesystem::path& folder, const ControlConfig& config);

// The written form: two-space indent, no line break after the final brace.
std::string control_config_pretty(const ControlConfig& config);
// The compact form of the whole record, hash included (members in the written order).
std::string control_config_compact(const ControlConfig& config);
// What the user interface reads: the record with "password_set" (whether a token is set) in the
// place of "password_hash", so that no hash ever leaves the back end.
//   {"rest":{"enabled":false,"port":9848,"bind":"127.0.0.1","password_set":false},"osc":{...}}
std::string control_settings_view_compact(const ControlConfig& config);

// The process's one settings record behind its own mutex. Never hold the AppState lock while
// taking this one.
class SharedControlConfig {
public:
    explicit SharedControlConfig(ControlConfig config) : config_(std::move(config)) {}
    ControlConfig copy() const {
        std::lock_guard lock(mutex_);
        return config_;
    }
    std::string password_hash() const {
        std::lock_guard lock(mutex_);
        return config_.rest.password_hash;
    }
    void replace(ControlConfig config) {
        std::lock_guard lock(mutex_);
        config_ = std::move(config);
    }

private:
    mutable std::mutex mutex_;
    ControlConfig config_;
};

using ControlConfigHandle = std::shared_ptr<SharedControlConfig>;

}  // namespace lumavant::state

LUMAVANT_JSON_RECORD(lumavant::state::RestConfig);
LUMAVANT_JSON_RECORD(lumavant::state::OscConfig);
LUMAVANT_JSON_RECORD(lumavant::state::ControlConfig);
