/*
 * Each transport call wraps one command and passes it to send_one, which fails when there is no
 * render sender. Brightness goes another way: store_master_brightness clamps and stores under the
 * lock and hands back a copy of the sender, and the send and the event follow once that lock is
 * released. A missing render loop therefore fails play, pause, stop and seek, but not a brightness
 * change.
 */
#include "actions/control_actions.h"

#include <cmath>
#include <charconv>

#include <fmt/format.h>

#include "actions/render_sender.h"
#include "json/writer.h"

namespace lumavant::actions {

namespace {

util::Status send_one(state::SharedAppState& state, engine::RenderCommand command) {
    auto sender = render_sender(state, kRenderLoopNotStarted);
    if (!sender) return util::err(sender.error());
    return queue_render_command(*sender, std::move(command), kSendFailedPrefix);
}

}  // namespace

util::Status control_play(state::SharedAppState& state) { return send_one(state, engine::cmd::Play{}); }
util::Status control_pause(state::SharedAppState& state) { return send_one(state, engine::cmd::Pause{}); }
util::Status control_stop(state::SharedAppState& state) { return send_one(state, engine::cmd::Stop{}); }
util::Status control_seek(state::SharedAppState& state, std::uint64_t position_ms) {
    return send_one(state, engine::cmd::Seek{position_ms});
}

std::optional<StoredBrightness> store_master_brightness(state::SharedAppState& state, float value) {
    // Must come before the clamp: both comparisons are false for NaN, which would pass through
    // unchanged. Otherwise 1.7 becomes 1.0 and -0.2 becomes 0.0.
    if (std::isnan(value)) return std::nullopt;
    StoredBrightness stored;
    stored.value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    auto locked = state.lock();
    locked->master_brightness = stored.value;
    stored.sender = locked->render_tx;
    return stored;
}

util::Result<float> control_set_brightness(state::SharedAppState& state, engine::EventSink* events, float value) {
    auto stored = store_master_brightness(state, value);
    if (!stored) return util::err(kBrightnessNotANumber);
    if (stored->sender) {
        engine::RenderCommand command = engine::cmd::SetMasterBrightness{stored->value};
        if (auto sent = queue_render_command(*stored->sender, std::move(command), kSendFailedPrefix); !sent)
            return util::err(sent.error());
    }
    // Reached only after a successful send or with no render loop, so listeners hear no value
    // whose send was refused.
    if (events) {
        try {
            events->emit("master-brightness", brightness_event_payload(stored->value));
        } catch (...) {
            // A failed emission is ignored.
        }
    }
    return stored->value;
}

float read_master_brightness(state::SharedAppState& state) {
    auto locked = state.lock();
    return locked->master_brightness;
}

json::Value brightness_event_payload(float value) {
    if (!std::isfinite(value)) return json::Value();
    char text[32];
    // Widening 0.3f directly would give about 0.3000000119, so the float's text is parsed as a
    // double instead, which gives 0.3.
    std::size_t length = json::format_f32(value, text);
    double widened_from_text = 0.0;
    std::from_chars(text, text + length, widened_from_text);
    return json::Value(widened_from_text);
}

}  // namespace lumavant::actions
