// The IPC bridge of a studio started by an end-to-end test: its announcement line and one
// WebSocket connection to it.
#pragma once

#include <chrono>
#include <sstream>
#include <string>

#include "http/client.h"
#include "support/e2e_studio.h"

namespace lumavant::e2e {

struct IpcSession {
    std::uint16_t port = 0;
    http::WebSocketClient::Outcome outcome;  // outcome.client set when connected, else outcome.error
};

// Reads "LUMAVANT_IPC <url> <token>" from the studio's standard output `out` and connects to the
// bridge with the token (and `origin`, when not empty).
inline IpcSession connect_to_studio(int out, std::chrono::seconds limit, bool with_origin = false) {
    IpcSession session;
    auto line = read_line(out, limit);
    if (!line) {
        session.outcome.error = "no LUMAVANT_IPC line";
        return session;
    }
    std::istringstream words(*line);
    std::string tag, url, token;
    words >> tag >> url >> token;
    const std::string prefix = "http://127.0.0.1:";
    if (tag != "LUMAVANT_IPC" || url.rfind(prefix, 0) != 0) {
        session.outcome.error = "not an announcement: " + *line;
        return session;
    }
    session.port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
    http::WebSocketClient::Options options;
    options.target = "/ipc";
    options.host = "127.0.0.1:" + std::to_string(session.port);
    if (with_origin) options.origin = "http://127.0.0.1:" + std::to_string(session.port);
    options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
    session.outcome = http::WebSocketClient::connect("127.0.0.1", session.port, options);
    return session;
}

}  // namespace lumavant::e2e
