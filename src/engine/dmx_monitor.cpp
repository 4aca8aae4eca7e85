/*
 * Counts frames on the render loop's state and writes the captured universe as an event. The index
 * chosen for a frame travels with it, so the payload and emit functions take all they need as
 * arguments and never touch that state.
 */
#include "engine/dmx_monitor.h"

#include "engine/render_loop_state.h"
#include "json/writer.h"

namespace lumavant::engine {

void set_dmx_monitor(RenderLoopState& state, std::optional<std::size_t> index) {
    state.dmx_monitor_index = index;
    state.dmx_monitor_counter = 0;
}

bool dmx_monitor_due(RenderLoopState& state) {
    if (!state.dmx_monitor_index) return false;
    // After a reset, three calls raise the counter from 0 to 3 and the fourth lands here, returns
    // true and starts again at 0.
    if (state.dmx_monitor_counter >= 3 && state.dmx_monitor_counter <= 254) {
        state.dmx_monitor_counter = 0;
        return true;
    }
    state.dmx_monitor_counter = static_cast<std::uint8_t>(state.dmx_monitor_counter + 1);  // 255 wraps to 0
    return false;
}

// Advances the cadence, so call it once per frame and not together with dmx_monitor_due.
std::optional<std::size_t> dmx_monitor_index_for_frame(RenderLoopState& state) {
    return dmx_monitor_due(state) ? state.dmx_monitor_index : std::nullopt;
}

std::string dmx_monitor_payload(std::size_t index, std::size_t total, const std::optional<MonitorCapture>& capture) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("index");
    w.u64(index);
    w.key("total");
    w.u64(total);
    w.key("universe");
    if (capture) {
        w.begin_object();
        w.key("number");
        w.u64(capture->universe);
        w.key("target_address");
        w.string(capture->target);
        w.key("dmx_data");
        w.begin_array();
        for (std::uint8_t byte : capture->dmx_data) w.u64(byte);
        w.end_array();
        w.end_object();
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

void emit_dmx_monitor(EventSink& events, std::size_t index, std::size_t total,
                      const std::optional<MonitorCapture>& capture) {
    events.emit_ordered("dmx-monitor", dmx_monitor_payload(index, total, capture));
}

}  // namespace lumavant::engine
