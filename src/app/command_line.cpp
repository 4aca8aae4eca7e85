/*
 * Turns the arguments after the program path into switches and picks out the project file and the
 * deep link. parse_program_options walks the list once and gives up at the first bad port, while
 * an unknown option is only recorded. The two searches scan the list on their own, so they don't
 * depend on the parsed options.
 */
#include "app/command_line.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "util/text.h"

namespace lumavant::app {

namespace {

// The whole text must be a number: "80x" stops from_chars early, "-1" does not parse as unsigned,
// and "70000" parses but is over the range.
util::Result<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
        return util::err(fmt::format("invalid value `{}` for --ipc-port: expected a port number 0..65535", text));
    return static_cast<std::uint16_t>(value);
}

}  // namespace

util::Result<ProgramOptions> parse_program_options(std::span<const std::string> arguments) {
    ProgramOptions options;
    options.arguments.assign(arguments.begin(), arguments.end());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--ipc-port") {
            // The next argument is taken as the value whatever it looks like, so "--ipc-port
            // --headless" fails as a bad port. The increment below keeps the value from being read
            // as an option itself.
            if (i + 1 >= arguments.size()) return util::err("--ipc-port needs a port number");
            auto port = parse_port(arguments[++i]);
            if (!port) return util::err(port.error());
            options.ipc_port = *port;
        } else if (argument.rfind("--ipc-port=", 0) == 0) {
            // 11 is the length of "--ipc-port="; with nothing after it, parse_port gets an empty
            // text and fails.
            auto port = parse_port(argument.substr(11));
            if (!port) return util::err(port.error());
            options.ipc_port = *port;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument.rfind("--", 0) == 0 && argument.size() > 2) {
            // A bare "--" and single-dash arguments other than "-h" are passed over without a
            // record.
            options.unknown.emplace_back(argument);
        }
    }
    return options;
}

std::string program_usage() {
    return "Usage: lumavant-studio [options] [project.lumavant | lumavant://link]\n"
           "\n"
           "Options:\n"
           "  --headless       run without a window; the user interface is served to a browser\n"
           "  --ipc-port N     port of the IPC bridge on 127.0.0.1 (0: any free port; default 9846)\n"
           "  --version        print the version and exit\n"
           "  --help, -h       print this help and exit\n";
}

std::string unknown_option_warning(std::string_view option) {
    return fmt::format("unknown option `{}` ignored (see --help)", option);
}

std::optional<std::string> find_project_file_arg(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        // ASCII lower-casing equals a Unicode one for the suffix test: no character outside ASCII
        // lower-cases to one of the suffix's letters.
        std::string lowered = util::ascii_lower(argument);
        // The size test comes first because the subtraction below would wrap around for an
        // argument shorter than the suffix.
        if (lowered.size() < kProjectSuffix.size() ||
            lowered.compare(lowered.size() - kProjectSuffix.size(), kProjectSuffix.size(), kProjectSuffix) != 0)
            continue;
        std::error_code error;
        // The path is tested as it was typed, since the lowered copy could name another file where
        // case matters. With the error code, a failed lookup skips the argument instead of
        // throwing.
        if (std::filesystem::exists(argument, error) && !error) return argument;
    }
    return std::nullopt;
}

std::optional<std::string> find_deep_link_arg(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        if (argument.rfind(kDeepLinkPrefix, 0) == 0) return argument;
    }
    return std::nullopt;
}

}  // namespace lumavant::app
