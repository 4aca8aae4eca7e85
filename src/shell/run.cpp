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

#include "state/application.h"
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
#include "shell/system_plugins.h"
#include "shell/updater.h"
#include "shell/window.h"
#include "util/paths.h"

namespace lumavant::shell {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::run";
// Threads for task commands: the user interface runs two discoveries at once and may ask for the
// active effects meanwhile; more at once wait their turn without holding up any connection.
constexpr std::size_t kTaskThreads = 8;
// The exports' second stage. One at a time, as when they ran on the command thread: each may hold
// up to the export memory limit, and a queued export waits instead of doubling that.
constexpr std::size_t kExportThreads = 1;

void print_error(std::string_view message) {
    std::fprintf(stderr, "lumavant-studio: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

// A start that cannot go on: the cause on standard error and in the log (where it is open yet);
// gives the exit status.
int start_failed(std::string_view cause) {
    std::string message = fmt::format("Fehler beim Starten der Anwendung: {}", cause);
    LV_LOG_ERROR(kLogTarget, "{}", message);
    print_error(message);
    return 1;
}

// Ends a start that fails once the pools, the render loop and the remote start-up run: those
// threads keep going and log, so the process ends without running the destructors of statics
// (the logger among them) under them, as a stop does. Every log record is written when logged.
[[noreturn]] void end_failed_start(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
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

// What a stop ends with: the token file and the link socket go; no shutdown step of the back end.
[[noreturn]] void finish(const std::optional<std::filesystem::path>& runtime_dir, std::string_view why) {
    if (runtime_dir) {
        std::error_code ignored;
        std::filesystem::remove(*runtime_dir / "ipc.json", ignored);
        std::filesystem::remove(*runtime_dir / app::kDeepLinkSocketName, ignored);
    }
    LV_LOG_INFO(kLogTarget, "{}", why);
    std::fflush(stdout);
    std::_Exit(0);
}

std::optional<RestartPlan> restart_plan(const std::vector<std::string>& arguments) {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return RestartPlan{executable.string(), restart_switches(arguments)};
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
    if (options->help) {
        std::string usage = app::program_usage();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    for (const std::string& option : options->unknown) print_error(app::unknown_option_warning(option));
    if (options->version) {
        std::printf("lumavant-studio %.*s\n", static_cast<int>(state::kAppVersion.size()), state::kAppVersion.data());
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

    // The files the user opens through a dialog become readable as soundtracks.
    auto audio_files = std::make_shared<state::AudioFileAllowList>();
    FileOpenedHook on_file_opened = [audio_files](const std::string& path) { audio_files->allow(path); };
    auto plugins = std::make_shared<PluginHost>();
    register_headless_plugins(*plugins, dialog_answers_file(), on_file_opened);
    std::optional<RestartPlan> restart = restart_plan(arguments);
    if (restart) {
        register_updater_plugins(*plugins,
                                 std::make_shared<Updater>(updater_settings(), restart->executable, std::string(state::kAppVersion)));
    }
    register_system_plugins(*plugins, SystemPluginOptions{"xdg-open", std::move(restart)});
    auto bridge = IpcBridge::create(plugins);
    if (!bridge) return start_failed(fmt::format("no token for the IPC bridge: {}", bridge.error()));

    std::shared_ptr<MainWindow> window;
    if (!options->headless) {
        WindowOptions window_options;
        if (auto data = util::ensure_data_dir()) window_options.webview_data_dir = *data / "webview";
        // A close request goes to the user interface, which answers with window|destroy; with no
        // page connected nobody would answer, so the window closes at once.
        std::weak_ptr<IpcBridge> weak_bridge = *bridge;
        window_options.on_close_request = [weak_bridge] {
            auto target = weak_bridge.lock();
            if (!target || target->session_count() == 0) return false;
            target->emit("window-close-requested", json::Value::object({{"label", "main"}}));
            return true;
        };
        window = open_main_window(std::move(window_options));
        if (window) {
            register_window_plugins(*plugins, window, on_file_opened);
        } else {
            print_error("no window could be opened; running without one (as with --headless)");
        }
    }

    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);

    // The pools, the dispatcher and the running services live until the process ends. Task
    // commands may block for seconds (discoveries, replies of the render loop), so they run on a
    // pool of their own: the io threads that serve every connection never wait for them. An export
    // renders for minutes, so the exports have a pool of their own again beside it.
    auto* pool = new http::IoPool(std::max(2u, std::thread::hardware_concurrency()), "async-worker");
    auto* task_pool = new http::IoPool(kTaskThreads, "task-worker");
    auto* export_pool = new http::IoPool(kExportThreads, "export-worker");
    state::Application::Hooks hooks;
    hooks.events = *bridge;
    if (window) hooks.focus_main_window = [window] { window->present(); };
    hooks.audio_files = audio_files;
    auto application = std::make_shared<state::Application>(std::move(hooks));
    auto dispatcher = std::make_shared<commands::Dispatcher>(
        application, [task_pool](std::function<void()> job) { task_pool->post(std::move(job)); }, nullptr,
        [export_pool](std::function<void()> job) { export_pool->post(std::move(job)); });
    commands::register_all_commands(*dispatcher);
    for (const std::string& name : dispatcher->refused_names()) {
        print_error(fmt::format("command body refused: `{}` is not a command of the table", name));
    }
#ifndef NDEBUG
    // A body registered under a name the table lacks would never answer: stop before serving.
    if (!dispatcher->refused_names().empty()) std::abort();
#endif

    app::SetupContext setup;
    setup.app = application;
    setup.registry = std::move(registry);
    setup.arguments = arguments;
    setup.io = &pool->context();
    setup.runtime_dir = runtime_dir;
    if (window) {
        setup.install_menu = [window](const app::MenuModel& model, std::function<void(std::string_view)> on_item) {
            return window->install_menu(model, std::move(on_item));
        };
    }
    auto running = app::app_setup(std::move(setup));
    if (!running) {
        print_error(fmt::format("Failed to setup app: error encountered during setup hook: {}", running.error()));
        end_failed_start(1);
    }
    auto* kept = new app::RunningApp(std::move(*running));
    (void)kept;

    BridgeOptions bridge_options;
    bridge_options.port = options->ipc_port;
    if (auto listening = (*bridge)->listen(pool->context(), bridge_options, dispatcher); !listening) {
        end_failed_start(start_failed(
            fmt::format("IPC bridge could not listen on 127.0.0.1:{}: {}", options->ipc_port, listening.error())));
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

    // No shutdown step of the back end's own: on a stop signal, or when the window is gone, the
    // process simply ends.
    auto wait_for_stop_signal = [stop_signals, runtime_dir]() mutable {
        int signal_number = 0;
        while (sigwait(&stop_signals, &signal_number) != 0) {
        }
        finish(runtime_dir, fmt::format("stopped by signal {}", signal_number));
    };
    if (!window) wait_for_stop_signal();
    std::thread(wait_for_stop_signal).detach();
    window->load(url, (*bridge)->token());
    window->run();
    finish(runtime_dir, "the main window is gone");
}

}  // namespace lumavant::shell
