#pragma once
// A dispatcher with every command registered over an application whose data folder is a fresh
// temporary folder (not created until a command writes), an AppState and a recording event sink.
// Commands run inline on the calling thread.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "state/application.h"
#include "command_test_support.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "engine/event_sink.h"
#include "json/reader.h"
#include "json/value.h"
#include "util/fs.h"
#include "support/data_file_helpers.h"
#include "support/file_size_limit.h"
#include "util/temp_dir.h"

namespace lumavant::commands::testing {

inline constexpr const char* kUuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
inline constexpr const char* kRfc3339Pattern =
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)";

struct DataFolderHarness {
    // `data_folder_known` false: the application cannot name its data folder (cause "kein Zuhause").
    explicit DataFolderHarness(bool data_folder_known = true)
        : data(root / "data"), events(std::make_shared<engine::RecordingEventSink>()) {
        state::Application::Hooks hooks;
        hooks.events = events;
        std::filesystem::path folder = data;
        hooks.data_dir = [folder, data_folder_known]() -> util::Result<std::filesystem::path> {
            if (!data_folder_known) return util::err("kein Zuhause");
            return folder;
        };
        app = std::make_shared<state::Application>(std::move(hooks));
        state = state::new_app_state(state::AppState{});
        app->manage_app_state(state);
        auto inline_run = [](std::function<void()> job) { job(); };
        dispatcher = std::make_unique<Dispatcher>(app, inline_run, inline_run);
        register_all_commands(*dispatcher);
    }

    Reply call(std::string command, json::Value args = json::Value::object()) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        std::optional<Reply> out;
        dispatcher->invoke(std::move(invocation), [&](Reply reply) { out = std::move(reply); });
        EXPECT_TRUE(out.has_value());
        return out ? std::move(*out) : Reply::failure("no answer");
    }

    lumavant::testing::TempDir root;
    std::filesystem::path data;
    std::shared_ptr<engine::RecordingEventSink> events;
    state::AppHandle app;
    std::shared_ptr<state::SharedAppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

// The text a successful call answered.
inline std::string text_of(const Reply& reply) {
    EXPECT_TRUE(reply.ok) << (reply.value.get_string() ? *reply.value.get_string() : std::string());
    const std::string* text = reply.value.get_string();
    return text ? *text : std::string("(not a text)");
}

using lumavant::testing::file_text;
using lumavant::testing::put;

// Files in `dir` whose names start with a dot (left-over temporary files of an atomic write).
inline int hidden_files(const std::filesystem::path& dir) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        if (entry.path().filename().string().front() == '.') ++count;
    }
    return count;
}

using lumavant::testing::FileSizeLimit;

}  // namespace lumavant::commands::testing
