#include "shell/run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/application.h"
#include "app/command_line.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "effects/registry.h"
#include "http/io_pool.h"
#include "json/writer.h"
#include "logging/log.h"
#include "shell/ipc_bridge.h"
#include "shell/platform_plugins.h"
#include "util/paths.h"

namespace lumavant::shell {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::run";

void print_error(std::string_view message) {
    std::fprintf(stderr, "lumavant-studio: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

// Blocks the stop signals in every thread, so that the main thread alone takes them with sigwait.
// Must run before the first thread starts.
sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return signals;
}

std::optional<std::filesystem::path> dialog_answers_file() {
    const char* path = std::getenv("LUMAVANT_TEST_DIALOGS");
    if (!path || !*path) return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace

int run(std::vector<std::string> arguments) {
    auto options = app::parse_program_options(arguments);
    if (!options) {
        print_error(options.error());
        return 2;
    }
    if (options->version) {
        std::printf("lumavant-studio %.*s\n", static_cast<int>(app::kAppVersion.size()), app::kAppVersion.data());
        return 0;
    }
    sigset_t stop_signals = block_stop_signals();

    std::optional<std::filesystem::path> runtime_dir;
    if (auto dir = util::ensure_runtime_dir()) {
        runtime_dir = *dir;
    } else {
        print_error(fmt::format("runtime folder unavailable: {}", dir.error()));
    }

    // A second start hands its link to the running instance and ends.
    if (auto link = app::find_deep_link_arg(arguments); link && runtime_dir) {
        json::Value payload = json::Value::array({json::Value(*link)});
        if (app::hand_over_to_running_instance(*runtime_dir, json::to_compact(payload))) return 0;
    }
    if (!options->headless) print_error("this build has no window; running without one (as with --headless)");

    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);

    auto plugins = std::make_shared<PluginHost>();
    register_headless_plugins(*plugins, dialog_answers_file());
    auto bridge = IpcBridge::create(plugins);
    if (!bridge) {
        print_error(fmt::format("no token for the IPC bridge: {}", bridge.error()));
        return 1;
    }

    // The pool, the dispatcher and the running services live until the process ends.
    auto* pool = new http::IoPool(std::max(2u, std::thread::hardware_concurrency()), "async-worker");
    app::Application::Hooks hooks;
    hooks.events = *bridge;
    auto application = std::make_shared<app::Application>(std::move(hooks));
    auto dispatcher = std::make_shared<commands::Dispatcher>(
        application, [pool](std::function<void()> job) { pool->post(std::move(job)); });
    commands::register_all_commands(*dispatcher);

    app::SetupContext setup;
    setup.app = application;
    setup.registry = std::move(registry);
    setup.arguments = arguments;
    setup.io = &pool->context();
    setup.runtime_dir = runtime_dir;
    auto running = app::app_setup(std::move(setup));
    if (!running) {
        print_error(fmt::format("Failed to setup app: error encountered during setup hook: {}", running.error()));
        return 1;
    }
    auto* kept = new app::RunningApp(std::move(*running));
    (void)kept;

    BridgeOptions bridge_options;
    bridge_options.port = options->ipc_port;
    if (auto listening = (*bridge)->listen(pool->context(), bridge_options, dispatcher); !listening) {
        LV_LOG_ERROR(kLogTarget, "IPC bridge could not listen on 127.0.0.1:{}: {}", options->ipc_port,
                     listening.error());
        print_error(fmt::format("IPC bridge could not listen on 127.0.0.1:{}: {}", options->ipc_port,
                                listening.error()));
        return 1;
    }
    std::string url = (*bridge)->url();
    LV_LOG_INFO(kLogTarget, "IPC bridge listening on {}", url);
    if (runtime_dir) {
        if (auto written = write_ipc_file(*runtime_dir, url, (*bridge)->port(), (*bridge)->token()); !written)
            LV_LOG_WARN(kLogTarget, "ipc.json not written: {}", written.error());
    }
    std::string line = ipc_announcement(url, (*bridge)->token());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);

    // No shutdown step of the back end's own: on a stop signal the process simply ends, and only
    // the token file is taken away.
    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    if (runtime_dir) {
        std::error_code ignored;
        std::filesystem::remove(*runtime_dir / "ipc.json", ignored);
        std::filesystem::remove(*runtime_dir / app::kDeepLinkSocketName, ignored);
    }
    LV_LOG_INFO(kLogTarget, "stopped by signal {}", signal_number);
    std::_Exit(0);
}

}  // namespace lumavant::shell
