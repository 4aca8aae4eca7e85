// Helpers of the end-to-end tests of the remote-control transports: child output, file text, a
// port from the log, a show cue, and one IPC connection to the studio that waits for replies.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/sequence.h"
#include "support/e2e_ipc.h"
#include "support/e2e_studio.h"

namespace lumavant::e2e {

inline void run_ok(const std::vector<std::string>& argv) {
    Child child = spawn(argv, {}, false);
    ASSERT_EQ(wait_for(child.pid, std::chrono::seconds(30)), 0) << argv[0] << " " << argv[1];
}

// Everything a child writes to its standard output.
inline std::string output_of(const std::vector<std::string>& argv) {
    Child child = spawn(argv, {}, true);
    if (child.pid <= 0) return {};
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(child.out, buffer, sizeof(buffer));
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(child.out);
    wait_for(child.pid, std::chrono::seconds(30));
    return out;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The decimal number after `marker` in the file at `path`, once it appears (0 after a minute).
inline std::uint16_t wait_for_port_in(const std::filesystem::path& path, const std::string& marker) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = file_text(path);
        std::size_t at = text.find(marker);
        if (at != std::string::npos) return static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// The cue list of set_cues with one show cue "1" "Opening" of a 60 s sequence.
inline std::string show_cues_json() {
    model::Sequence sequence;
    sequence.id = "show-1";
    sequence.label = "Show";
    sequence.duration_ms = 60000;
    std::string cue = R"({"number":"1","label":"Opening","action":{"kind":"show","sequence":)" +
                      model::write_sequence_pretty(sequence) + "}}";
    return "[" + cue + "]";
}

// One IPC connection that only waits for replies.
class Ipc {
public:
    explicit Ipc(http::WebSocketClient& client) : client_(client) {}

    json::Value invoke(const std::string& cmd, json::Value args) {
        std::uint64_t id = next_id_++;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_TRUE(client_.send_text(json::to_compact(frame)));
        for (;;) {
            auto message = client_.read();
            if (!message || message->kind == http::WebSocketMessage::Closed) {
                ADD_FAILURE() << "no reply to " << cmd;
                return {};
            }
            if (message->kind != http::WebSocketMessage::Text) continue;
            json::Value value = parse_json(message->data);
            if (value["t"] == json::Value("reply") && value["id"] == json::Value(id)) return value;
        }
    }

private:
    http::WebSocketClient& client_;
    std::uint64_t next_id_ = 1;
};

}  // namespace lumavant::e2e
