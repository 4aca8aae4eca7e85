#include "shell/platform_plugins.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "app/application.h"
#include "json/reader.h"
#include "logging/log.h"

namespace lumavant::shell {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::dialogs";

// The scripted answers of the dialogs, taken one line per dialog.
class ScriptedDialogs {
public:
    explicit ScriptedDialogs(std::optional<std::filesystem::path> path) {
        if (path) file_.open(*path);
    }

    // The next scripted answer; a cancelled dialog answers null, a cancelled confirmation false.
    commands::Reply next(bool confirmation) {
        std::lock_guard lock(mutex_);
        std::string line;
        if (file_.is_open() && std::getline(file_, line)) {
            json::Value answer;
            json::Reader reader(line);
            if (reader.read_value(answer) && reader.finish()) return commands::Reply::success(std::move(answer));
            LV_LOG_WARN(kLogTarget, "scripted dialog answer is not JSON; answering as cancelled");
        }
        return confirmation ? commands::Reply::success(json::Value(false)) : commands::Reply::success();
    }

private:
    std::mutex mutex_;
    std::ifstream file_;
};

}  // namespace

void register_headless_plugins(PluginHost& host, std::optional<std::filesystem::path> dialog_answers) {
    auto answer_text = [](std::string_view text) {
        return [text](const json::Value&, const commands::Responder& respond) {
            respond(commands::Reply::success(json::Value(text)));
        };
    };
    auto answer_null = [](const json::Value&, const commands::Responder& respond) {
        respond(commands::Reply::success());
    };
    host.add("app", "version", answer_text(app::kAppVersion));
    host.add("app", "name", answer_text(app::kProductName));
    host.add("window", "set_title", answer_null);
    host.add("window", "destroy", answer_null);

    auto dialogs = std::make_shared<ScriptedDialogs>(std::move(dialog_answers));
    for (const char* operation : {"open", "save"}) {
        host.add("dialog", operation, [dialogs](const json::Value&, const commands::Responder& respond) {
            respond(dialogs->next(false));
        });
    }
    host.add("dialog", "confirm", [dialogs](const json::Value&, const commands::Responder& respond) {
        respond(dialogs->next(true));
    });
}

}  // namespace lumavant::shell
