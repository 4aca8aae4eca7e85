#pragma once
// Deep links of the scheme "lumavant://" that arrive while the program runs. The platform hands
// them over as the event "deep-link://new-url" whose payload is the JSON text of a list of URLs;
// on_deep_link keeps the latest one in state::AppState, tells the user interface with "deep-link-pending"
// and brings the main window forward.
#include <optional>
#include <string>
#include <string_view>

#include "state/application.h"

namespace lumavant::app {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
inline constexpr std::string_view kDeepLinkPendingEvent = "deep-link-pending";

// A URL as the WHATWG URL parser writes it back, for the URLs this program meets: surrounding C0
// controls and spaces removed, tabs and newlines dropped, the scheme lower-cased, characters that
// the standard percent-encodes in host, path, query and fragment encoded, and a path that begins
// with "/" resolved: "." and ".." segments (also spelt "%2e") removed. None when the text is no
// URL (no scheme, a forbidden host character, a bad port).
std::optional<std::string> normalize_url(std::string_view text);

// Handles one "deep-link://new-url" event. A payload that is not a JSON list of URLs is ignored
// whole (no record, no event, no change).
void on_deep_link(const state::Application& app, std::string_view payload);

}  // namespace lumavant::app
