/*
 * Turns a device list into the DeviceRouting for the render loop, and checks LED counts against
 * the routing's limits. One running pixel offset passes from device to device through the protocol
 * helpers, and each fixture's start is written back before the offset moves past its LEDs. Art-Net
 * and sACN fixtures go through split_fixture_slices and are grouped by universe, while TPM2.net
 * fixtures go whole into one stream per device. The canvas layout comes last because it reads the
 * offsets those helpers wrote. Sums that could leave their range are widened, clamped or
 * saturated.
 */
#include "engine/routing_builder.h"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "logging/log.h"
#include "util/text.h"

namespace lumavant::engine {

namespace {

// Both limits are inclusive, so 512 is still a valid start address with room for one channel.
constexpr std::uint32_t kLastUniverse = 65535;
constexpr std::uint32_t kLastAddress = 512;

// Compares b with the distance from a to the maximum, a subtraction that cannot wrap, where
// testing a + b would come after the overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int32_t clamp_to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t clamp_to_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Caps an extent at the 32-bit maximum, so that adding it to a 32-bit position in
// layout_bounding_box stays far inside 64 bits.
std::int64_t extent_to_i64(std::size_t v) {
    return static_cast<std::int64_t>(std::min<std::size_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// The fields every slice of a fixture shares; position and size are set by the caller.
FixtureSlice slice_of(const model::LedFixture& fixture) {
    FixtureSlice slice;
    slice.color_order = fixture.color_order;
    slice.fixture_id = fixture.id;
    slice.mapper = create_channel_mapper(fixture.led_type, fixture.color_temperature_kelvin);
    slice.matrix_breite = fixture.matrix_breite;
    slice.matrix_serpentin = fixture.matrix_serpentin;
    slice.matrix_vertikal = fixture.matrix_vertikal;
    slice.matrix_start = fixture.matrix_start;
    slice.reverse = fixture.reverse;
    return slice;
}

void log_split(const model::LedFixture& fixture, std::size_t channels, bool channel_align) {
    LV_LOG_INFO(kSplitLogTarget,
                "Fixture '{}' ({}, {} LEDs, {} ch/LED) exceeds universe {} from addr {} \u2192 split across multiple "
                "universes{}",
                fixture.name, model::led_type_name(fixture.led_type), fixture.led_count, channels, fixture.universe,
                fixture.start_address, channel_align ? " (channel-aligned)" : "");
}

std::string host_port(std::string_view host, std::uint16_t port) { return fmt::format("{}:{}", host, port); }

// Art-Net and sACN: the fixtures of one device split into universes, universes ascending.
std::map<std::uint16_t, std::vector<FixtureSlice>> split_device(model::Device& device, std::size_t& offset) {
    // Keyed by universe so that fixtures which share one end up as slices of the same output;
    // within a universe the slices keep the order of the fixtures in the device. The map lives for
    // one device, so two devices using the same universe number still get separate outputs.
    std::map<std::uint16_t, std::vector<FixtureSlice>> by_universe;
    for (model::LedFixture& fixture : device.fixtures) {
        fixture.pixel_offset = offset;
        // Needs the offset from before this fixture's LEDs are added: it is the base that every
        // piece's first_led is counted from.
        for (UniverseSlice& piece : split_fixture_slices(fixture, offset, fixture.channel_align)) {
            by_universe[piece.universe].push_back(std::move(piece.slice));
        }
        offset += static_cast<std::size_t>(fixture.led_count);
    }
    return by_universe;
}

void add_artnet_outputs(model::Device& device, std::size_t& offset, DeviceRouting& routing) {
    const std::string target = host_port(device.connection.ip, device.connection.port);
    for (auto& [universe, slices] : split_device(device, offset)) {
        UniverseOutput output;
        output.target = target;
        output.slices = std::move(slices);
        output.universe = universe;
        routing.artnet_outputs.push_back(std::move(output));
    }
}

// An empty or blank address sends to the universe's multicast group.
void add_sacn_outputs(model::Device& device, std::size_t& offset, DeviceRouting& routing) {
    // The port is still taken from the connection when the trimmed host is empty.
    const std::string host(util::trim(device.connection.ip, util::kAsciiWhiteSpace));
    for (auto& [universe, slices] : split_device(device, offset)) {
        UniverseOutput output;
        // The universe's high and low byte become the last two parts of the group: universe 300
        // gives 300 / 256 = 1 and 300 % 256 = 44, so 239.255.1.44.
        output.target = host.empty()
                            ? fmt::format("239.255.{}.{}:{}", universe / 256, universe % 256, device.connection.port)
                            : host_port(host, device.connection.port);
        output.slices = std::move(slices);
        output.universe = universe;
        output.priority = device.sacn_priority;
        routing.sacn_outputs.push_back(std::move(output));
    }
}

// TPM2.net: one stream per device, one slice per fixture, no universes.
void add_udp_output(model::Device& device, std::size_t& offset, DeviceRouting& routing) {
    UniverseOutput output;
    output.target = host_port(device.connection.ip, device.connection.port);
    output.protocol = device.protocol;
    for (model::LedFixture& fixture : device.fixtures) {
        fixture.pixel_offset = offset;
        FixtureSlice slice = slice_of(fixture);
        // A whole fixture is one slice, so first_led is simply its pixel offset, even for a
        // reversed fixture; the direction travels in the slice's reverse flag.
        slice.first_led = offset;
        slice.led_count = static_cast<std::size_t>(fixture.led_count);
        slice.skip_channels = 0;
        slice.start_channel = fixture.start_address;
        output.slices.push_back(std::move(slice));
        offset += static_cast<std::size_t>(fixture.led_count);
    }
    // A device without fixtures adds no stream at all.
    if (!output.slices.empty()) routing.udp_outputs.push_back(std::move(output));
}

// The placed fixtures, shifted so that the box around them starts at the padding.
std::optional<RoutingLayout> build_layout(const std::vector<model::Device>& devices, const model::LedLayout& layout) {
    // Without a canvas the routing has no layout; the outputs are not affected.
    if (!layout.canvas) return std::nullopt;
    const model::CanvasConfig& canvas = *layout.canvas;
    std::vector<LayoutPlacement> placements;
    for (const model::Device& device : devices) {
        for (const model::LedFixture& fixture : device.fixtures) {
            auto placed = canvas.platzierungen.find(fixture.id);
            // A fixture the canvas does not place is left out of the layout but still sent to its
            // device.
            if (placed == canvas.platzierungen.end()) continue;
            LayoutPlacement entry;
            entry.fixture_id = fixture.id;
            const auto count = static_cast<std::size_t>(fixture.led_count);
            // A matrix_breite of 0 marks a strip, laid out as one row of led_count cells; testing
            // for it also keeps the division below from dividing by zero. With 60 LEDs, a
            // matrix_breite of 12 gives 12 by 5 cells, and 0 gives 60 by 1.
            entry.width = fixture.matrix_breite == 0 ? count : static_cast<std::size_t>(fixture.matrix_breite);
            entry.height = fixture.matrix_breite == 0 ? 1 : static_cast<std::size_t>(fixture.led_count / fixture.matrix_breite);
            entry.pixel_offset = static_cast<std::size_t>(fixture.pixel_offset);
            entry.led_count = count;
            entry.x = placed->second.x;
            entry.y = placed->second.y;
            entry.rotation = placed->second.rotation;
            entry.matrix_serpentin = fixture.matrix_serpentin;
            entry.matrix_vertikal = fixture.matrix_vertikal;
            entry.matrix_start = fixture.matrix_start;
            placements.push_back(std::move(entry));
        }
    }
    std::vector<PlacedExtent> extents;
    extents.reserve(placements.size());
    // PlacedExtent views its id instead of owning it, so the placements must not be moved or
    // resized until the box has been computed.
    for (const LayoutPlacement& entry : placements) extents.push_back({entry.fixture_id, entry.width, entry.height});
    std::optional<LayoutBox> box = layout_bounding_box(canvas, extents);
    if (!box) return std::nullopt;
    for (LayoutPlacement& entry : placements) {
        // Widened to 64 bits before the subtraction, since the difference of two 32-bit values may
        // not fit in 32 bits. With the leftmost fixture at x 5 and a padding of 2, offset_x is 3
        // and that fixture moves to x 2.
        entry.x = clamp_to_i32(std::int64_t{entry.x} - box->offset_x);
        entry.y = clamp_to_i32(std::int64_t{entry.y} - box->offset_y);
    }
    return RoutingLayout{std::move(placements), box->canvas_width, box->canvas_height};
}

}  // namespace

// Each pass of the outer loop fills one universe and yields at most one piece; the inner loop
// takes LEDs until the universe or the fixture is used up. Take 171 LEDs of 3 channels from
// address 1: 170 LEDs use 510 channels and leave 2. With channel_align the first piece has 171
// LEDs, the last cut after 2 channels, and the second has 1 LED with skip_channels 2. Without it
// the pieces have 170 LEDs and 1 LED, both with skip_channels 0.
std::vector<UniverseSlice> split_fixture_slices(const model::LedFixture& fixture, std::size_t base,
                                                bool channel_align) {
    const std::size_t channels = model::channels_per_led(fixture.led_type);
    const std::uint64_t count_total = fixture.led_count;
    std::vector<UniverseSlice> pieces;

    std::uint64_t led = 0;         // the next LED to place, in wiring order
    std::size_t placed = 0;        // channels of that LED already sent in an earlier universe
    std::uint32_t universe = fixture.universe;
    std::uint32_t address = fixture.start_address;
    // The counter is wider than 16 bits, so adding 1 at 65535 does not wrap to 0 before the
    // minimum is taken.
    auto next_universe = [&universe] { universe = std::min(universe + 1, kLastUniverse); };

    while (led < count_total) {
        // Can only apply on the first pass, since every later one starts at address 1.
        if (address < 1 || address > kLastAddress) {
            address = 1;
            next_universe();
        }
        // Channels from the address to the end of the universe, both included: address 510 leaves
        // 513 - 510 = 3.
        std::size_t room = kLastAddress + 1 - address;
        // Remembered before the inner loop moves led and placed on: the piece begins at this LED,
        // after the channels of it that an earlier universe carried.
        const std::uint64_t first = led;
        const std::size_t skip = placed;
        std::uint64_t count = 0;
        for (;;) {
            const std::size_t need = channels - placed;
            if (room >= need) {
                room -= need;
                ++led;
                ++count;
                placed = 0;
                // Leaving at room 0 matters with channel_align: another round would find no room
                // for the next LED and still count it in this piece, with none of its channels
                // sent.
                if (led == count_total || room == 0) break;
            } else {
                // Without channel_align the LED moves whole to the next universe.
                if (channel_align) {
                    // The cut LED counts in this piece but led stays on it, so the next piece
                    // starts with the same LED and it is counted in both.
                    placed += room;
                    ++count;
                }
                break;
            }
        }
        // Nothing is placed when whole LEDs are required and the first one does not fit, such as a
        // 3-channel LED at address 511. No piece is made then, and the LED goes to address 1 of
        // the next universe.
        if (count > 0) {
            UniverseSlice piece{static_cast<std::uint16_t>(universe), slice_of(fixture)};
            // A reversed fixture is wired from the end of its pixel range, so its first piece
            // takes the highest indices. With base 100, 10 LEDs and a first piece of 4, first_led
            // is 100 + 10 - 4 = 106, covering 106 to 109; unreversed it would be 100.
            piece.slice.first_led = fixture.reverse
                                        ? base + static_cast<std::size_t>(count_total - std::min(count_total, first + count))
                                        : base + static_cast<std::size_t>(first);
            piece.slice.led_count = static_cast<std::size_t>(count);
            piece.slice.skip_channels = skip;
            piece.slice.start_channel = static_cast<std::uint16_t>(address);
            const bool first_piece = pieces.empty();
            pieces.push_back(std::move(piece));
            // Tested on the first piece only, which keeps it to one line per fixture however many
            // universes follow.
            if (first_piece && (led < count_total || placed > 0)) log_split(fixture, channels, channel_align);
        }
        next_universe();
        address = 1;
    }
    return pieces;
}

std::optional<LayoutBox> layout_bounding_box(const model::CanvasConfig& canvas, std::span<const PlacedExtent> extents) {
    // Lets the first placed extent set the box outright; starting from the zeros would stretch it
    // to the canvas origin.
    bool any = false;
    std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (const PlacedExtent& extent : extents) {
        auto placed = canvas.platzierungen.find(std::string(extent.fixture_id));
        if (placed == canvas.platzierungen.end()) continue;
        std::int64_t width = extent_to_i64(extent.width);
        std::int64_t height = extent_to_i64(extent.height);
        // Full turns are dropped first, so 450 counts as 90. Angles other than 90 and 270 keep
        // width and height as they are.
        const std::uint16_t quarter = placed->second.rotation % 360;
        if (quarter == 90 || quarter == 270) std::swap(width, height);
        const std::int64_t x = placed->second.x;
        const std::int64_t y = placed->second.y;
        if (!any) {
            min_x = x;
            min_y = y;
            max_x = x + width;
            max_y = y + height;
            any = true;
            continue;
        }
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x + width);
        max_y = std::max(max_y, y + height);
    }
    if (!any) return std::nullopt;
    const std::int64_t padding = canvas.polsterung;
    LayoutBox box;
    // The padding counts twice, once for each side. One fixture at x 5, 10 wide, with a padding of
    // 2 gives 15 + 4 - 5 = 14 cells; shifted by offset_x 3 it fills cells 2 to 11. The minimum of
    // 1 keeps the canvas from having no cells.
    box.canvas_width = clamp_to_u32(std::max<std::int64_t>(max_x + 2 * padding - min_x, 1));
    box.canvas_height = clamp_to_u32(std::max<std::int64_t>(max_y + 2 * padding - min_y, 1));
    box.offset_x = clamp_to_i32(min_x - padding);
    box.offset_y = clamp_to_i32(min_y - padding);
    return box;
}

DeviceRouting build_device_routing(std::vector<model::Device>& devices, const std::optional<std::string>& bind_interface,
                                   const model::LedLayout& layout) {
    DeviceRouting routing;
    // Shared by all devices whatever their protocol, so their pixel ranges follow one another
    // without gaps or overlap, and its final value is the LED count of the whole buffer.
    std::size_t offset = 0;
    for (model::Device& device : devices) {
        switch (device.protocol) {
            case model::DeviceProtocol::ArtNet:
                add_artnet_outputs(device, offset, routing);
                break;
            case model::DeviceProtocol::Tpm2:
                add_udp_output(device, offset, routing);
                break;
            case model::DeviceProtocol::Sacn:
                add_sacn_outputs(device, offset, routing);
                break;
        }
    }
    routing.led_count = offset;
    routing.bind_interface = bind_interface;
    // Must follow the loop above: build_layout copies each fixture's pixel_offset, which is only
    // current once its device has been routed.
    routing.layout = build_layout(devices, layout);
    return routing;
}

// Saturation keeps a huge sum huge: a wrapped one could come out small and pass
// check_total_led_count.
std::uint64_t total_led_count(const std::vector<model::Device>& devices) {
    std::uint64_t total = 0;
    for (const model::Device& device : devices) {
        for (const model::LedFixture& fixture : device.fixtures) total = saturating_add(total, fixture.led_count);
    }
    return total;
}

util::Status check_fixture_led_count(std::uint64_t led_count) {
    if (led_count == 0) return util::err("LED-Anzahl muss mindestens 1 sein");
    // The limit itself is allowed; only a larger count is refused.
    if (led_count > kMaxRoutingLeds) {
        return util::err(
            fmt::format("LED-Anzahl {} ueberschreitet die Grenze von {} LEDs", led_count, kMaxRoutingLeds));
    }
    return {};
}

// Unlike the check for one fixture this accepts 0, so a setup with no fixtures passes.
util::Status check_total_led_count(std::uint64_t total) {
    if (total > kMaxRoutingLeds) {
        return util::err(
            fmt::format("Zusammen {} LEDs ueberschreiten die Grenze von {} LEDs", total, kMaxRoutingLeds));
    }
    return {};
}


}  // namespace lumavant::engine
