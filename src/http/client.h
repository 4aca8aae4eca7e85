#pragma once
// Small blocking HTTP and WebSocket clients with time limits, for tests and for the program's own
// look-ups on the loopback interface. Each client runs its own event loop inside its calls.
//
//   auto page = http::fetch("127.0.0.1", port, request);
//   http::WebSocketClient::Options options;
//   options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
//   auto outcome = http::WebSocketClient::connect("127.0.0.1", port, options);
//   if (!outcome.client) ...outcome.status (e.g. 403), outcome.error...
//   outcome.client->send_text(R"({"t":"invoke","id":1,"cmd":"greet","args":{"name":"x"}})");
//   auto message = outcome.client->read();
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "util/result.h"

namespace lumavant::http {

inline constexpr std::chrono::milliseconds kClientTimeout{10000};

// Sends `request` (method, target, headers, body; "Host" defaults to "address:port") and reads
// the whole answer. Fails with the cause on a connection error or after `timeout`.
util::Result<Response> fetch(std::string_view address, std::uint16_t port, const Request& request,
                             std::chrono::milliseconds timeout = kClientTimeout);

struct WebSocketMessage {
    enum Kind { Text, Binary, Closed } kind = Text;
    std::string data;  // text, or the bytes of a binary message
    std::uint16_t close_code = 0;  // for Closed: the code the server sent (0 when none)
    std::string close_reason;
};

class WebSocketClient {
public:
    struct Options {
        std::string target = "/";
        std::string host;  // the Host header; empty: "address:port"
        std::optional<std::string> origin;
        std::vector<std::string> subprotocols;  // sent as one Sec-WebSocket-Protocol list
        std::chrono::milliseconds timeout = kClientTimeout;
    };
    struct Outcome {
        std::unique_ptr<WebSocketClient> client;  // set when the upgrade succeeded
        int status = 0;                           // the HTTP status of a refused upgrade, else 0
        Response refusal;                         // that answer
        std::string error;                        // what went wrong when no client
    };

    static Outcome connect(std::string_view address, std::uint16_t port, const Options& options);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // The subprotocol the server chose ("" when none).
    const std::string& subprotocol() const;
    util::Status send_text(std::string_view text, std::chrono::milliseconds timeout = kClientTimeout);
    util::Status send_binary(std::string_view bytes, std::chrono::milliseconds timeout = kClientTimeout);
    // The next message; a close by the server gives a Closed message. Fails on a connection error or
    // after `timeout` (the client is then unusable).
    util::Result<WebSocketMessage> read(std::chrono::milliseconds timeout = kClientTimeout);
    // The next text message, skipping binary ones. A close fails with "closed {code}".
    util::Result<std::string> read_text(std::chrono::milliseconds timeout = kClientTimeout);
    void close(std::uint16_t code = 1000);

    class Impl;

private:
    explicit WebSocketClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumavant::http
