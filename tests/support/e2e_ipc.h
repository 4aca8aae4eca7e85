// The IPC bridge of a studio started by an end-to-end test: its announcement line and one
// WebSocket connection to it; IpcConnection also keeps the events and byte-channel messages that
// arrive on the way to a reply.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/e2e_studio.h"

namespace lumavant::e2e {

// The url, port and token of a "LUMAVANT_IPC <url> <token>" line; port 0 when it is none.
struct Announcement {
    std::string url;
    std::uint16_t port = 0;
    std::string token;
};

inline Announcement parse_announcement(const std::string& line) {
    std::istringstream words(line);
    std::string tag;
    Announcement announced;
    words >> tag >> announced.url >> announced.token;
    const std::string prefix = "http://127.0.0.1:";
    if (tag != "LUMAVANT_IPC" || announced.url.rfind(prefix, 0) != 0 || announced.url.size() == prefix.size()) return {};
    announced.port = static_cast<std::uint16_t>(std::stoi(announced.url.substr(prefix.size())));
    return announced;
}

// A WebSocket connection to the bridge on `port` with `token` (and the served origin when asked).
inline http::WebSocketClient::Outcome connect_with_token(std::uint16_t port, const std::string& token,
                                                         bool with_origin = false) {
    http::WebSocketClient::Options options;
    options.target = "/ipc";
    options.host = "127.0.0.1:" + std::to_string(port);
    if (with_origin) options.origin = "http://127.0.0.1:" + std::to_string(port);
    options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
    return http::WebSocketClient::connect("127.0.0.1", port, options);
}

struct IpcSession {
    std::uint16_t port = 0;
    std::string token;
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
    Announcement announced = parse_announcement(*line);
    if (announced.port == 0) {
        session.outcome.error = "not an announcement: " + *line;
        return session;
    }
    session.port = announced.port;
    session.token = announced.token;
    session.outcome = connect_with_token(announced.port, announced.token, with_origin);
    return session;
}

inline json::Value parse_json(const std::string& text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text.substr(0, 200);
    return value;
}

struct SeenEvent {
    std::string name;
    json::Value payload;
};

class IpcConnection {
public:
    // Connects to the bridge of `announced`; `client` is null when that failed (the test fails).
    explicit IpcConnection(const Announcement& announced) {
        auto outcome = connect_with_token(announced.port, announced.token);
        EXPECT_TRUE(outcome.client) << outcome.error;
        client = std::move(outcome.client);
    }

    // The whole reply frame; events that arrive before it are kept in `events`.
    json::Value invoke(const std::string& cmd, json::Value args = json::Value::object()) {
        if (!client) return {};
        std::uint64_t id = next_id_++;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_TRUE(client->send_text(json::to_compact(frame)));
        for (;;) {
            auto received = client->read(std::chrono::seconds(60));
            if (!received || received->kind == http::WebSocketMessage::Closed) {
                ADD_FAILURE() << cmd << ": " << (received ? "closed" : received.error());
                return {};
            }
            if (received->kind == http::WebSocketMessage::Binary) {
                binary.push_back(std::move(received->data));
                continue;
            }
            json::Value message = parse_json(received->data);
            if (message["t"] == json::Value("event")) {
                events.push_back({message["event"].get_string() ? *message["event"].get_string() : "",
                                  message["payload"]});
                continue;
            }
            if (message["t"] == json::Value("reply") && message["id"] == json::Value(id)) return message;
        }
    }

    json::Value ok(const std::string& cmd, json::Value args = json::Value::object()) {
        json::Value reply = invoke(cmd, std::move(args));
        EXPECT_EQ(reply["ok"], json::Value(true)) << cmd << ": " << json::to_compact(reply);
        return reply["value"];
    }

    std::string error(const std::string& cmd, json::Value args = json::Value::object()) {
        json::Value reply = invoke(cmd, std::move(args));
        EXPECT_EQ(reply["ok"], json::Value(false)) << cmd << ": " << json::to_compact(reply);
        const std::string* text = reply["error"].get_string();
        return text ? *text : std::string("(no error text)");
    }

    // The events named `name` seen so far, taken out of `events`.
    std::vector<SeenEvent> take(const std::string& name) {
        std::vector<SeenEvent> found, rest;
        for (SeenEvent& event : events) (event.name == name ? found : rest).push_back(std::move(event));
        events = std::move(rest);
        return found;
    }

    std::unique_ptr<http::WebSocketClient> client;
    std::vector<SeenEvent> events;
    std::vector<std::string> binary;  // byte-channel messages: the channel id (4 bytes LE), then the bytes

private:
    std::uint64_t next_id_ = 1;
};

}  // namespace lumavant::e2e
