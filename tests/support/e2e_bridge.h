// The studio as a child process with one IPC connection to it, for end-to-end tests that run
// inside a private network namespace (see e2e_studio.h).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/e2e_ipc.h"
#include "support/e2e_studio.h"

namespace lumavant::e2e {

// `lumavant-studio --headless --ipc-port 0` with its own data and runtime folders below `root`, its
// standard error written to `stderr_path`, and an IPC connection. `ok()` is false when either failed.
class StudioSession {
public:
    StudioSession(const std::filesystem::path& root, std::vector<std::string> env, const std::filesystem::path& stderr_path) {
        namespace fs = std::filesystem;
        fs::create_directories(root / "data");
        fs::create_directories(root / "xdg");
        env.push_back("LUMAVANT_DATA_DIR=" + (root / "data").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root / "xdg").string());
        std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
        if (!fs::exists(studio)) {
            ADD_FAILURE() << studio << " is not built";
            return;
        }
        child_ = spawn({"sh", "-c", "exec \"$0\" --headless --ipc-port 0 2>\"$1\"", studio, stderr_path.string()}, env);
        if (child_.pid <= 0) {
            ADD_FAILURE() << "the studio did not start";
            return;
        }
        IpcSession session = connect_to_studio(child_.out, std::chrono::seconds(60));
        if (!session.outcome.client) {
            ADD_FAILURE() << session.outcome.error;
            return;
        }
        client_ = std::move(session.outcome.client);
        port_ = session.port;
        token_ = session.token;
    }

    ~StudioSession() { stop(); }

    bool ok() const { return client_ != nullptr; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

    // One more IPC connection to the same studio, for a test that speaks on two at once; null
    // (and a failure) when it cannot be made.
    std::unique_ptr<http::WebSocketClient> connect_again() {
        auto outcome = connect_with_token(port_, token_);
        if (!outcome.client) ADD_FAILURE() << "a second connection: " << outcome.error;
        return std::move(outcome.client);
    }

    // Told of every event frame that comes before the reply: the frame and its text as it came.
    using EventWatch = std::function<void(const json::Value& event, const std::string& text)>;

    // The whole reply frame ({"t":"reply","id","ok","value"|"error"|"bytes"}); null when none came.
    json::Value invoke(const std::string& cmd, json::Value args = json::Value::object(), const EventWatch& watch = {}) {
        if (!client_) return {};
        std::uint64_t id = ++next_id_;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_TRUE(client_->send_text(json::to_compact(frame)));
        for (int i = 0; i < 100000; ++i) {
            auto text = client_->read_text(std::chrono::seconds(60));
            if (!text) {
                ADD_FAILURE() << cmd << ": " << text.error();
                return {};
            }
            json::Value message;
            json::Reader reader(*text);
            EXPECT_TRUE(reader.read_value(message)) << *text;
            if (message["t"] == json::Value("reply") && message["id"] == json::Value(id)) return message;
            if (watch && message["t"] == json::Value("event")) watch(message, *text);
        }
        ADD_FAILURE() << "no reply to " << cmd;
        return {};
    }

    // The value of a successful call; a failure fails the test.
    json::Value value(const std::string& cmd, json::Value args = json::Value::object()) {
        json::Value reply = invoke(cmd, std::move(args));
        EXPECT_EQ(reply["ok"], json::Value(true)) << cmd << ": " << json::to_compact(reply);
        return reply["value"];
    }

    // The error text of a failed call; a success fails the test.
    std::string error(const std::string& cmd, json::Value args = json::Value::object()) {
        json::Value reply = invoke(cmd, std::move(args));
        EXPECT_EQ(reply["ok"], json::Value(false)) << cmd << ": " << json::to_compact(reply);
        return reply["error"].is_string() ? reply["error"].as_string() : std::string();
    }

    // Ends the studio (SIGTERM) and gives its exit status.
    int stop() {
        if (child_.pid <= 0) return -1;
        if (client_) client_->close();
        client_.reset();
        ::kill(child_.pid, SIGTERM);
        int status = wait_for(child_.pid, std::chrono::seconds(30));
        ::close(child_.out);
        child_ = {};
        return status;
    }

private:
    Child child_;
    std::unique_ptr<http::WebSocketClient> client_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::uint64_t next_id_ = 0;
};

}  // namespace lumavant::e2e
