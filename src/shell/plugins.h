#pragma once
// The platform plugins that the web user interface calls as "plugin:<name>|<op>" (dialog, shell,
// process, updater, deep-link, window, app, event). These requests never reach the command
// dispatcher. Only registered operations answer; every other one is refused, so the page can call
// nothing the user interface does not use.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "commands/invoke.h"
#include "json/value.h"

namespace lumavant::shell {

class PluginHost {
public:
    // Runs on the bridge's threads; long work must move elsewhere and answer later. `context`
    // names the byte channels of the calling connection (may be null).
    using Operation = std::function<void(const json::Value& args, const std::shared_ptr<commands::InvokeContext>& context,
                                         commands::Responder respond)>;
    using SimpleOperation = std::function<void(const json::Value& args, commands::Responder respond)>;

    // Registers (or replaces) the handler of "plugin:{plugin}|{operation}".
    void add(std::string plugin, std::string operation, Operation handler);
    void add(std::string plugin, std::string operation, SimpleOperation handler);

    // Answers `cmd` ("plugin:dialog|open") through `respond`; an operation that is not registered
    // fails with "{cmd} not allowed".
    void invoke(std::string_view cmd, const json::Value& args, const commands::Responder& respond,
                const std::shared_ptr<commands::InvokeContext>& context = nullptr) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Operation> operations_;
};

}  // namespace lumavant::shell
