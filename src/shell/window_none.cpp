// A build without the window: every start runs without one.
#include "shell/window.h"

namespace lumavant::shell {

std::unique_ptr<MainWindow> open_main_window(WindowOptions) { return nullptr; }

}  // namespace lumavant::shell
