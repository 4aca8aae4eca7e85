/*
 * Gives tests an in-memory tool table with fixed answers, and the JSON helpers to build and read
 * them. small_tables wraps small_table in a factory that makes a new table at each call, while the
 * Gate given to it is shared by all of them, so one open() releases every waiting call.
 */
#pragma once
// A small tool table for the handler and transport tests: "list_effects" answers its arguments
// back, "fail" answers a tool error, "slow" waits until released.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "json/reader.h"
#include "json/writer.h"
#include "mcp/handler.h"

namespace lumavant::mcp::testing {

// Text that does not parse becomes a null value, so a typing error in a test shows up as a failed
// expectation later on.
inline json::Value parse_json(std::string_view text) {
    auto value = json::parse_value(text);
    return value ? std::move(*value) : json::Value();
}

inline json::Value text_result(std::string text) {
    return json::Value::object(
        {{"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", std::move(text)}})})},
         {"isError", false}});
}

// Holds calls of "slow" until open() is called.
struct Gate {
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex and never set back: once open, later calls pass straight through.
    bool opened = false;
    // Counts the calls that have arrived and is not lowered when they leave. It is atomic so that
    // a test can poll it without the mutex.
    std::atomic<int> waiting{0};
    void open() {
        {
            // Set under the lock, so that a waiter cannot check the flag, miss the notification
            // and then go to sleep.
            std::lock_guard lock(mutex);
            opened = true;
        }
        wake.notify_all();
    }
    void pass() {
        ++waiting;
        std::unique_lock lock(mutex);
        // Gives up after ten seconds and lets the call go on, so a test that never opens the gate
        // does not hang.
        wake.wait_for(lock, std::chrono::seconds(10), [this] { return opened; });
    }
};

inline ToolRoute route(std::string name, std::string description,
                       std::function<ToolOutcome(const ToolCall&)> call) {
    auto schema = std::make_shared<const json::Value>(json::Value::object({{"type", "object"}}));
    return ToolRoute{Tool{name, std::move(description), schema}, std::move(call)};
}

inline ToolTable small_table(std::shared_ptr<Gate> gate = nullptr) {
    ToolTable table;
    table.emplace("list_effects", route("list_effects", "Lists the effects", [](const ToolCall& call) -> ToolOutcome {
                      return text_result(call.arguments ? json::to_compact(*call.arguments) : "none");
                  }));
    table.emplace("fail", route("fail", "Fails", [](const ToolCall&) -> ToolOutcome {
                      return ToolError{-32602, "bad argument"};
                  }));
    table.emplace("add_fixture", route("add_fixture", "b", [](const ToolCall&) -> ToolOutcome { return text_result(""); }));
    table.emplace("add_device", route("add_device", "a", [](const ToolCall&) -> ToolOutcome { return text_result(""); }));
    // The closure holds its own shared pointer, which keeps the gate alive as long as the table.
    table.emplace("slow", route("slow", "Waits", [gate](const ToolCall&) -> ToolOutcome {
                      if (gate) gate->pass();
                      return text_result("slow done");
                  }));
    return table;
}

inline ToolTableFactory small_tables(std::shared_ptr<Gate> gate = nullptr) {
    return [gate] { return small_table(gate); };
}

}  // namespace lumavant::mcp::testing
