#pragma once
// The IPC bridge: the one transport between the web user interface and the back end, in the window
// and in a browser alike. HTTP on 127.0.0.1 serves the embedded files; a WebSocket on "/ipc"
// (subprotocol "lumavant-ipc.v1", wire format in wire.h) carries commands, events and byte channels.
//
//   auto bridge = shell::IpcBridge::create(plugins);         // a fresh token; emits from now on
//   render loop, AppState, ... (events go to bridge->emit)
//   bridge->listen(io, options, dispatcher);                  // requests are served from here on
//   std::cout << shell::ipc_announcement(bridge->url(), bridge->token());
//
// Every request must carry Host "127.0.0.1:<port>" or "localhost:<port>"; an Origin, when sent,
// must be the served origin; the WebSocket upgrade must offer "lumavant-ipc.v1" and
// "auth.<token>". Anything else is answered 403 before an upgrade. A file offered for one read
// (offer_file_read) is a GET of "/read/<id>" with "Authorization: Bearer <token>": 401 without
// the token, 404 for an id unknown, used or expired. After the upgrade a frame that
// is not an invoke closes that connection with a close code; others go on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invoke.h"
#include "engine/event_sink.h"
#include "logging/throttle.h"
#include "shell/assets.h"
#include "shell/one_time_reads.h"
#include "shell/plugins.h"
#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::http {
class Server;
class WebSocketConnection;
}  // namespace lumavant::http

namespace lumavant::shell {

inline constexpr std::uint16_t kDefaultIpcPort = 9846;
inline constexpr std::string_view kIpcPath = "/ipc";
// Below it, "/<id>": a file offered for one GET (offer_file_read).
inline constexpr std::string_view kFileReadPath = "/read";

struct BridgeOptions {
    std::uint16_t port = kDefaultIpcPort;  // 0: any free port
    std::size_t max_connections = 32;      // HTTP connections, and WebSocket connections apart
    std::size_t max_message_bytes = 64 * 1024 * 1024;  // one incoming frame
    // Unsent bytes per connection; holds one reply of the largest audio file read_audio_file hands
    // over in a single reply (64 MiB, about 90 MiB once base64-encoded). Longer soundtracks stream
    // on a byte channel that waits while the connection's unsent bytes are high.
    std::size_t max_queue_bytes = 96 * 1024 * 1024;
    const AssetTable* assets = nullptr;    // null: embedded_assets()
};

class IpcBridge final : public engine::EventSink, public std::enable_shared_from_this<IpcBridge> {
public:
    // A bridge with a new token of 32 random bytes. Fails when the random source does.
    static util::Result<std::shared_ptr<IpcBridge>> create(std::shared_ptr<PluginHost> plugins);
    ~IpcBridge() override;

    // Starts serving on 127.0.0.1. Fails with the system's cause (a taken port, ...).
    util::Status listen(boost::asio::io_context& io, BridgeOptions options, std::shared_ptr<commands::Invoker> invoker);
    void stop();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/"; a browser opens it with "#token=<hex>".
    std::string url() const;
    // 64 lower-case hex digits.
    const std::string& token() const { return token_; }
    // Open WebSocket connections.
    std::size_t session_count() const;

    // Sends the event to every open WebSocket connection. Any thread; never waits. Events that
    // carry only a newest value ("master-brightness", "render-stats", "dmx-monitor",
    // "sequence-replaced") are held at most once per connection, the newest replacing an unsent
    // copy; a command's reply goes before them and after the other events queued before it, which
    // keep their order. An event larger than a connection's send queue is left out (and logged).
    // Answers and events go before byte-channel messages; the reply of a command that opened an
    // ordered channel follows the messages queued before it.
    // The path ("/read/<id>") from which one GET with "Authorization: Bearer <token>", within a
    // minute, reads the first `size` bytes of the open file `fd` (a duplicate of it is kept until
    // then); none when no duplicate or id can be had.
    std::optional<std::string> offer_file_read(int fd, std::uint64_t size);

    void emit(std::string_view name, json::Value payload) override;
    void emit_ordered(std::string_view name, std::string compact_payload) override;

    class Session;

private:
    IpcBridge(std::string token, std::shared_ptr<PluginHost> plugins);
    void add_session(const std::shared_ptr<http::WebSocketConnection>& connection);
    void remove_session(std::uint64_t id);
    std::vector<std::shared_ptr<http::WebSocketConnection>> open_sessions() const;
    void send_event(const std::vector<std::shared_ptr<http::WebSocketConnection>>& targets, std::string_view name,
                    std::string frame);

    std::string token_;
    std::shared_ptr<PluginHost> plugins_;
    std::shared_ptr<commands::Invoker> invoker_;
    std::unique_ptr<http::Server> server_;
    BridgeOptions options_;
    logging::Throttle refusal_log_;
    OneTimeReads file_reads_;
    logging::Throttle event_log_{std::chrono::seconds(5), 1};
    mutable std::mutex sessions_mutex_;
    std::vector<std::weak_ptr<http::WebSocketConnection>> sessions_;
};

// "LUMAVANT_IPC <url> <token>\n", the line printed on standard output once the bridge listens.
std::string ipc_announcement(std::string_view url, std::string_view token);

// Writes {"port","token","url"} to "ipc.json" in `runtime_dir` with mode 0600 (replaced atomically).
util::Status write_ipc_file(const std::filesystem::path& runtime_dir, std::string_view url, std::uint16_t port,
                            std::string_view token);

}  // namespace lumavant::shell
