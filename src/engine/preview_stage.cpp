/*
 * Sends the pixels of one counted frame per interval to the user interface. The setters replace
 * the channel or the interval in the shared RenderLoopState and restart the count;
 * run_preview_stage then counts, stamps, encodes and sends. Channel and buffer pool are set and
 * dropped together, so a channel that is not null comes with a pool to take messages from.
 */
#include "engine/preview_stage.h"

#include <algorithm>
#include <limits>

#include "engine/live_effects.h"
#include "engine/render_loop_state.h"
#include "logging/log.h"

namespace lumavant::engine {

namespace {
// One frame being encoded, one queued for the peer, one being written: what a steady stream needs.
constexpr std::size_t kPreviewBuffersKept = 3;
}  // namespace

void set_preview_channel(RenderLoopState& state, PreviewSinkPtr channel) {
    if (channel) state.preview_interval_manual = false;
    // A frame in flight to the old channel goes back to the old pool, which then frees it.
    state.preview_buffers = channel ? util::BufferPool::create(kPreviewBuffersKept) : nullptr;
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
        // The earliest start wins and the fraction of a millisecond is dropped: slots started
        // 5000.7 ms and 2000 ms ago give 5000.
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
    // Stops at 255 instead of wrapping to 0, since the count also runs while no channel is set.
    // With an interval of 2 the first frame after a reset counts to 1 and returns; the second
    // reaches 2 and is sent.
    if (state.preview_counter < std::numeric_limits<std::uint8_t>::max()) ++state.preview_counter;
    if (state.preview_counter < interval || !state.preview_channel) return;
    state.preview_counter = 0;
    std::uint64_t time_ms = preview_time_ms(state, sequence_frame, state.clock->now());
    PreviewSink& channel = *state.preview_channel;
    const std::size_t room = channel.room_before();
    util::PooledBuffer message = state.preview_buffers->take(room + preview_frame_size(pixels.size()));
    std::fill_n(message.data(), room, std::uint8_t{0});
    encode_preview_frame_into(pixels, time_ms, message.bytes().subspan(room));
    util::Status sent = channel.send_with_room(std::move(message));
    if (!sent) {
        LV_LOG_WARN(kRenderLoopTarget, "Preview channel send failed ({}); stopping preview stream", sent.error());
        // `channel` refers to the object owned here, so it must not be used after the reset.
        state.preview_channel.reset();
        state.preview_buffers.reset();
    }
}

}  // namespace lumavant::engine
