#pragma once
// The output stage of a frame: every Art-Net output, then every UDP (TPM2.net) output, then every
// sACN output, each list in its order, mapped and sent by the thread that sends the frame, with a
// helper mapping Art-Net and sACN universes from the back (shared_mapping.h). Sends never wait; a
// failed send loses its packet and is logged, throttled by the frame counter (Art-Net and sACN in
// every 300th frame, UDP in every 60th, the first frame always).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/routing.h"
#include "model/color.h"

namespace lumavant::engine {

// One output as it went out, for the DMX monitor: its target, its 512 mapped bytes (for a UDP
// output the first 512 bytes of its stream, zero-padded) and its universe (0 for UDP).
struct MonitorCapture {
    std::string target;
    std::array<std::uint8_t, kUniverseChannels> dmx_data{};
    std::uint16_t universe = 0;
};

struct OutputFrameReport {
    std::optional<MonitorCapture> monitor;  // set when monitor_index named an output
    std::size_t packets_sent = 0;
    std::size_t send_errors = 0;
    std::chrono::nanoseconds mapping_time{0};
    std::chrono::nanoseconds sending_time{0};
};

// The number of outputs the monitor can choose from.
std::size_t output_count(const OutputState& state);

// Maps and sends one frame. `frame_counter` is the number of frames that reached the output stage
// before this one (0 in the first); `monitor_index` numbers the outputs in sending order.
OutputFrameReport send_frame(OutputState& state, std::span<const model::LinRgba> pixels, std::uint64_t frame_counter,
                             std::optional<std::size_t> monitor_index = std::nullopt);

// The same for a frame whose round `opened` was opened (over mapped_universe_count(state)
// universes of its pixels) when it was handed over, and which a helper may be mapping from the back.
OutputFrameReport send_frame(OutputState& state, SharedMapping& opened, std::uint64_t frame_counter,
                             std::optional<std::size_t> monitor_index);

// The universes of a frame's shared mapping: the Art-Net outputs, then the sACN ones.
std::size_t mapped_universe_count(const OutputState& state);

// The helper's chunk, mapped into the shared mapping's buffer; always marked done.
void map_helped_chunk(const OutputState& state, SharedMapping& mapping, const SharedMapping::Chunk& chunk);

// The helper's side of a frame's shared mapping: while `go_on()` holds, takes the last chunk that
// nobody has taken and maps it. Returns the chunks mapped. Reads the routing, so it must run where
// the routing cannot change meanwhile (on the render thread).
std::size_t help_map_output(const OutputState& state, SharedMapping& mapping, const auto& go_on) {
    std::size_t mapped = 0;
    while (go_on()) {
        std::optional<SharedMapping::Chunk> chunk = mapping.take_back();
        if (!chunk) break;
        map_helped_chunk(state, mapping, *chunk);
        ++mapped;
    }
    return mapped;
}

}  // namespace lumavant::engine
