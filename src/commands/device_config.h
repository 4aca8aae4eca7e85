#pragma once
// The routing builder: from the device list and the canvas in AppState to the DeviceRouting that the
// render loop applies. One place for the IPC command apply_device_config and every other caller that
// hands the device setup to the render loop.
//
//   auto devices_json = commands::apply_device_config(*state);   // locks, builds, sends, no event
//   if (devices_json) app->emit("geraete-aktualisiert");
//
// Pixel offsets: every fixture of every device, in list order, gets the index of its first LED in
// the render loop's pixel buffer; the builder writes them back into AppState.devices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "engine/routing.h"
#include "model/device.h"
#include "model/fixture.h"
#include "model/layout.h"
#include "util/result.h"

namespace lumavant::commands {

inline constexpr std::string_view kDeviceCommandsLogTarget = "lumavant_studio_lib::commands::device_commands";

// One piece of a fixture and the universe it goes into.
struct UniverseSlice {
    std::uint16_t universe = 0;
    engine::FixtureSlice slice;
};

// Cuts `fixture`, whose first LED is `base` in the pixel buffer, into the pieces that fill 512-channel
// universes, from its universe and start address on (an address of 0 or above 512 begins at address 1
// of the next universe; universes stop at 65535). With `channel_align` an LED may straddle a
// universe end; without it every universe carries whole LEDs and its tail stays zero. Logs one line
// when the fixture spans more than one universe.
std::vector<UniverseSlice> split_fixture_slices(const model::LedFixture& fixture, std::size_t base,
                                                bool channel_align);

// The extent of one placed fixture, in canvas cells before rotation.
struct PlacedExtent {
    std::string_view fixture_id;
    std::size_t width = 0;
    std::size_t height = 0;
};

struct LayoutBox {
    std::uint32_t canvas_width = 1;
    std::uint32_t canvas_height = 1;
    std::int32_t offset_x = 0;  // subtracted from every placement's x
    std::int32_t offset_y = 0;
};

// The box around the entries of `extents` that the canvas places (width and height swapped for a
// rotation of 90 or 270 degrees), grown by the padding on every side; none when nothing is placed.
std::optional<LayoutBox> layout_bounding_box(const model::CanvasConfig& canvas, std::span<const PlacedExtent> extents);

// The routing of `state`'s devices (pixel offsets written into them on the way), with the bind
// interface and the canvas layout. The caller holds the state's lock and has checked the LED total.
engine::DeviceRouting build_device_routing(app::AppState& state);

// The LEDs of all devices together, saturating instead of wrapping.
std::uint64_t total_led_count(const std::vector<model::Device>& devices);

// LED counts a command may store: one fixture's at least 1 ("LED-Anzahl muss mindestens 1 sein",
// a fixture without LEDs routes nothing and has no matrix height), and one fixture's and the sum
// over every device within the routing's cap: "LED-Anzahl {} ueberschreitet die Grenze von {} LEDs"
// and "Zusammen {} LEDs ueberschreiten die Grenze von {} LEDs". The IPC fixture commands and the
// MCP fixture tool both check a fixture's count here.
util::Status check_fixture_led_count(std::uint64_t led_count);
util::Status check_total_led_count(std::uint64_t total);

// The work of apply_device_config, under the state's lock from the first offset to the send: builds
// the routing, sends it without waiting and answers the device list (with the new offsets) as a
// compact JSON array text. Emits nothing. Failures: "Render-Schleife ist nicht gestartet" (offsets
// already written), "Senden der Geraete-Konfiguration fehlgeschlagen: {}", and the total-LED text
// above (then nothing changes).
util::Result<std::string> apply_device_config(app::SharedAppState& state);

}  // namespace lumavant::commands
