#pragma once
// The platform plugin operations that a run without a window answers:
//   "plugin:app|version", "plugin:app|name"
//   "plugin:app|maker_links"  {website, help, support} (app/maker_links.h; "" where there is none)
//   "plugin:window|set_title", "plugin:window|destroy"   (no window: accepted, nothing happens)
//   "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|confirm"
// Without a window the dialogs answer from the JSON-lines file named by LUMAVANT_TEST_DIALOGS, one
// line per dialog in call order, each line the JSON answer (a path, null for cancelled, true or
// false for a confirmation); past the file's end every dialog is cancelled (null, false for a
// confirmation). Without the file a file dialog fails with kFileDialogsNeedTheWindow (a
// confirmation answers false). Every other operation stays refused.
//
// With a window, register_window_plugins replaces the window and dialog operations by the real
// ones (native dialogs, the window's title, destroying it). In both, bad arguments fail with a
// clear error and change nothing: the window operations want {label: "main"} (and {title} for
// set_title), the dialogs the arguments of dialog_args.h.
//
// `on_file_opened` hears every path an open dialog answers (scripted or native), before the page
// gets it; the studio lets read_audio_file read exactly those (state/audio_file_allow_list.h).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins.h"

namespace lumavant::shell {

class MainWindow;

using FileOpenedHook = std::function<void(const std::string& path)>;

// The error of a file dialog in a run without the window; the page tells it from a cancel (null).
inline constexpr std::string_view kFileDialogsNeedTheWindow = "Dateidialoge gibt es nur im Studiofenster";

void register_headless_plugins(PluginHost& host, std::optional<std::filesystem::path> dialog_answers,
                               FileOpenedHook on_file_opened = {});
void register_window_plugins(PluginHost& host, std::shared_ptr<MainWindow> window, FileOpenedHook on_file_opened = {});

}  // namespace lumavant::shell
