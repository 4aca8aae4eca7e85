#pragma once
// The maker's addresses that the studio links to: the web site (info dialog, MCP set-up guide), the
// help page (Help menu) and the support e-mail address (log viewer). Each is a build setting
// (LUMAVANT_WEBSITE_URL, LUMAVANT_HELP_URL, LUMAVANT_SUPPORT_EMAIL, CMake cache values) that an
// environment variable of the same name overrides. Empty, the default, means there is none: the
// menu and the dialogs then leave that link out instead of opening a page nobody runs.
//
//   MakerLinks links = maker_links();
//   if (!links.help.empty()) ...   // the Help menu's item
#include <string>

namespace lumavant::app {

struct MakerLinks {
    std::string website;  // an http(s) URL
    std::string help;     // an http(s) URL
    std::string support;  // an e-mail address, without "mailto:"
};

// Read at each call: the environment, else the build's values.
MakerLinks maker_links();

}  // namespace lumavant::app
