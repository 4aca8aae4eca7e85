#pragma once
// The tool catalogue over a real AppState: the render sender leads either to a channel the test
// reads itself, to a running render loop, or nowhere. Calls go through the table as the session
// handler makes them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "effects/registry.h"
#include "engine/event_sink.h"
#include "engine/render_command.h"
#include "engine/render_loop.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "mcp/tool_table.h"
#include "support/render_loop_stop.h"

namespace lumavant::mcp::testing {

inline json::Value parse(std::string_view text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

enum class RenderLoopKind { Channel, Thread, None };

struct ToolHarness {
    explicit ToolHarness(RenderLoopKind kind = RenderLoopKind::Channel,
                         std::size_t capacity = engine::kRenderChannelCapacity)
        : events(std::make_shared<engine::RecordingEventSink>()) {
        state::AppState record;
        effects::register_builtin_effects(record.effect_registry);
        if (kind == RenderLoopKind::Channel) {
            auto [tx, rx] = util::make_channel<engine::RenderCommand>(capacity);
            record.render_tx = std::move(tx);
            receiver = std::move(rx);
        } else if (kind == RenderLoopKind::Thread) {
            auto sender = engine::start_render_loop(engine::RenderLoopOptions{events, nullptr});
            EXPECT_TRUE(sender);
            if (sender) record.render_tx = std::move(*sender);
            thread = true;
        }
        context.events = events;
        context.state = state::new_app_state(std::move(record));
    }
    ~ToolHarness() {
        if (!thread) return;
        auto sender = context.state->lock()->render_tx;
        if (sender) {
            EXPECT_TRUE(lumavant::testing::stop_render_loop(*sender)) << "the render loop did not end";
        }
    }
    ToolHarness(const ToolHarness&) = delete;
    ToolHarness& operator=(const ToolHarness&) = delete;

    // The call as the handler routes it; arguments as JSON text, or none.
    ToolOutcome call(std::string_view name, std::optional<std::string_view> arguments = std::nullopt) {
        auto route = table.find(std::string(name));
        if (route == table.end()) {
            ADD_FAILURE() << "no tool " << name;
            return ToolError{0, "no tool"};
        }
        std::optional<json::Value> args;
        if (arguments) args = parse(*arguments);
        return route->second.call(ToolCall{context, name, args ? &*args : nullptr});
    }

    // The one text of a successful answer (fails the test otherwise).
    std::string text(std::string_view name, std::optional<std::string_view> arguments = std::nullopt) {
        ToolOutcome outcome = call(name, arguments);
        if (auto* error = std::get_if<ToolError>(&outcome)) {
            ADD_FAILURE() << name << " failed: " << error->code << " " << error->message;
            return {};
        }
        const json::Value& result = std::get<json::Value>(outcome);
        EXPECT_EQ(result["isError"], json::Value(false));
        EXPECT_EQ(result.size(), 2u);
        const json::Value& content = result["content"];
        EXPECT_EQ(content.size(), 1u);
        EXPECT_EQ(content[0]["type"], json::Value("text"));
        const std::string* text = content[0]["text"].get_string();
        return text ? *text : std::string();
    }

    // The error of a failed answer (fails the test otherwise).
    ToolError error(std::string_view name, std::optional<std::string_view> arguments = std::nullopt) {
        ToolOutcome outcome = call(name, arguments);
        if (auto* error = std::get_if<ToolError>(&outcome)) return *error;
        ADD_FAILURE() << name << " answered " << json::to_compact(std::get<json::Value>(outcome));
        return {};
    }

    // Every command queued so far (channel kind only), oldest first.
    std::vector<engine::RenderCommand> sent() {
        std::vector<engine::RenderCommand> out;
        for (;;) {
            std::optional<engine::RenderCommand> command;
            if (receiver.try_receive(command) != util::ReceiveStatus::Received) return out;
            out.push_back(std::move(*command));
        }
    }

    std::shared_ptr<engine::RecordingEventSink> events;
    ToolContext context;
    ToolTable table = tool_router();
    engine::RenderReceiver receiver;
    bool thread = false;
};

}  // namespace lumavant::mcp::testing
