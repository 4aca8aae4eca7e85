#pragma once
// run: the program. It reads the command line, hands a deep link to a running instance (and ends)
// when there is one, builds the effect registry, the platform plugins, the IPC bridge, the async
// runtime and the command dispatcher, runs the set-up step, then serves: the bridge listens, the
// line "LUMAVANT_IPC <url> <token>" goes to standard output and ipc.json (0600) to the runtime
// folder. With a window the main thread runs its event loop until the window is destroyed;
// without one it waits for SIGINT or SIGTERM, which end both alike.
#include <string>
#include <vector>

namespace lumavant::shell {

// `arguments` are those after the program path. Returns the exit status for a start that ends
// early (--version, a handed-over link, a failed start); a running program ends by its signal.
int run(std::vector<std::string> arguments);

}  // namespace lumavant::shell
