/*
 * Lets a test run a command by name and have its answer at once. call passes an invocation to the
 * dispatcher and returns what the callback stored; ok and error add the expected outcome, and the
 * add_ helpers build on ok and return the new id. State, events and the receiving end of the
 * render channel are open members, so a test can look past the reply at what a command changed,
 * announced or sent.
 */
#pragma once
// A dispatcher with every command registered over one AppState, window commands run inline, events
// recorded, and a render channel whose commands the test takes out itself.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command_test_support.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "engine/event_sink.h"
#include "engine/render_command.h"
#include "json/reader.h"
#include "json/writer.h"

namespace lumavant::commands::testing {

struct Studio {
    // `data_dir`: the folder the application names; none: the program's own rule.
    explicit Studio(bool with_render_loop = true, std::optional<std::filesystem::path> data_dir = std::nullopt) {
        // The members have their initial values before this body runs, so the event sink already
        // exists when it is put into the hooks.
        state::Application::Hooks hooks;
        hooks.events = events;
        // The lambda keeps its own copy of the path, so it does not depend on the constructor's
        // parameter.
        if (data_dir) hooks.data_dir = [dir = *data_dir]() -> util::Result<std::filesystem::path> { return dir; };
        app = std::make_shared<state::Application>(std::move(hooks));
        state::AppState initial;
        // Without a render loop neither end of the channel is set, and commands that need to send
        // report an error.
        if (with_render_loop) {
            auto [sender, receiver] = util::make_channel<engine::RenderCommand>(engine::kRenderChannelCapacity);
            initial.render_tx = std::move(sender);
            // The receiver stays with the test and nothing else reads it, so commands pile up
            // until the test takes them or the capacity is reached.
            render_rx = std::move(receiver);
        }
        state = state::new_app_state(std::move(initial));
        // The application and the test share this state, so a lock taken by the test sees what the
        // commands wrote.
        app->manage_app_state(state);
        // The job runs before this function returns, so a command handed to it has done its work
        // when call looks at the result.
        dispatcher = std::make_unique<Dispatcher>(app, nullptr, [](std::function<void()> job) { job(); });
        register_all_commands(*dispatcher);
    }

    Reply call(std::string command, json::Value args = json::Value::object()) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        // This reply stays if no answer came. The callback writes to a local variable, so commands
        // must answer before invoke returns.
        Reply out = Reply::failure("no answer");
        dispatcher->invoke(std::move(invocation), [&](Reply reply) { out = std::move(reply); });
        return out;
    }

    // The value of a successful call (the test fails on an error).
    json::Value ok(std::string command, json::Value args = json::Value::object()) {
        // The command name is copied because the failure message needs it; the arguments are not
        // used again and can be moved.
        Reply reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << json::to_compact(reply.value);
        return reply.value;
    }

    // The error text of a failed call.
    std::string error(std::string command, json::Value args = json::Value::object()) {
        Reply reply = call(command, std::move(args));
        EXPECT_FALSE(reply.ok) << command << " succeeded";
        const std::string* text = reply.value.get_string();
        return text ? *text : std::string("(not a text)");
    }

    std::string add_device(std::string name = "Strip", std::string ip = "10.0.0.5", std::uint16_t port = 6454) {
        json::Value device = ok("add_device", json::Value::object({{"name", name}, {"ip", ip}, {"port", port}}));
        return device["id"].as_string();
    }

    std::string add_udp_device(std::string protocol, std::string ip = "10.0.0.6", std::uint16_t port = 65506) {
        json::Value device = ok("add_udp_protocol_device", json::Value::object({{"name", "UDP"},
                                                                               {"ip", ip},
                                                                               {"port", port},
                                                                               {"protocol", protocol}}));
        return device["id"].as_string();
    }

    std::string add_fixture(const std::string& device_id, std::uint64_t led_count, std::uint16_t universe = 0,
                            std::string led_type = "RGB", std::uint16_t start_address = 1) {
        // The offset is sent as 0 for each fixture, so another value seen later was computed, for
        // instance by apply_device_config.
        json::Value fixture = ok("add_fixture", json::Value::object({{"deviceId", device_id},
                                                                    {"universe", universe},
                                                                    {"name", "F"},
                                                                    {"ledType", led_type},
                                                                    {"startAddress", start_address},
                                                                    {"ledCount", led_count},
                                                                    {"pixelOffset", 0}}));
        return fixture["id"].as_string();
    }

    std::vector<model::Device> devices() {
        // The copy is made under the lock and the lock ends with this function, so the caller gets
        // a snapshot that later commands do not change.
        auto locked = state->lock();
        return locked->devices;
    }

    // Counts from the construction of the Studio and is not reset, so events from a test's setup
    // are included.
    std::size_t updates() const { return events->named("geraete-aktualisiert").size(); }

    // The routing of the one ApplyDeviceConfig queued since the last call, if any.
    std::optional<engine::DeviceRouting> take_routing() {
        std::optional<engine::RenderCommand> command;
        // Takes at most one command out of the channel and does not wait. One of another kind is
        // dropped and also gives no routing, so an empty result does not prove that the channel
        // was empty.
        if (render_rx.try_receive(command) != util::ReceiveStatus::Received) return std::nullopt;
        auto* apply = std::get_if<engine::cmd::ApplyDeviceConfig>(&*command);
        if (!apply) return std::nullopt;
        return std::move(apply->routing);
    }

    std::shared_ptr<engine::RecordingEventSink> events = std::make_shared<engine::RecordingEventSink>();
    state::AppHandle app;
    std::shared_ptr<state::SharedAppState> state;
    engine::RenderReceiver render_rx;
    // Declared last and therefore destroyed first, while the application and the state it works on
    // still exist.
    std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace lumavant::commands::testing
