/*
 * Keeps a table from plugin and operation names to handlers and passes each page request to its
 * entry. The lock covers the table alone, so a running handler holds up neither other requests nor
 * a registration.
 */
#include "shell/plugins.h"

#include "shell/wire.h"

namespace lumavant::shell {

void PluginHost::add(std::string plugin, std::string operation, Operation handler) {
    std::lock_guard lock(mutex_);
    // A later registration under the same names wins; the window operations displace the headless
    // ones this way.
    operations_[{std::move(plugin), std::move(operation)}] = std::move(handler);
}

void PluginHost::add(std::string plugin, std::string operation, SimpleOperation handler) {
    add(std::move(plugin), std::move(operation),
        Operation([handler = std::move(handler)](const json::Value& args, const std::shared_ptr<commands::InvokeContext>&,
                                                 commands::Responder respond) { handler(args, std::move(respond)); }));
}

void PluginHost::invoke(std::string_view cmd, const json::Value& args, const commands::Responder& respond,
                        const std::shared_ptr<commands::InvokeContext>& context) const {
    Operation operation;
    if (auto parsed = parse_plugin_command(cmd)) {
        std::lock_guard lock(mutex_);
        auto it = operations_.find({parsed->plugin, parsed->operation});
        // A copy is taken, so a handler replaced meanwhile still finishes this call.
        if (it != operations_.end()) operation = it->second;
    }
    if (!operation) {
        respond(commands::Reply::failure(std::string(cmd) + " not allowed"));
        return;
    }
    operation(args, context, respond);
}

}  // namespace lumavant::shell
