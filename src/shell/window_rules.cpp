// The window's rules that need no GTK: where the web view may go and what its pages are handed.
#include "json/writer.h"
#include "shell/window.h"

namespace lumavant::shell {

bool navigation_allowed(std::string_view uri, std::string_view origin) {
    if (origin.empty() || uri.substr(0, origin.size()) != origin) return false;
    std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string ipc_user_script(std::string_view origin, std::string_view token) {
    json::Value connection = json::Value::object({{"token", token}, {"window", "main"}});
    return "(function () {\n"
           "  if (window.location.origin !== " + json::to_compact(json::Value(origin)) + ") return;\n"
           "  Object.defineProperty(window, \"__LUMAVANT_IPC__\", {\n"
           "    value: Object.freeze(" + json::to_compact(connection) + "),\n"
           "    writable: false, configurable: false, enumerable: false\n"
           "  });\n"
           "})();\n";
}

}  // namespace lumavant::shell
