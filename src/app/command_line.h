#pragma once
// The program's command line: its switches, and the two requests a start can carry from outside,
// a project file and a deep link.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace lumavant::app {

inline constexpr std::string_view kProjectSuffix = ".lumavant";
inline constexpr std::string_view kDeepLinkPrefix = "lumavant://";

struct ProgramOptions {
    bool headless = false;
    bool version = false;
    bool help = false;                  // "--help" or "-h"
    std::vector<std::string> unknown;   // other arguments starting with "--", in their order
    std::uint16_t ipc_port = 9846;  // 0: any free port
    std::vector<std::string> arguments;  // everything after the program path, switches included
};

// Reads "--headless", "--version", "--help" and "--ipc-port N" (or "--ipc-port=N", N in 0..65535)
// from the arguments after the program path; other arguments are left for the searches below, and
// those that start with "--" are also listed in `unknown`. A bad port fails with
// "invalid value `{}` for --ipc-port: expected a port number 0..65535".
util::Result<ProgramOptions> parse_program_options(std::span<const std::string> arguments);

// What "--help" prints: the program's own options, one per line.
std::string program_usage();

// The warning for an option the program does not know; it is otherwise ignored.
std::string unknown_option_warning(std::string_view option);

// The first argument whose lower-cased text ends in ".lumavant" and that names an existing entry
// (a folder counts); the argument unchanged, or none.
std::optional<std::string> find_project_file_arg(std::span<const std::string> arguments);

// The first argument that begins with "lumavant://" (exact case); the argument unchanged, or none.
std::optional<std::string> find_deep_link_arg(std::span<const std::string> arguments);

}  // namespace lumavant::app
