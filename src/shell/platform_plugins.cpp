/*
 * Answers the page's app, window and dialog requests, either without a window or through a real
 * one. Both registration functions run the same argument checks before acting, so a malformed
 * request fails with the same text in either mode. Without a window, titles are checked and
 * dropped, and dialogs take their answers from a script shared by all three dialog handlers. With
 * one, requests go on to the window along with the responder that carries the answer back. Paths
 * chosen in an open dialog pass a hook before they reach the page.
 */
#include "shell/platform_plugins.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "app/maker_links.h"
#include "state/application.h"
#include "json/reader.h"
#include "logging/log.h"
#include "shell/dialog_args.h"
#include "shell/updater.h"
#include "shell/window.h"

namespace lumavant::shell {

namespace {

// The host the update check asks, as the info dialog's privacy tab names it; empty when this build
// checks for no updates (no endpoint or no key), so that the page names no connection it never makes.
std::string update_server() {
    UpdaterSettings settings = updater_settings();
    if (settings.endpoint.empty() || settings.pubkey.empty()) return "";
    // Platform, architecture and version only complete the address so that it can be parsed;
    // nothing but the host is used. An address that does not parse gives an empty name too.
    auto url = parse_update_url(fill_update_endpoint(settings.endpoint, "linux", "x86_64", "0.0.0"));
    return url ? url->host : "";
}

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::dialogs";

// The scripted answers of the dialogs, taken one line per dialog.
class ScriptedDialogs {
public:
    // Records that a script was named, not that it could be opened. With a path that cannot be
    // opened, each dialog answers as cancelled instead of failing.
    explicit ScriptedDialogs(std::optional<std::filesystem::path> path) : scripted_(path.has_value()) {
        if (path) file_.open(*path);
    }

    // The next scripted answer; a cancelled dialog answers null, a cancelled confirmation false.
    // With no script at all a file dialog fails: nobody could have chosen, so the page must not
    // read it as the user's cancel.
    commands::Reply next(bool confirmation) {
        // A confirmation without a script goes on and ends as false below.
        if (!scripted_ && !confirmation) return commands::Reply::failure(std::string(kFileDialogsNeedTheWindow));
        // Reading a line moves the shared file position, so the lock gives each dialog a line of
        // its own.
        std::lock_guard lock(mutex_);
        std::string line;
        // Once the script has run out, getline fails and the remaining dialogs answer as
        // cancelled. A line that does not parse is used up as well, so the next dialog starts on
        // the line after it.
        if (file_.is_open() && std::getline(file_, line)) {
            json::Value answer;
            json::Reader reader(line);
            if (reader.read_value(answer) && reader.finish()) return commands::Reply::success(std::move(answer));
            LV_LOG_WARN(kLogTarget, "scripted dialog answer is not JSON; answering as cancelled");
        }
        return confirmation ? commands::Reply::success(json::Value(false)) : commands::Reply::success();
    }

private:
    const bool scripted_;
    std::mutex mutex_;
    std::ifstream file_;
};

// The label must name the main window; set_title's text comes as "title" (or "value").
util::Status check_window_label(const json::Value& args) {
    const std::string* label = args["label"].get_string();
    if (!label) return util::err("invalid window arguments: label must be a string");
    if (*label != "main") return util::err("window not found: " + *label);
    return {};
}

util::Result<std::string> title_argument(const json::Value& args) {
    if (auto ok = check_window_label(args); !ok) return util::err(ok.error());
    const std::string* title = args["title"].get_string();
    // "title" wins when both are strings; "value" is read only when "title" is not one.
    if (!title) title = args["value"].get_string();
    if (!title) return util::err("invalid window arguments: title must be a string");
    return *title;
}

// The answer of an open dialog passes the hook on its way to the page: a path, or each path of a
// list (a dialog that allows several).
commands::Responder telling(const FileOpenedHook& hook, commands::Responder respond) {
    // An empty std::function throws when called, so without a hook the responder is passed through
    // unwrapped.
    if (!hook) return respond;
    // Hook and responder are held by value, so the wrapper stays valid after this function
    // returns. The hook runs before the page gets its answer: ["/a","/b"] calls it twice, then
    // responds once. A null answer or a failure skips the hook and is still passed on.
    return [hook, respond = std::move(respond)](commands::Reply reply) {
        if (reply.ok) {
            if (const std::string* path = reply.value.get_string()) hook(*path);
            if (reply.value.is_array()) {
                for (const json::Value& item : reply.value.as_array()) {
                    if (const std::string* path = item.get_string()) hook(*path);
                }
            }
        }
        respond(std::move(reply));
    };
}

}  // namespace

void register_headless_plugins(PluginHost& host, std::optional<std::filesystem::path> dialog_answers,
                               FileOpenedHook on_file_opened) {
    // The handler keeps only a view, so the text must live as long as the handler does; the calls
    // below pass constants.
    auto answer_text = [](std::string_view text) {
        return [text](const json::Value&, const commands::Responder& respond) {
            respond(commands::Reply::success(json::Value(text)));
        };
    };
    host.add("app", "version", answer_text(state::kAppVersion));
    host.add("app", "name", answer_text(state::kProductName));
    host.add("app", "maker_links", [](const json::Value&, const commands::Responder& respond) {
        app::MakerLinks links = app::maker_links();
        respond(commands::Reply::success(json::Value::object({{"website", links.website},
                                                              {"help", links.help},
                                                              {"support", links.support},
                                                              {"updateServer", update_server()}})));
    });
    host.add("window", "set_title", [](const json::Value& args, const commands::Responder& respond) {
        auto title = title_argument(args);
        respond(title ? commands::Reply::success() : commands::Reply::failure(title.error()));
    });
    host.add("window", "destroy", [](const json::Value& args, const commands::Responder& respond) {
        auto label = check_window_label(args);
        respond(label ? commands::Reply::success() : commands::Reply::failure(label.error()));
    });

    // The three handlers share one script and keep it alive. Lines go out in the order the dialogs
    // come: with two lines, an open takes the first and a confirm after it the second.
    auto dialogs = std::make_shared<ScriptedDialogs>(std::move(dialog_answers));
    host.add("dialog", "open", [dialogs, on_file_opened](const json::Value& args, const commands::Responder& respond) {
        auto request = parse_file_dialog_args(args);
        if (!request) {
            respond(commands::Reply::failure(request.error()));
            return;
        }
        // Reached only with valid arguments, so a refused request uses up no scripted line. The
        // parsed request itself has no effect on the answer.
        telling(on_file_opened, respond)(dialogs->next(false));
    });
    host.add("dialog", "save", [dialogs](const json::Value& args, const commands::Responder& respond) {
        auto request = parse_file_dialog_args(args);
        // A save answer goes straight back; the hook hears of opened files only.
        respond(request ? dialogs->next(false) : commands::Reply::failure(request.error()));
    });
    host.add("dialog", "confirm", [dialogs](const json::Value& args, const commands::Responder& respond) {
        auto request = parse_confirm_args(args);
        respond(request ? dialogs->next(true) : commands::Reply::failure(request.error()));
    });
}

// The handlers share ownership of the window, so it lives at least as long as they stay
// registered.
void register_window_plugins(PluginHost& host, std::shared_ptr<MainWindow> window, FileOpenedHook on_file_opened) {
    host.add("window", "set_title", [window](const json::Value& args, const commands::Responder& respond) {
        auto title = title_argument(args);
        if (!title) {
            respond(commands::Reply::failure(title.error()));
            return;
        }
        window->set_title(std::move(*title));
        respond(commands::Reply::success());
    });
    host.add("window", "destroy", [window](const json::Value& args, const commands::Responder& respond) {
        if (auto label = check_window_label(args); !label) {
            respond(commands::Reply::failure(label.error()));
            return;
        }
        // The reply goes out before the window is destroyed, while the page that asked is still
        // there to receive it.
        respond(commands::Reply::success());
        window->destroy();
    });
    // One handler body serves both dialogs. The flag is captured by value, so each registered
    // handler keeps its own.
    for (bool save : {false, true}) {
        host.add("dialog", save ? "save" : "open",
                 [window, save, on_file_opened](const json::Value& args, const commands::Responder& respond) {
                     auto request = parse_file_dialog_args(args);
                     if (!request) {
                         respond(commands::Reply::failure(request.error()));
                         return;
                     }
                     // From here the window owns the answer: this handler must not respond again.
                     // Only the open dialog has its responder wrapped with the hook.
                     window->file_dialog(save, std::move(*request), save ? respond : telling(on_file_opened, respond));
                 });
    }
    host.add("dialog", "confirm", [window](const json::Value& args, const commands::Responder& respond) {
        auto request = parse_confirm_args(args);
        if (!request) {
            respond(commands::Reply::failure(request.error()));
            return;
        }
        window->confirm_dialog(std::move(*request), respond);
    });
}

}  // namespace lumavant::shell
