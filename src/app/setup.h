#pragma once
// app_setup: the set-up step, the one place where the back end's services are created and connected.
// It runs once, on the main thread, before the first IPC request is dispatched. In order:
//   1. app.log, the logger and the panic hook, "Lumavant Studio started"
//   2-3. the application menu and its handler (only where there is a window)
//   4. the render loop "render-loop", whose sender goes into state::AppState
//   5. the ArtPoll responder with the version's major and minor numbers
//   6-7. the MCP and remote-control settings (with their subsystems)
//   8. the project file and deep link named on the command line
//   9-10. state::AppState
//   11. the remote-control start-up task (with its subsystem)
//   12. state::AppState registered with the application
//   13. the deep-link listener
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/application.h"
#include "app/menu.h"
#include "app/single_instance.h"
#include "effects/registry.h"
#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::app {

struct SetupContext {
    state::AppHandle app;
    effects::EffectRegistry registry;    // filled by run with the built-in effects
    std::vector<std::string> arguments;  // the program's arguments after its path
    boost::asio::io_context* io = nullptr;  // the async runtime; null: no ArtPoll responder
    // Where the deep-link socket goes; none: no listener.
    std::optional<std::filesystem::path> runtime_dir;
    // Builds the model's native items, sets them as the application menu and calls the handler
    // with the id of every chosen own item; the error is the first failed operation. Null: there
    // is no window, and no menu is built.
    std::function<util::Status(const MenuModel&, std::function<void(std::string_view id)>)> install_menu;
};

struct RunningApp {
    std::shared_ptr<state::SharedAppState> state;
    std::unique_ptr<DeepLinkListener> deep_links;  // null when none could listen
};

// Success, or the error of a step that stops the start (the caller ends the process with
// "Failed to setup app: {}"). A render thread that cannot start ends the process at once.
util::Result<RunningApp> app_setup(SetupContext context);

// The major and minor numbers of a version text "1.0.13", each cut to its lowest byte.
std::pair<std::uint8_t, std::uint8_t> version_bytes(std::string_view version);

}  // namespace lumavant::app
