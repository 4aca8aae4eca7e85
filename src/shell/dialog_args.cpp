/*
 * Turns the JSON arguments of the dialog operations into plain records and works out the paths a
 * dialog starts from and answers with. Both parsers first check the outer shape, then pick the
 * object that holds the members, then read them one at a time and stop at the first wrong type, so
 * no half-read request gets out. The two path functions work on the parsed records, relying on
 * extensions being stored without their leading dot.
 */
#include "shell/dialog_args.h"

#include <filesystem>

#include "util/text.h"

namespace lumavant::shell {

namespace {

util::Error invalid(std::string why) { return util::err("invalid dialog arguments: " + why); }

util::Status read_text(const json::Value& args, std::string_view key, std::optional<std::string>& out) {
    const json::Value& value = args[key];
    // Null leaves `out` as it was, so the record's default stands.
    if (value.is_null()) return {};
    const std::string* text = value.get_string();
    if (!text) return invalid(std::string(key) + " must be a string");
    out = *text;
    return {};
}

util::Status read_flag(const json::Value& args, std::string_view key, bool& out) {
    const json::Value& value = args[key];
    if (value.is_null()) return {};
    std::optional<bool> flag = value.get_bool();
    if (!flag) return invalid(std::string(key) + " must be true or false");
    out = *flag;
    return {};
}

util::Status require_object(const json::Value& args) {
    // Null passes as an object without members, for a call that sends no arguments.
    if (args.is_null() || args.is_object()) return {};
    return invalid("expected an object");
}

// The members may also come wrapped in {"options": {...}}.
const json::Value& options_of(const json::Value& args) {
    const json::Value& options = args["options"];
    // Once "options" is an object, the members beside it are ignored, apart from a confirmation's
    // message.
    return options.is_object() ? options : args;
}

}  // namespace

util::Result<FileDialogRequest> parse_file_dialog_args(const json::Value& given) {
    if (auto ok = require_object(given); !ok) return util::err(ok.error());
    const json::Value& args = options_of(given);
    FileDialogRequest request;
    if (auto ok = read_text(args, "title", request.title); !ok) return util::err(ok.error());
    if (auto ok = read_text(args, "defaultPath", request.default_path); !ok) return util::err(ok.error());
    if (auto ok = read_flag(args, "multiple", request.multiple); !ok) return util::err(ok.error());
    if (auto ok = read_flag(args, "directory", request.directory); !ok) return util::err(ok.error());
    const json::Value& filters = args["filters"];
    // The other members are read by now, so returning here loses nothing; the request simply has
    // no filters.
    if (filters.is_null()) return request;
    const json::Array* list = filters.get_array();
    if (!list) return invalid("filters must be a list");
    for (const json::Value& entry : *list) {
        if (!entry.is_object()) return invalid("a filter must be an object");
        FileFilter filter;
        std::optional<std::string> name;
        if (auto ok = read_text(entry, "name", name); !ok) return util::err(ok.error());
        filter.name = name.value_or("");
        const json::Array* extensions = entry["extensions"].get_array();
        // The list itself is required: a filter without "extensions" fails, while one without a
        // name gets an empty name.
        if (!extensions) return invalid("a filter's extensions must be a list");
        for (const json::Value& extension : *extensions) {
            const std::string* text = extension.get_string();
            // The extension is later appended to a chosen path, where a '/' would point into
            // another folder.
            if (!text || text->empty() || text->find('/') != std::string::npos)
                return invalid("an extension must be a non-empty name");
            // ".json" and "json" are both stored as "json", since path_with_filter_extension adds
            // the dot itself.
            filter.extensions.push_back(text->front() == '.' ? text->substr(1) : *text);
        }
        request.filters.push_back(std::move(filter));
    }
    return request;
}

util::Result<ConfirmRequest> parse_confirm_args(const json::Value& given) {
    if (auto ok = require_object(given); !ok) return util::err(ok.error());
    const json::Value& args = options_of(given);
    ConfirmRequest request;
    std::optional<std::string> message;
    std::optional<std::string> kind;
    // The outer object is asked first, because the message may stand beside "options"; the wrapped
    // one counts only if that is missing.
    if (auto ok = read_text(given, "message", message); !ok) return util::err(ok.error());
    if (!message)
        if (auto ok = read_text(args, "message", message); !ok) return util::err(ok.error());
    if (auto ok = read_text(args, "title", request.title); !ok) return util::err(ok.error());
    if (auto ok = read_text(args, "kind", kind); !ok) return util::err(ok.error());
    request.message = message.value_or("");
    if (kind) {
        // The comparison is exact, so "Warning" fails; a missing kind keeps the record's "info".
        if (*kind != "info" && *kind != "warning" && *kind != "error")
            return invalid("kind must be \"info\", \"warning\" or \"error\"");
        request.kind = *kind;
    }
    return request;
}

// For "/shows/a.json", a save dialog gets the folder "/shows" and the name "a.json"; an open
// dialog gets the same folder, and the file only if it exists.
DialogStart dialog_start(const FileDialogRequest& request, bool save, const std::string& home) {
    DialogStart start;
    std::filesystem::path path(request.default_path.value_or(""));
    std::error_code error;
    // The error_code overload makes a path that cannot be examined count as no folder instead of
    // throwing.
    if (!path.empty() && std::filesystem::is_directory(path, error)) {
        start.folder = path.string();
        return start;
    }
    if (path.has_parent_path()) {
        start.folder = path.parent_path().string();
    } else if (save && !home.empty()) {
        start.folder = home;
    }
    // A path ending in '/' has no file name: "/shows/new/", if it does not exist, gives the folder
    // "/shows/new" and no name.
    if (path.has_filename()) {
        if (save) {
            start.name = path.filename().string();
        } else if (std::filesystem::exists(path, error)) {
            start.file = path.string();
        }
    }
    return start;
}

// With the single filter extension "json", "a" becomes "a.json", "a.txt" becomes "a.txt.json" and
// "A.JSON" stays.
std::string path_with_filter_extension(const std::string& chosen, const std::vector<FileFilter>& filters) {
    if (filters.empty() || filters.front().extensions.empty()) return chosen;
    // A name such as ".config" has no extension by the library's rule, so it gets one appended.
    std::string extension = std::filesystem::path(chosen).extension().string();
    if (!extension.empty()) {
        const std::string_view have = std::string_view(extension).substr(1);
        for (const FileFilter& filter : filters) {
            for (const std::string& wanted : filter.extensions) {
                // A "*" in one of the filters accepts whatever extension the name has; a name with
                // none skips this loop.
                if (wanted == "*" || util::ascii_iequals(wanted, have)) return chosen;
            }
        }
    }
    const std::string& first = filters.front().extensions.front();
    if (first == "*") return chosen;
    return chosen + "." + first;
}

}  // namespace lumavant::shell
