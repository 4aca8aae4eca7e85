#pragma once
// The main window "main": a native menu bar over a web view that shows the user interface from the
// IPC bridge. GTK and WebKit stay inside window_gtk.cpp; this header is all the rest of the
// program sees. A build without the window (LUMAVANT_WINDOW off) or a start without a display
// gets no window, and the program runs as with --headless.
//
//   auto window = open_main_window(options);                 // main thread, before app_setup
//   window->install_menu(model, handler);                    // from app_setup
//   window->load(url, token);                                // once the bridge listens
//   window->run();                                           // until the window is destroyed
//
// Calls marked "any thread" are carried to the main thread; GTK runs only there.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/menu.h"
#include "commands/invoke.h"
#include "shell/dialog_args.h"
#include "util/result.h"

namespace lumavant::shell {

struct WindowOptions {
    std::filesystem::path webview_data_dir;  // site data of the web view
    // Called (main thread) when the window is asked to close: by its title bar, Close Window or
    // Quit. True when someone was told and will answer with destroy(); false destroys at once.
    std::function<bool()> on_close_request;
};

class MainWindow {
public:
    virtual ~MainWindow() = default;

    // Main thread. Builds the native menu bar from the model; own items call `on_item` with their id.
    virtual util::Status install_menu(const app::MenuModel& model, std::function<void(std::string_view)> on_item) = 0;
    // Main thread. Loads `url`; pages of its origin find {token, window: "main"} in
    // window.__LUMAVANT_IPC__ before their first script runs.
    virtual void load(const std::string& url, const std::string& token) = 0;
    // Main thread. Runs the event loop until the window is destroyed.
    virtual void run() = 0;

    // Any thread.
    virtual void set_title(std::string title) = 0;
    virtual void destroy() = 0;
    virtual void present() = 0;
    // Any thread; one dialog at a time, a second one fails at once. Answers a path, a list of paths
    // (multiple) or null; a confirmation answers true or false.
    virtual void file_dialog(bool save, FileDialogRequest request, commands::Responder respond) = 0;
    virtual void confirm_dialog(ConfirmRequest request, commands::Responder respond) = 0;
};

// Null when this build has no window or no display can be opened.
std::unique_ptr<MainWindow> open_main_window(WindowOptions options);

// True when the web view may go to `uri`: a page of the bridge's `origin` ("http://127.0.0.1:9846").
bool navigation_allowed(std::string_view uri, std::string_view origin);

// The document-start script that hands the page its connection, for pages of `origin` only.
std::string ipc_user_script(std::string_view origin, std::string_view token);

}  // namespace lumavant::shell
