#pragma once
// The output routing: which pixels of the frame go, through which channel mapping, into which
// universe or byte stream, to which network destination. A DeviceRouting is built from the device
// list outside the render loop and handed over whole; apply_device_config_step installs it on the
// render thread, keeping the senders of destinations that stay.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/fixture_mapper.h"
#include "engine/output_senders.h"
#include "engine/shared_mapping.h"
#include "model/color.h"
#include "model/device.h"
#include "model/fixture.h"
#include "protocol/artnet.h"
#include "protocol/sacn.h"
#include "util/result.h"

namespace lumavant::engine {

// The most LEDs a routing may hold in all: the pixel buffers are sized by it (and the preview and
// every targeted render by parts of it), so a count summed from untrusted project files and
// commands must not reach an allocation unchecked. 4,194,304 LEDs are 24,672 universes of RGB.
inline constexpr std::size_t kMaxRoutingLeds = 4'194'304;

// Where a fixture placed on the canvas lies, for the render contexts of effects.
struct LayoutPlacement {
    std::string fixture_id;
    std::size_t width = 0;   // cells
    std::size_t height = 0;  // cells
    std::size_t pixel_offset = 0;
    std::size_t led_count = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t rotation = 0;  // degrees
    bool matrix_serpentin = true;
    bool matrix_vertikal = false;
    model::MatrixStart matrix_start = model::MatrixStart::ObenLinks;
};

struct RoutingLayout {
    std::vector<LayoutPlacement> placements;
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
};

struct UniverseOutput {
    std::string target;  // "host:port" as built from the device; the key of this output's sender
    std::vector<FixtureSlice> slices;
    std::uint16_t universe = 0;   // Art-Net port address or E1.31 universe; unused for UDP outputs
    std::uint8_t priority = 100;  // sACN only
    model::DeviceProtocol protocol = model::DeviceProtocol::Tpm2;  // UDP outputs only
    SlicesPlan plan;  // plan_slices(slices), made when the routing is installed
    // Art-Net and sACN outputs, set when the routing is installed: the sender of the target and the
    // slot of the universe in its SequenceTable. Installing a routing is what drops senders, so
    // the pointer holds until the next one; an output put in place otherwise has none.
    ArtNetSender* artnet_sender = nullptr;
    SacnSender* sacn_sender = nullptr;
    std::uint32_t sequence_slot = 0;
};

struct DeviceRouting {
    std::vector<UniverseOutput> artnet_outputs;
    std::vector<UniverseOutput> udp_outputs;
    std::vector<UniverseOutput> sacn_outputs;
    std::optional<std::string> bind_interface;  // IPv4 address text; absent: any interface
    std::optional<RoutingLayout> layout;
    std::size_t led_count = 0;  // LEDs of all devices: the length of the pixel buffer
};

// Scratch of the output stage: the packets of one batch (one destination, each of another
// universe), sent together.
struct OutputBatch {
    struct Entry {
        const UniverseOutput* output = nullptr;
        std::uint8_t sequence = 0;
        std::uint32_t slot = 0;  // in the sender's SequenceTable
    };
    // A batch holds each universe at most once (a repeat ends it: the repeat must count on the
    // sequence its first packet left).
    bool holds(std::uint16_t universe) const { return universes_.test(universe); }
    void add(const Entry& entry) {
        universes_.set(entry.output->universe);
        entries.push_back(entry);
    }
    void clear() {
        for (const Entry& e : entries) universes_.reset(e.output->universe);
        entries.clear();
    }
    // What the header in a packet slot was written for. With the same routing, slot k of a batch
    // serves the same universe every frame, so its header is written once and then only patched.
    struct Header {
        const void* sender = nullptr;
        std::uint16_t universe = 0;
        std::uint8_t priority = 0;
        bool valid = false;
        bool operator==(const Header&) const = default;
    };
    std::vector<Entry> entries;  // filled by add(), emptied by clear()
    // Packet slots, kept from frame to frame; a batch fills the first entries.size() of one kind.
    std::vector<protocol::ArtDmxPacket> artnet_packets;
    std::vector<Header> artnet_headers;
    std::vector<protocol::E131Packet> sacn_packets;
    std::vector<Header> sacn_headers;
    std::vector<std::span<const std::uint8_t>> views;
    std::vector<int> error_numbers;

    // The senders may have changed: every header is written anew when next used.
    void forget_headers() {
        for (Header& h : artnet_headers) h.valid = false;
        for (Header& h : sacn_headers) h.valid = false;
    }

private:
    std::bitset<65536> universes_;  // the universes of `entries`
};

// The part of the render loop's state that a routing sets. Lives on the render thread only.
struct OutputState {
    std::vector<UniverseOutput> artnet_outputs;
    std::vector<UniverseOutput> udp_outputs;
    std::vector<UniverseOutput> sacn_outputs;
    std::optional<RoutingLayout> layout;
    std::size_t led_count = 60;  // before the first routing the loop renders 60 LEDs
    std::optional<std::string> bind_interface;
    std::unordered_map<std::string, ArtNetSender> artnet_senders;
    std::unordered_map<std::string, UdpProtocolSender> udp_senders;
    std::unordered_map<std::string, SacnSender> sacn_senders;

    // Scratch of the output stage, kept so that a frame allocates nothing once warm.
    std::vector<std::uint8_t> udp_stream;
    std::vector<std::uint8_t> udp_packet;
    OutputBatch batch;
    // The shared mapping of a frame sent where it is rendered (an output thread's frames bring
    // their own).
    SharedMapping mapping;
};

// Fails with "Routing refused: {} LEDs exceed the limit of {} LEDs" above kMaxRoutingLeds.
util::Status check_routing_led_count(std::size_t led_count);

// Installs `routing`: replaces the layout, resizes `pixels` and `segment_pixels` to its LED count
// (new pixels clear, existing ones kept), drops the senders whose destination is gone (all Art-Net
// and sACN senders when the bind interface changed), opens senders for new destinations and
// replaces the output lists. Socket failures are logged and the routing is applied all the same.
// A routing above kMaxRoutingLeds is refused (logged at Error): nothing changes and the error is
// returned.
util::Status apply_device_config_step(OutputState& state, DeviceRouting routing, std::vector<model::LinRgba>& pixels,
                                      std::vector<model::LinRgba>& segment_pixels);

}  // namespace lumavant::engine
