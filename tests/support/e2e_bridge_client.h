#pragma once
// The IPC bridge of a running studio as the user interface sees it, for the end-to-end tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace lumavant::e2e {

inline json::Value parse(const std::string& text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

// The IPC bridge as the user interface sees it: invokes with their replies, events on the way kept.
class Bridge {
public:
    explicit Bridge(http::WebSocketClient& client) : client_(client) {}

    json::Value invoke(const std::string& cmd, json::Value args) {
        std::uint64_t id = ++next_id_;
        json::Value frame =
            json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_TRUE(client_.send_text(json::to_compact(frame)));
        for (int i = 0; i < 10000; ++i) {
            auto text = client_.read_text();
            if (!text) {
                ADD_FAILURE() << cmd << ": " << text.error();
                return {};
            }
            json::Value message = parse(*text);
            if (message["t"] == json::Value("reply") && message["id"] == json::Value(id)) {
                EXPECT_EQ(message["ok"], json::Value(true)) << cmd << ": " << *text;
                return message["value"];
            }
            if (message["t"] == json::Value("event")) events_.push_back(message["event"].as_string());
        }
        ADD_FAILURE() << "no reply to " << cmd;
        return {};
    }

    std::size_t events_named(std::string_view name) const {
        std::size_t count = 0;
        for (const std::string& event : events_) count += event == name ? 1 : 0;
        return count;
    }

private:
    http::WebSocketClient& client_;
    std::uint64_t next_id_ = 0;
    std::vector<std::string> events_;
};

}  // namespace lumavant::e2e
