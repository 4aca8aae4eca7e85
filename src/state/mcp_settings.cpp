/*
 * Reads, changes, reports and saves the MCP server settings. The file's record is parsed with
 * defaults as the fallback; a change arrives as a separate record of optional members, is checked
 * and laid over a copy of the settings, and the result is returned for the caller to save and
 * share. Plain passwords exist only in the update: they are hashed on the way into the settings,
 * and the status shows just whether a hash is set.
 */
#include "state/mcp_settings.h"

#include <system_error>

#include <fmt/format.h>

#include "logging/log.h"
#include "util/crypto.h"
#include "util/fs.h"

LUMAVANT_JSON_RECORD(lumavant::state::McpConfig) {
    using state::McpConfig;
    static const json::RecordTable<McpConfig> table("McpConfig",
                                                    json::required("enabled", &McpConfig::enabled),
                                                    json::required("port", &McpConfig::port),
                                                    json::defaulted("password_hash", &McpConfig::password_hash));
    // "enabled" and "port" must be present, so a file lacking either is invalid as a whole and
    // loads as defaults; a missing password_hash only means that no password is set.
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::McpStatus) {
    using state::McpStatus;
    static const json::RecordTable<McpStatus> table("McpStatus",
                                                    json::required("enabled", &McpStatus::enabled),
                                                    json::required("port", &McpStatus::port),
                                                    json::required("password_set", &McpStatus::password_set),
                                                    json::required("url", &McpStatus::url));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::state::McpUpdate) {
    using state::McpUpdate;
    static const json::RecordTable<McpUpdate> table("McpUpdate",
                                                    json::optional("enabled", &McpUpdate::enabled),
                                                    json::optional("port", &McpUpdate::port),
                                                    json::optional("password", &McpUpdate::password));
    // Every member may be absent, which apply_mcp_update takes as "leave unchanged".
    return table;
}

namespace lumavant::state {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::mcp::config";
constexpr std::uint16_t kLowestPort = 1024;

}  // namespace

// Derives the status from the settings alone, without asking whether a server is running. Port
// 9865 gives a loopback URL ending in :9865/mcp.
McpStatus mcp_status(const McpConfig& config) {
    return McpStatus{config.enabled, config.port, !config.password_hash.empty(),
                     fmt::format("http://127.0.0.1:{}/mcp", config.port)};
}

std::string mcp_status_compact(const McpStatus& status) { return json::to_compact(status); }

// The record table also reads a record as the array of its members, so [true, 9865, ""] would
// start a server nobody asked for; the file is only ever one object.
util::Result<McpConfig> read_mcp_config(std::string_view text) {
    json::Reader reader(text);
    if (reader.peek() == json::Token::Array) return reader.wrong_type("struct McpConfig");
    // Only the array form is refused above; other wrong kinds are left to this parse.
    return json::parse<McpConfig>(text);
}

McpConfig load_mcp_config(const std::filesystem::path& folder) {
    std::filesystem::path path = folder / kMcpConfigFile;
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A missing file is the normal first start and gives the defaults without a warning.
    if (ec || !std::filesystem::exists(status)) return McpConfig{};
    auto text = util::read_text_file(path);
    if (!text) {
        LV_LOG_WARN(kLogTarget, "Failed to read MCP config: {}", text.error());
        return McpConfig{};
    }
    auto config = read_mcp_config(*text);
    if (!config) {
        LV_LOG_WARN(kLogTarget, "MCP config invalid, using defaults: {}", config.error());
        return McpConfig{};
    }
    return std::move(*config);
}

std::string mcp_config_pretty(const McpConfig& config) { return json::to_pretty(config); }

util::Status save_mcp_config(const std::filesystem::path& folder, const McpConfig& config) {
    std::string text = mcp_config_pretty(config);
    // An empty folder means the working directory, where nothing needs creating.
    if (!folder.empty()) {
        if (auto made = util::create_dirs(folder, 0700); !made)
            return util::err(fmt::format("Failed to save MCP config: {}", made.error()));
    }
    if (auto written = util::write_file_atomic(folder / kMcpConfigFile, text, 0600); !written)
        return util::err(fmt::format("Failed to save MCP config: {}", written.error()));
    return {};
}

// Works on the caller's reader instead of a text, so an update can be read from inside a larger
// JSON value.
util::Result<McpUpdate> read_mcp_update(json::Reader& reader) {
    if (reader.peek() != json::Token::Object) return reader.wrong_type("struct McpUpdate");
    return json::read<McpUpdate>(reader);
}

// Works on its own copy of the settings, so an error at any step leaves the caller's record as it
// was. An update holding only port 9900 keeps enabled and the hash; port 80 is refused before
// anything is changed.
util::Result<McpConfig> apply_mcp_update(McpConfig config, const McpUpdate& update) {
    if (update.port && *update.port < kLowestPort) return util::err("Port must be between 1024 and 65535");
    if (update.enabled) config.enabled = *update.enabled;
    if (update.port) config.port = *update.port;
    if (update.password) {
        // An empty password removes the protection, while an absent one keeps the hash.
        if (update.password->empty()) {
            config.password_hash.clear();
        } else {
            // Length is tested before content, so a password failing both gets the length message,
            // and hashing sees only one that passed both.
            if (update.password->size() > util::kMaxTokenLength) return util::err(kOverlongPassword);
            if (!util::is_sendable_token(*update.password)) return util::err(kUnsendablePassword);
            auto hash = util::make_salted_hash(*update.password, kPasswordSaltBytes);
            if (!hash) return util::err(hash.error());
            config.password_hash = std::move(*hash);
        }
    }
    return config;
}

McpConfigHandle share_mcp_config(McpConfig config) { return std::make_shared<SharedMcpConfig>(std::move(config)); }

}  // namespace lumavant::state
