#pragma once
// The routing builder: from a device list and its canvas to the DeviceRouting that the render loop
// applies. Pure but for the pixel offsets it writes back and the one log line of a split fixture;
// actions/device_routing.h is the one caller that hands the result to the render loop.
//
// Pixel offsets: every fixture of every device, in list order, gets the index of its first LED in
// the render loop's pixel buffer; the builder writes them back into the devices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/routing.h"
#include "model/device.h"
#include "model/fixture.h"
#include "model/layout.h"
#include "util/result.h"

namespace lumavant::engine {

// The split line is logged under the device commands' target, where it has always been looked for.
inline constexpr std::string_view kSplitLogTarget = "lumavant_studio_lib::commands::device_commands";

// One piece of a fixture and the universe it goes into.
struct UniverseSlice {
    std::uint16_t universe = 0;
    FixtureSlice slice;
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

// The routing of `devices` (pixel offsets written into them on the way), with the bind interface and
// the canvas layout. The caller has checked the LED total.
DeviceRouting build_device_routing(std::vector<model::Device>& devices, const std::optional<std::string>& bind_interface,
                                   const model::LedLayout& layout);

// The LEDs of all devices together, saturating instead of wrapping.
std::uint64_t total_led_count(const std::vector<model::Device>& devices);

// LED counts a command may store: one fixture's at least 1 ("LED-Anzahl muss mindestens 1 sein",
// a fixture without LEDs routes nothing and has no matrix height), and one fixture's and the sum
// over every device within the routing's cap: "LED-Anzahl {} ueberschreitet die Grenze von {} LEDs"
// and "Zusammen {} LEDs ueberschreiten die Grenze von {} LEDs". The IPC fixture commands and the
// MCP fixture tool both check a fixture's count here.
util::Status check_fixture_led_count(std::uint64_t led_count);
util::Status check_total_led_count(std::uint64_t total);


}  // namespace lumavant::engine
