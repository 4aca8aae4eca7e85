#pragma once
// The DMX monitor: while SetDmxMonitor names an output (by its place in sending order), every 4th
// frame that goes to the output stage captures that output's 512 bytes as they go out, and
// "dmx-monitor" reports them. The cadence is counted on the render thread as the frame is handed
// to the output stage; the capture and the event happen where the frame is sent, which is the
// output thread when there is one.
#include <cstddef>
#include <optional>
#include <string>

#include "engine/event_sink.h"
#include "engine/output_stage.h"

namespace lumavant::engine {

struct RenderLoopState;

// SetDmxMonitor: the output to watch, or none to stop; the cadence starts again.
void set_dmx_monitor(RenderLoopState& state, std::optional<std::size_t> index);

// The monitor cadence of one frame: true in the 4th frame after SetDmxMonitor and every 4th after.
bool dmx_monitor_due(RenderLoopState& state);

// The output to capture in the frame now going to the output stage: the watched one when the
// monitor is due, else none. Counts the frame.
std::optional<std::size_t> dmx_monitor_index_for_frame(RenderLoopState& state);

// {"index", "total", "universe": null or {"number", "target_address", "dmx_data"}}, in this order.
std::string dmx_monitor_payload(std::size_t index, std::size_t total, const std::optional<MonitorCapture>& capture);

// "dmx-monitor" for a frame sent with the monitor index `index`, out of `total` outputs; `capture`
// is what the output stage captured (none past the last output). Callable from the output thread.
void emit_dmx_monitor(EventSink& events, std::size_t index, std::size_t total,
                      const std::optional<MonitorCapture>& capture);

}  // namespace lumavant::engine
