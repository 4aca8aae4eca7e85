#pragma once
// The arguments of the dialog plugin's operations as the user interface sends them, read into
// plain records, and the rules the native dialogs share with the scripted ones:
//   "plugin:dialog|open" / "|save"  {title, filters: [{name, extensions: [..]}], defaultPath,
//                                     multiple, directory}   (every key optional, null = missing)
//   "plugin:dialog|confirm"         {message, title, kind}
// The members other than the confirmation's message may also come wrapped in {"options": {...}}.
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "util/result.h"

namespace lumavant::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "lumavant"
};

struct FileDialogRequest {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    bool multiple = false;
    bool directory = false;
};

struct ConfirmRequest {
    std::string message;
    std::optional<std::string> title;
    std::string kind = "info";  // "info", "warning" or "error"
};

// Fails with "invalid dialog arguments: {why}" for a value of the wrong type.
util::Result<FileDialogRequest> parse_file_dialog_args(const json::Value& args);
util::Result<ConfirmRequest> parse_confirm_args(const json::Value& args);

// Where a file dialog opens, from its default path: a folder opens as itself; a path with a folder
// opens in that folder, a save dialog proposing the path's file name and an open dialog choosing the
// file when it exists. A save dialog given a bare name (or nothing) opens in `home`, proposing the
// name: left without a folder, the toolkit would open the folder the program was started from. An
// open dialog given a bare name (or nothing) opens where the toolkit chooses.
struct DialogStart {
    std::optional<std::string> folder;
    std::optional<std::string> name;  // a save dialog's proposed file name
    std::optional<std::string> file;  // an open dialog's chosen file
};
DialogStart dialog_start(const FileDialogRequest& request, bool save, const std::string& home);

// The path a save dialog answers: the chosen path, with the first extension of the first filter
// appended when the name carries none of the filters' extensions (compared without case).
std::string path_with_filter_extension(const std::string& chosen, const std::vector<FileFilter>& filters);

}  // namespace lumavant::shell
