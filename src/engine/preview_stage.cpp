#include "engine/preview_stage.h"

#include <algorithm>
#include <limits>

#include "engine/live_effects.h"
#include "engine/render_loop_state.h"
#include "logging/log.h"

namespace lumavant::engine {

void set_preview_channel(RenderLoopState& state, PreviewSinkPtr channel) {
    if (channel) state.preview_interval_manual = false;
    state.preview_channel = std::move(channel);
    state.preview_counter = 0;
}

void set_preview_interval(RenderLoopState& state, std::optional<std::uint8_t> frames) {
    state.preview_interval_manual = frames.has_value();
    if (frames) state.preview_interval = manual_preview_interval(*frames);
    state.preview_counter = 0;
}

std::uint64_t preview_time_ms(const RenderLoopState& state, bool sequence_frame, Instant now) {
    if (sequence_frame) return state.preview_override_ms.value_or(state.position_ms);
    if (!state.active_effects.empty()) {
        Instant first = Instant::max();
        for (const auto& entry : state.active_effects) first = std::min(first, entry.second.started_at);
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed(first, now)).count());
    }
    if (!state.sequence) return 0;
    return state.position_ms;
}

void run_preview_stage(RenderLoopState& state, std::span<const model::LinRgba> pixels, bool sequence_frame) {
    std::uint8_t interval =
        state.preview_interval_manual ? state.preview_interval : automatic_preview_interval(state.led_count());
    if (state.preview_counter < std::numeric_limits<std::uint8_t>::max()) ++state.preview_counter;
    if (state.preview_counter < interval || !state.preview_channel) return;
    state.preview_counter = 0;
    std::uint64_t time_ms = preview_time_ms(state, sequence_frame, state.clock->now());
    PreviewSink& channel = *state.preview_channel;
    util::Status sent = channel.send_with_room(encode_preview_frame(pixels, time_ms, channel.room_before()));
    if (!sent) {
        LV_LOG_WARN(kRenderLoopTarget, "Preview channel send failed ({}); stopping preview stream", sent.error());
        state.preview_channel.reset();
    }
}

}  // namespace lumavant::engine
