/*
 * Runs a loopback HTTP server that serves the user interface and carries its command calls over
 * WebSockets. listen() installs the routes and the upgrade check, and an accepted upgrade gets a
 * Session, which parses text frames, passes calls to the plugin host or the invoker, and sends the
 * answers back on its connection. In the other direction, emit() and emit_ordered() encode an
 * event once and send it to the connections in sessions_, a list guarded by sessions_mutex_ that
 * sessions join on opening and leave on closing. Sessions hold the bridge weakly, and channels
 * their connection, so neither prolongs the other's life.
 */
#include "shell/ipc_bridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <variant>

#include <fcntl.h>

#include "http/router.h"
#include "http/server.h"
#include "json/writer.h"
#include "logging/log.h"
#include "shell/bridge_security.h"
#include "shell/wire.h"
#include "util/bytes.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/paths.h"

namespace lumavant::shell {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::ipc_bridge";

// The client is not told which check failed; for upgrades the reason goes to the log instead.
http::Response forbidden() { return http::text_response(403, "Forbidden"); }

// Events whose payload is the whole newest value of something (not a change to add up): a
// connection holds at most one unsent copy of each, the newest, so a flood of them (a remote
// control turning the brightness, a script replacing a long sequence again and again) cannot
// queue up ahead of what the page waits for.
constexpr std::array<std::string_view, 4> kLatestValueEvents = {"master-brightness", "render-stats", "dmx-monitor",
                                                                "sequence-replaced"};

// The key is the event's place in the list, so "dmx-monitor" gives 2. An event outside the list
// has no key, and its unsent copies are all kept.
std::optional<std::uint32_t> latest_value_key(std::string_view event) {
    for (std::size_t i = 0; i < kLatestValueEvents.size(); ++i) {
        if (kLatestValueEvents[i] == event) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

// One byte channel of one connection. The newest message of the channel replaces an unsent one,
// so the render thread never waits on a slow page.
class ConnectionChannel final : public commands::ByteChannel {
public:
    ConnectionChannel(std::weak_ptr<http::WebSocketConnection> connection, std::uint32_t id, bool newest_only = true)
        : connection_(std::move(connection)), id_(id), newest_only_(newest_only) {}

    util::Status send(std::vector<std::uint8_t> message) override {
        // The connection is held only for the length of the call; a channel that outlives its page
        // reports an error to the sender instead of keeping the connection alive.
        auto connection = connection_.lock();
        if (!connection || !connection->is_open()) return util::err("channel closed");
        connection->send_binary(encode_channel_message(id_, message), replace_key());
        return {};
    }
    // The channel prefix goes into the room the sender left, so a preview frame is not copied here.
    std::size_t room_before() const override { return kChannelPrefixBytes; }
    util::Status send_with_room(util::PooledBuffer message) override {
        auto connection = connection_.lock();
        if (!connection || !connection->is_open()) return util::err("channel closed");
        // The prefix overwrites the first four bytes in place, so a shorter buffer has to be
        // turned away before the write.
        if (message.size() < kChannelPrefixBytes) return util::err("channel message without room for its prefix");
        // The sender's data must start at byte 4, as these four are replaced by the id: 258 is
        // written as 02 01 00 00.
        util::write_little_endian<kChannelPrefixBytes>(message.data(), id_);
        connection->send_binary(std::move(message), replace_key());
        return {};
    }
    // The figure is that of the whole connection, not of this channel alone, so other traffic
    // counts too. A closed connection reports 0.
    std::size_t unsent_bytes() const override {
        auto connection = connection_.lock();
        return connection && connection->is_open() ? connection->unsent_bytes() : 0;
    }

private:
    static constexpr std::size_t kChannelPrefixBytes = 4;
    // The channel's id serves as the key, so channels with different ids do not replace each
    // other's messages. Without a key nothing is replaced.
    std::optional<std::uint32_t> replace_key() const {
        return newest_only_ ? std::optional<std::uint32_t>(id_) : std::nullopt;
    }

    std::weak_ptr<http::WebSocketConnection> connection_;
    std::uint32_t id_;
    bool newest_only_;
};

// The context of one invocation: the connection's, noting whether the command opened an ordered
// channel. The connection sends answers before channel messages, so such a command's reply queues
// behind its messages instead (a progress report's last one, a soundtrack's last part).
class InvocationContext final : public commands::InvokeContext {
public:
    explicit InvocationContext(std::shared_ptr<commands::InvokeContext> connection)
        : connection_(std::move(connection)) {}

    std::shared_ptr<commands::ByteChannel> channel(const json::Value& argument) override {
        return connection_->channel(argument);
    }
    std::shared_ptr<commands::ByteChannel> ordered_channel(const json::Value& argument) override {
        auto opened = connection_->ordered_channel(argument);
        // An argument that names no channel yields null and leaves the flag unset, so the reply
        // keeps its normal place ahead of channel messages.
        if (opened) ordered_ = true;
        return opened;
    }
    bool connection_open() const override { return connection_->connection_open(); }
    std::optional<std::uint64_t> connection_key() const override { return connection_->connection_key(); }
    std::optional<std::string> offer_file_read(int fd, std::uint64_t size) override {
        return connection_->offer_file_read(fd, size);
    }
    bool opened_ordered_channel() const { return ordered_.load(); }

private:
    std::shared_ptr<commands::InvokeContext> connection_;
    // Atomic because a command may open its channel on one thread and answer from another.
    std::atomic<bool> ordered_{false};
};

// A number for each connection of every bridge of the process, never used twice in a run.
std::uint64_t next_connection_key() {
    static std::atomic<std::uint64_t> last{0};
    // Increment and read are one atomic step, so two connections opening at the same moment get
    // different numbers; the first is 1.
    return ++last;
}

}  // namespace

// One WebSocket connection of the bridge.
class IpcBridge::Session final : public http::WebSocketHandler,
                                 public commands::InvokeContext,
                                 public std::enable_shared_from_this<IpcBridge::Session> {
public:
    // A session is built while the upgrade is being decided, before it has a connection;
    // connection_ stays empty until on_open.
    Session(std::weak_ptr<IpcBridge> bridge, std::shared_ptr<commands::Invoker> invoker,
            std::shared_ptr<PluginHost> plugins)
        : bridge_(std::move(bridge)), invoker_(std::move(invoker)), plugins_(std::move(plugins)) {}

    void on_open(const std::shared_ptr<http::WebSocketConnection>& connection) override {
        connection_ = connection;
        // Events reach the page only from here on, as they go to the listed connections.
        if (auto bridge = bridge_.lock()) bridge->add_session(connection);
    }

    // Handles one call from the page: parse the frame, build a responder tied to the call's id,
    // then hand the call over. The answer may come later, after this method has returned.
    void on_text(std::string text) override {
        auto connection = connection_.lock();
        if (!connection) return;
        auto frame = parse_client_frame(text);
        if (auto* refusal = std::get_if<FrameRefusal>(&frame)) {
            if (auto bridge = bridge_.lock()) {
                if (auto held = bridge->refusal_log_.admit("frame"))
                    LV_LOG_WARN(kLogTarget, "IPC frame refused: {}{}", refusal->reason, logging::repeat_note(*held));
            }
            // A refused frame costs the page its whole connection, not just that one call, and
            // gets no reply frame. Only the log line is rate-limited; the close happens each time.
            connection->close(refusal->code, refusal->reason);
            return;
        }
        InvokeFrame& invoke = std::get<InvokeFrame>(frame);
        // The context holds the session strongly, so the session outlives its connection for as
        // long as a command keeps the context or the responder.
        auto context = std::make_shared<InvocationContext>(shared_from_this());
        // The responder keeps only a weak connection, so an answer to a page that has gone is
        // dropped. It asks opened_ordered_channel() when the reply is sent, not now, because the
        // command opens its channels while it runs.
        commands::Responder respond = [weak = connection_, id = invoke.id, context](commands::Reply reply) {
            if (auto target = weak.lock())
                target->send_reply_text(encode_reply(id, reply), context->opened_ordered_channel());
        };
        // Plugin calls are told apart by their name's prefix and return here, so the invoker does
        // not see them.
        if (invoke.cmd.rfind(kPluginPrefix, 0) == 0) {
            plugins_->invoke(invoke.cmd, invoke.args, respond, context);
            return;
        }
        commands::Invocation invocation;
        invocation.command = std::move(invoke.cmd);
        invocation.args = std::move(invoke.args);
        invocation.context = context;
        invoker_->invoke(std::move(invocation), std::move(respond));
    }

    // Binary messages go only from the bridge to the page, for channel data; one coming the other
    // way ends the connection.
    void on_binary(std::vector<std::uint8_t>) override {
        if (auto connection = connection_.lock())
            connection->close(http::close_code::unsupported_data, "binary frames are not accepted");
    }

    void on_close() override {
        auto connection = connection_.lock();
        // Two different numbers are in use: the session list knows a connection by its id(), while
        // the invoker knows it by key_, the value that connection_key() gave to commands.
        if (auto bridge = bridge_.lock(); bridge && connection) bridge->remove_session(connection->id());
        // Tells the invoker by key, which works even when the connection object is already gone.
        if (invoker_) invoker_->connection_closed(key_);
    }

    std::shared_ptr<commands::ByteChannel> channel(const json::Value& argument) override {
        std::optional<std::uint32_t> id = parse_channel_reference(argument);
        if (!id) return nullptr;
        return std::make_shared<ConnectionChannel>(connection_, *id);
    }

    std::shared_ptr<commands::ByteChannel> ordered_channel(const json::Value& argument) override {
        std::optional<std::uint32_t> id = parse_channel_reference(argument);
        if (!id) return nullptr;
        // The false turns replacement off: each message stays queued, as a reader that needs every
        // part requires.
        return std::make_shared<ConnectionChannel>(connection_, *id, false);
    }

    bool connection_open() const override {
        auto connection = connection_.lock();
        return connection && connection->is_open();
    }

    std::optional<std::uint64_t> connection_key() const override { return key_; }

    // The bridge, not the session, keeps the offer, since the file is fetched by a separate HTTP
    // request.
    std::optional<std::string> offer_file_read(int fd, std::uint64_t size) override {
        auto bridge = bridge_.lock();
        if (!bridge) return std::nullopt;
        return bridge->offer_file_read(fd, size);
    }

private:
    const std::uint64_t key_ = next_connection_key();
    std::weak_ptr<IpcBridge> bridge_;
    std::shared_ptr<commands::Invoker> invoker_;
    std::shared_ptr<PluginHost> plugins_;
    std::weak_ptr<http::WebSocketConnection> connection_;
};

util::Result<std::shared_ptr<IpcBridge>> IpcBridge::create(std::shared_ptr<PluginHost> plugins) {
    // The 32 random bytes become a token of 64 hex digits. If the system gives no randomness,
    // there is no bridge.
    auto bytes = util::random_bytes(32);
    if (!bytes) return util::err(bytes.error());
    if (!plugins) plugins = std::make_shared<PluginHost>();
    // The bridge has to be owned by a shared_ptr: listen() takes weak_from_this(), and with an
    // empty one file reads and upgrades would be answered with 503.
    return std::shared_ptr<IpcBridge>(new IpcBridge(util::hex_encode(*bytes), std::move(plugins)));
}

IpcBridge::IpcBridge(std::string token, std::shared_ptr<PluginHost> plugins)
    : token_(std::move(token)), plugins_(std::move(plugins)) {}

IpcBridge::~IpcBridge() { stop(); }

util::Status IpcBridge::listen(boost::asio::io_context& io, BridgeOptions options,
                               std::shared_ptr<commands::Invoker> invoker) {
    // stop() leaves server_ set, so a bridge that was stopped cannot listen again either; a new
    // one has to be created.
    if (server_) return util::err("the IPC bridge is listening already");
    // Kept beyond this call because send_event later measures frames against max_queue_bytes.
    options_ = options;
    invoker_ = std::move(invoker);
    // The asset route captures this bare pointer, so a table passed in the options has to outlive
    // the server.
    const AssetTable* assets = options.assets ? options.assets : &embedded_assets();

    // The port is known only after binding (port 0), so the checks read it from the request.
    http::Router router;
    // Runs ahead of the routes below, for pages and file reads alike. The upgrade handler is given
    // to the server separately and makes the same two checks itself.
    router.use([](http::Request& request, const http::Handler& next) {
        if (!host_allowed(request.headers.get("Host"), request.local_port)) return forbidden();
        if (!origin_allowed(request.headers.get("Origin"), request.local_port)) return forbidden();
        return next(request);
    });
    // A file offered for one read (offer_file_read): the session's token as a bearer besides the
    // id, so that neither alone reads it. No CORS headers: only the served page's origin may read it.
    router.get(std::string(kFileReadPath) + "/{id}", [weak = weak_from_this()](http::Request& request) {
        auto bridge = weak.lock();
        if (!bridge) return http::text_response(503, "Service Unavailable");
        std::optional<std::string_view> authorization = request.headers.get("Authorization");
        // The whole header value is compared, scheme included, so "bearer" in lower case is
        // refused as well.
        if (!authorization || !util::constant_time_equal(*authorization, "Bearer " + bridge->token_)) {
            if (auto held = bridge->refusal_log_.admit("file read"))
                LV_LOG_WARN(kLogTarget, "file read from {} refused: missing or wrong token{}", request.remote_address,
                            logging::repeat_note(*held));
            return http::text_response(401, "Unauthorized");
        }
        // HEAD would use the id up without reading a byte.
        std::shared_ptr<const http::FileBody> file;
        // Taking comes after the token check, so a request without the token cannot use up an id
        // meant for the page.
        if (request.method == "GET") file = bridge->file_reads_.take(request.params["id"], OneTimeReads::Clock::now());
        // A HEAD request and an id that take() does not honour get the same answer.
        if (!file) return http::text_response(404, "Not Found");
        http::Response response;
        response.file_body = std::move(file);
        response.headers.set("Content-Type", "application/octet-stream");
        // The file is offered for a single read, so no copy should stay behind in a cache.
        response.headers.set("Cache-Control", "no-store");
        response.headers.set("X-Content-Type-Options", "nosniff");
        return response;
    });
    router.get("/*", [assets](http::Request& request) {
        // The table is searched by decoded paths; a malformed escape ends here with 400 rather
        // than falling through to the start page.
        std::optional<std::string> path = http::percent_decode(request.path);
        if (!path) return http::text_response(400, "Bad Request");
        const EmbeddedAsset* asset = resolve_asset(*assets, *path);
        if (!asset) return http::text_response(404, "Not Found");
        // The type comes from the entry found, not from the path requested: "/about" answered by
        // "/about.html" has to be sent as HTML, though its own name has no extension.
        http::Response response = http::text_response(200, std::string(asset->bytes),
                                                      std::string(content_type_for(asset->path)));
        // Built for each response, because the policy names the port and that is taken from the
        // request.
        response.headers.set("Content-Security-Policy",
                             content_security_policy(request.local_port, assets->script_hashes));
        response.headers.set("X-Content-Type-Options", "nosniff");
        response.headers.set("Referrer-Policy", "no-referrer");
        // The browser may keep a copy but has to ask again before using it, so files of a newer
        // build are not hidden by old ones.
        response.headers.set("Cache-Control", "no-cache");
        return response;
    });

    std::weak_ptr<IpcBridge> weak = weak_from_this();
    // The bridge is captured weakly because it owns the server, which owns this handler; a strong
    // pointer would close a circle and the bridge would not be destroyed. The invoker and the
    // plugins are shared.
    auto upgrade = [weak, invoker = invoker_, plugins = plugins_](http::Request& request) {
        http::UpgradeDecision decision;
        auto bridge = weak.lock();
        if (!bridge) {
            decision.refusal = http::text_response(503, "Service Unavailable");
            return decision;
        }
        const char* problem = nullptr;
        if (!host_allowed(request.headers.get("Host"), request.local_port)) {
            problem = "foreign Host";
        } else if (!origin_allowed(request.headers.get("Origin"), request.local_port)) {
            // The order decides the answer: a foreign Host or Origin gets 403 whatever the path,
            // and a wrong path gets 404 without a log line or a look at the token.
            problem = "foreign Origin";
        } else if (request.path != kIpcPath) {
            decision.refusal = http::text_response(404, "Not Found");
            return decision;
        } else if (!subprotocols_authorized(offered_subprotocols(request.headers.get_all("Sec-WebSocket-Protocol")),
                                            bridge->token_)) {
            problem = "missing or wrong token";
        }
        if (problem) {
            // Any local page can knock as often as it likes: the refusals are logged at a bounded rate.
            if (auto held = bridge->refusal_log_.admit("refused"))
                LV_LOG_WARN(kLogTarget, "IPC connection from {} refused: {}{}", request.remote_address, problem,
                            logging::repeat_note(*held));
            decision.refusal = forbidden();
            return decision;
        }
        // Of the subprotocols offered, only the protocol's name is sent back, so the token is not
        // repeated in the response.
        decision.subprotocol = std::string(kIpcSubprotocol);
        decision.handler = std::make_shared<Session>(weak, invoker, plugins);
        return decision;
    };

    http::ServerOptions server_options;
    server_options.address = "127.0.0.1";
    // With port 0 the system picks a free one, and port() tells which after the start.
    server_options.port = options.port;
    server_options.max_connections = options.max_connections;
    // The same limit as for connections in general, so WebSockets alone may fill all the places.
    server_options.max_websockets = options.max_connections;
    server_options.max_websocket_message_bytes = options.max_message_bytes;
    server_options.max_websocket_queue_bytes = options.max_queue_bytes;
    // Pages and the upgrade take no body: a request is answered without waiting for one.
    server_options.reads_bodies = false;
    auto server = http::Server::start(io, server_options, router.as_handler(), upgrade);
    // server_ is still empty after a failed start, so listen() can be called again, for instance
    // with another port.
    if (!server) return util::err(server.error());
    server_ = std::move(*server);
    return {};
}

std::optional<std::string> IpcBridge::offer_file_read(int fd, std::uint64_t size) {
    // The offer gets a descriptor of its own, so the caller may close `fd` as soon as this
    // returns. F_DUPFD_CLOEXEC also keeps the copy out of programs this process starts.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    auto id = file_reads_.offer(std::make_shared<http::FileBody>(copy, size), OneTimeReads::Clock::now());
    if (!id) return std::nullopt;
    // The path holds the id but not the token; the page has to send that as the bearer when it
    // fetches the file.
    return std::string(kFileReadPath) + "/" + *id;
}

void IpcBridge::stop() {
    // Calling this before listen() does nothing, and since the destructor calls it again, the
    // server's stop() can run more than once.
    if (server_) server_->stop();
}

// 0 means that listen() has not succeeded, and url() then carries that 0 too.
std::uint16_t IpcBridge::port() const { return server_ ? server_->port() : 0; }

std::string IpcBridge::url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

std::size_t IpcBridge::session_count() const {
    std::lock_guard lock(sessions_mutex_);
    // Counts list entries, so a connection that has died but was not yet removed is included.
    return sessions_.size();
}

void IpcBridge::add_session(const std::shared_ptr<http::WebSocketConnection>& connection) {
    std::lock_guard lock(sessions_mutex_);
    sessions_.push_back(connection);
}

void IpcBridge::remove_session(std::uint64_t id) {
    std::lock_guard lock(sessions_mutex_);
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [id](const std::weak_ptr<http::WebSocketConnection>& weak) {
                                       auto connection = weak.lock();
                                       // Entries whose connection no longer exists are swept out
                                       // along with the one asked for, so the list does not fill
                                       // with dead pointers.
                                       return !connection || connection->id() == id;
                                   }),
                    sessions_.end());
}

// Hands out strong pointers so that sending happens after the lock is released. With the mutex
// held, a send that led to on_close on the same thread would block in remove_session.
std::vector<std::shared_ptr<http::WebSocketConnection>> IpcBridge::open_sessions() const {
    std::vector<std::shared_ptr<http::WebSocketConnection>> targets;
    std::lock_guard lock(sessions_mutex_);
    for (const auto& weak : sessions_) {
        if (auto connection = weak.lock()) targets.push_back(std::move(connection));
    }
    return targets;
}

void IpcBridge::emit(std::string_view name, json::Value payload) {
    auto targets = open_sessions();
    // With no page connected, the payload is not encoded at all.
    if (targets.empty()) return;
    send_event(targets, name, encode_event(name, payload));
}

// The payload arrives as finished JSON text and is not parsed or checked here, so the caller
// answers for its validity.
void IpcBridge::emit_ordered(std::string_view name, std::string compact_payload) {
    auto targets = open_sessions();
    if (targets.empty()) return;
    send_event(targets, name, encode_event_text(name, compact_payload));
}

// A frame larger than a connection's whole send queue would overflow it and close the connection
// (every window at once): such an event is left out instead, and logged at a bounded rate.
void IpcBridge::send_event(const std::vector<std::shared_ptr<http::WebSocketConnection>>& targets,
                           std::string_view name, std::string frame) {
    // A frame of exactly the limit still goes out. The test looks at this frame alone, not at what
    // a connection already has queued.
    if (frame.size() > options_.max_queue_bytes) {
        if (auto held = event_log_.admit())
            LV_LOG_WARN(kLogTarget, "IPC event \"{}\" of {} bytes left out: larger than a connection's send queue ({} bytes){}",
                        name, frame.size(), options_.max_queue_bytes, logging::repeat_note(*held));
        return;
    }
    // Each connection is given the same encoded frame, and a slow page's backlog is kept per
    // connection, so it does not hold up the others.
    for (const auto& connection : targets) connection->send_text(frame, latest_value_key(name));
}

// One line of three fields parted by single spaces. This works because neither the bridge's URL
// nor its hex token contains a space, and the closing newline tells a reader that the token is
// complete.
std::string ipc_announcement(std::string_view url, std::string_view token) {
    std::string line = "LUMAVANT_IPC ";
    line += url;
    line += ' ';
    line += token;
    line += '\n';
    return line;
}

util::Status write_ipc_file(const std::filesystem::path& runtime_dir, std::string_view url, std::uint16_t port,
                            std::string_view token) {
    json::Value record = json::Value::object({{"url", url}, {"port", port}, {"token", token}});
    // Mode 0600 limits the file to its owner, since the token in it opens the bridge. The atomic
    // write keeps a reader from finding half a record.
    return util::write_file_atomic(runtime_dir / util::kIpcFileName, json::to_pretty(record), 0600);
}

}  // namespace lumavant::shell
