#include "app/setup.h"

#include <charconv>
#include <thread>

#include "app/command_line.h"
#include "app/deep_link.h"
#include "app/maker_links.h"
#include "state/control_settings.h"
#include "app/remote_start.h"
#include "engine/render_loop.h"
#include "logging/app_logger.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "state/mcp_settings.h"
#include "protocol/artnet_node.h"
#include "util/paths.h"

namespace lumavant::app {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::app::setup";

std::uint64_t leading_number(std::string_view& text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) value = 0;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    return value;
}

}  // namespace

std::pair<std::uint8_t, std::uint8_t> version_bytes(std::string_view version) {
    std::uint64_t major = leading_number(version);
    std::uint64_t minor = leading_number(version);
    return {static_cast<std::uint8_t>(major & 0xFF), static_cast<std::uint8_t>(minor & 0xFF)};
}

util::Result<RunningApp> app_setup(SetupContext context) {
    const state::AppHandle& app = context.app;

    // 1. Logging first, so that everything after it can log. The data folder holds the log, the
    //    projects and the settings with their secrets: only this user may enter it.
    util::Result<std::filesystem::path> data_folder = app->data_dir();
    std::optional<std::string> private_failure;
    if (data_folder) {
        if (util::Status made = util::make_private_dir(*data_folder); !made) private_failure = made.error();
    }
    logging::init_app_logging(data_folder);
    if (private_failure) LV_LOG_WARN(kLogTarget, "data folder not made private: {}", *private_failure);

    // 2-3. The application menu and its handler.
    if (context.install_menu) {
        std::weak_ptr<state::Application> weak = app;
        bool help_page = !maker_links().help.empty();
        auto installed = context.install_menu(build_menu_model(state::kProductName, help_page), [weak](std::string_view id) {
            if (auto handle = weak.lock()) on_menu_event(*handle, id);
        });
        if (!installed) return util::err(installed.error());
    }

    // 4. The render loop exists before state::AppState, which is built with its sender.
    engine::RenderLoopOptions render_options;
    render_options.events = app->events();
    render_options.output_thread = std::thread::hardware_concurrency() > 1;
    // Not on one core: a real-time render thread that overran would leave the rest almost no time.
    render_options.raise_priority = render_options.output_thread;
    auto render_tx = engine::start_render_loop(render_options);
    if (!render_tx) logging::panic(render_tx.error());

    // 5. The ArtPoll responder; nobody waits for it.
    if (context.io) {
        auto [major, minor] = version_bytes(state::kAppVersion);
        protocol::spawn_artpoll_responder(*context.io, major, minor);
    }

    // 6-7. The MCP and remote-control settings; without a data folder mcp.json and control.json
    // are looked up in the working directory.
    std::filesystem::path settings_folder;
    if (auto dir = app->data_dir()) settings_folder = *dir;
    state::McpConfig mcp_config = state::load_mcp_config(settings_folder);
    state::ControlConfig control_config = state::load_control_config(settings_folder);

    // 8. The requests a start can carry.
    std::optional<std::string> project_file = find_project_file_arg(context.arguments);
    std::optional<std::string> deep_link = find_deep_link_arg(context.arguments);

    // 9-10.
    state::AppState state;
    state.pending_open_file = std::move(project_file);
    state.pending_deep_link = std::move(deep_link);
    state.effect_registry = std::move(context.registry);
    state.render_tx = std::move(*render_tx);
    state.master_brightness = 1.0f;
    state.control_config = std::make_shared<state::SharedControlConfig>(std::move(control_config));
    state.mcp_config = state::share_mcp_config(std::move(mcp_config));
    RunningApp running;
    running.state = state::new_app_state(std::move(state));

    // 11. The remote transports start on the async runtime; nobody waits for them.
    if (context.io) app::spawn_control_startup(*context.io, app->events(), running.state);

    // 12. From here on commands receive the state as `zustand`.
    app->manage_app_state(running.state);

    // 13. Links handed over by later starts.
    if (context.runtime_dir) {
        std::weak_ptr<state::Application> weak = app;
        auto listener = DeepLinkListener::start(*context.runtime_dir, [weak](std::string payload) {
            if (auto handle = weak.lock()) on_deep_link(*handle, payload);
        });
        if (listener) {
            running.deep_links = std::move(*listener);
        } else {
            LV_LOG_WARN(kLogTarget, "deep links of later starts will not arrive: {}", listener.error());
        }
    }
    return running;
}

}  // namespace lumavant::app
