#pragma once
// The platform plugin operations that a run without a window answers:
//   "plugin:app|version", "plugin:app|name"
//   "plugin:window|set_title", "plugin:window|destroy"   (no window: accepted, nothing happens)
//   "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|confirm"
// Without a window the dialogs answer from the JSON-lines file named by LUMAVANT_TEST_DIALOGS, one
// line per dialog in call order, each line the JSON answer (a path, null for cancelled, true or
// false for a confirmation); without the file, or past its end, every dialog is cancelled (null,
// false for a confirmation). Every other operation stays refused.
#include <filesystem>
#include <optional>

#include "shell/plugins.h"

namespace lumavant::shell {

void register_headless_plugins(PluginHost& host, std::optional<std::filesystem::path> dialog_answers);

}  // namespace lumavant::shell
