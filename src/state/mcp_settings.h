#pragma once
// The MCP settings: whether the server starts, its port on 127.0.0.1 and the password clients send
// as a bearer token. Kept in mcp.json in the data folder and shared behind a mutex of their own
// (AppState.mcp_config).
//
//   McpConfig config = load_mcp_config(data_dir);           // never fails
//   McpConfigHandle shared = share_mcp_config(config);
//   std::string hash = shared->password_hash();             // what the bearer check reads
//
// password_hash is empty (no password) or an 8-byte salt and the SHA-256 of salt and password, both
// in lower-case hex, joined by ':' (81 characters). The password itself is never kept.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "util/result.h"

namespace lumavant::state {

inline constexpr std::uint16_t kDefaultMcpPort = 9847;
inline constexpr const char* kMcpConfigFile = "mcp.json";
inline constexpr std::size_t kPasswordSaltBytes = 8;

struct McpConfig {
    bool enabled = false;
    std::uint16_t port = kDefaultMcpPort;
    std::string password_hash;

    bool operator==(const McpConfig&) const = default;
};

// What the settings commands answer.
struct McpStatus {
    bool enabled = false;
    std::uint16_t port = kDefaultMcpPort;
    bool password_set = false;
    std::string url;
};

// The argument of mcp_update_settings: a missing or null member leaves that setting as it is.
struct McpUpdate {
    std::optional<bool> enabled;
    std::optional<std::uint16_t> port;
    std::optional<std::string> password;
};

McpStatus mcp_status(const McpConfig& config);
// The compact form, keys in declaration order.
std::string mcp_status_compact(const McpStatus& status);

// A settings text: "enabled" and "port" required, "password_hash" optional; unknown members are
// skipped, a member given twice is an error. Fails with the JSON reader's description.
util::Result<McpConfig> read_mcp_config(std::string_view text);

// mcp.json in `folder` (an empty folder: the working directory). A missing file gives the defaults
// silently; an unreadable or invalid file the defaults and one warning
// ("Failed to read MCP config: {}", "MCP config invalid, using defaults: {}").
McpConfig load_mcp_config(const std::filesystem::path& folder);

// The written form: two-space indent, no line break after the final brace.
std::string mcp_config_pretty(const McpConfig& config);

// Replaces mcp.json in `folder` atomically (mode 0600). On failure the previous file stays.
// Error: "Failed to save MCP config: {}".
util::Status save_mcp_config(const std::filesystem::path& folder, const McpConfig& config);

// The argument of mcp_update_settings: an object only (not the record's array form).
util::Result<McpUpdate> read_mcp_update(json::Reader& reader);

inline constexpr const char* kUnsendablePassword =
    "Password must consist of visible ASCII characters (no blanks, no umlauts)";
inline constexpr const char* kOverlongPassword = "Password must be at most 1024 characters long";
// The settings after `update`, or "Port must be between 1024 and 65535", or kOverlongPassword or
// kUnsendablePassword for a password no client could send; a non-empty password is hashed with a
// fresh salt, an empty one clears the hash.
util::Result<McpConfig> apply_mcp_update(McpConfig config, const McpUpdate& update);

// The process's one settings record behind its own mutex. Never hold the AppState lock while
// taking this one.
class SharedMcpConfig {
public:
    explicit SharedMcpConfig(McpConfig config) : config_(std::move(config)) {}
    McpConfig copy() const {
        std::lock_guard lock(mutex_);
        return config_;
    }
    std::string password_hash() const {
        std::lock_guard lock(mutex_);
        return config_.password_hash;
    }
    void replace(McpConfig config) {
        std::lock_guard lock(mutex_);
        config_ = std::move(config);
    }
    // Held by a settings change from its read to its commit, so that two changes never interleave;
    // readers never take it.
    std::mutex& update_mutex() const { return update_mutex_; }

private:
    mutable std::mutex mutex_;
    mutable std::mutex update_mutex_;
    McpConfig config_;
};

using McpConfigHandle = std::shared_ptr<SharedMcpConfig>;

McpConfigHandle share_mcp_config(McpConfig config);

}  // namespace lumavant::state

LUMAVANT_JSON_RECORD(lumavant::state::McpConfig);
LUMAVANT_JSON_RECORD(lumavant::state::McpStatus);
LUMAVANT_JSON_RECORD(lumavant::state::McpUpdate);
