#pragma once
// A dispatcher with every command registered, over an AppState whose render sender leads to a
// channel the test reads itself (no render thread), and a recording event sink. Window and task
// commands run inline on the calling thread.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "state/application.h"
#include "command_test_support.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "effects/registry.h"
#include "engine/event_sink.h"
#include "engine/render_command.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace lumavant::commands::testing {

struct CommandHarness {
    struct Options {
        bool render_loop = true;             // false: AppState.render_tx stays empty
        std::size_t capacity = engine::kRenderChannelCapacity;
    };

    CommandHarness() : CommandHarness(Options{}) {}
    // `data_dir`: the folder the application names; none: the program's own rule.
    explicit CommandHarness(Options options, std::optional<std::filesystem::path> data_dir = std::nullopt)
        : events(std::make_shared<engine::RecordingEventSink>()) {
        state::Application::Hooks hooks;
        hooks.events = events;
        if (data_dir) hooks.data_dir = [dir = *data_dir]() -> util::Result<std::filesystem::path> { return dir; };
        app = std::make_shared<state::Application>(std::move(hooks));
        state::AppState record;
        effects::register_builtin_effects(record.effect_registry);
        if (options.render_loop) {
            auto [tx, rx] = util::make_channel<engine::RenderCommand>(options.capacity);
            record.render_tx = std::move(tx);
            receiver = std::move(rx);
        }
        state = state::new_app_state(std::move(record));
        app->manage_app_state(state);
        auto inline_run = [](std::function<void()> job) { job(); };
        dispatcher = std::make_unique<Dispatcher>(app, inline_run, inline_run);
        register_all_commands(*dispatcher);
    }

    Reply call(std::string command, json::Value args = json::Value::object()) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        invocation.context = context;
        std::optional<Reply> out;
        dispatcher->invoke(std::move(invocation), [&](Reply reply) { out = std::move(reply); });
        EXPECT_TRUE(out.has_value());
        return out ? std::move(*out) : Reply::failure("no answer");
    }
    // With the arguments as JSON text.
    Reply call(std::string command, const char* args) { return call(std::move(command), parse(args)); }
    Reply call(std::string command, const std::string& args) { return call(std::move(command), parse(args)); }

    // Every command queued so far, oldest first.
    std::vector<engine::RenderCommand> sent() {
        std::vector<engine::RenderCommand> out;
        for (;;) {
            std::optional<engine::RenderCommand> command;
            if (receiver.try_receive(command) != util::ReceiveStatus::Received) return out;
            out.push_back(std::move(*command));
        }
    }

    // The one command queued since the last look; fails the test unless there is exactly one.
    template <class Command>
    Command only_sent() {
        std::vector<engine::RenderCommand> all = sent();
        EXPECT_EQ(all.size(), 1u);
        if (all.size() != 1 || !std::holds_alternative<Command>(all.front())) {
            ADD_FAILURE() << "not the expected command";
            return Command{};
        }
        return std::move(std::get<Command>(all.front()));
    }

    // Fills the channel to its capacity with commands the render loop would ignore.
    void fill_channel() {
        for (;;) {
            engine::RenderCommand filler = engine::cmd::SetLoop{false};
            if (!engine::try_send_render_command(*state->lock()->render_tx, filler)) return;
        }
    }

    std::shared_ptr<engine::RecordingEventSink> events;
    state::AppHandle app;
    std::shared_ptr<state::SharedAppState> state;
    engine::RenderReceiver receiver;
    std::unique_ptr<Dispatcher> dispatcher;
    std::shared_ptr<InvokeContext> context;  // handed with every call; null: no byte channels
};

// The number at the end of a slot id ("slot-12" -> 12); 0 when there is none.
inline std::uint64_t slot_number(std::string_view slot) {
    std::size_t dash = slot.rfind('-');
    if (dash == std::string_view::npos) return 0;
    return std::stoull(std::string(slot.substr(dash + 1)));
}

class ScratchDir {
public:
    ScratchDir() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("lumavant-fx-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace lumavant::commands::testing
