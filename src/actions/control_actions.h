#pragma once
// The control actions that REST, OSC and the IPC commands share: transport, playhead, master brightness, and the
// sender of the render loop. None of them waits: each puts at most one command into the render
// loop's channel and returns; the AppState lock is held only for the field accesses.
//
// Error texts (English, passed on unchanged): "Render loop not started",
// "Send failed: {no available capacity | channel closed}".
#include <cstdint>
#include <memory>
#include <string>

#include "state/app_state.h"
#include "engine/event_sink.h"
#include "engine/render_command.h"
#include "json/value.h"
#include "util/result.h"

namespace lumavant::actions {

inline constexpr const char* kRenderLoopNotStarted = "Render loop not started";
inline constexpr const char* kSendFailedPrefix = "Send failed: ";  // followed by the cause
inline constexpr const char* kBrightnessNotANumber = "Brightness is not a number";

util::Status control_play(state::SharedAppState& state);
util::Status control_pause(state::SharedAppState& state);
util::Status control_stop(state::SharedAppState& state);
// `position_ms` is sent unchanged; the render loop limits it to the sequence.
util::Status control_seek(state::SharedAppState& state, std::uint64_t position_ms);

// Clamps to 0..1, stores, sends SetMasterBrightness without waiting (when the render loop runs)
// and emits "master-brightness"; gives the stored value. NaN is refused and changes nothing. A
// failed send keeps the stored value and emits nothing.
util::Result<float> control_set_brightness(state::SharedAppState& state, engine::EventSink* events, float value);

// The one clamp-and-store of the master brightness (this action and set_master_brightness): the
// value limited to 0..1 is stored, and the render sender, when there is one, handed back for the
// caller's own kind of send. NaN is not stored (none).
struct StoredBrightness {
    float value = 1.0f;
    std::optional<engine::RenderSender> sender;
};
std::optional<StoredBrightness> store_master_brightness(state::SharedAppState& state, float value);

// AppState.master_brightness.
float read_master_brightness(state::SharedAppState& state);

// The "master-brightness" payload: the f32's own shortest text as a number (0.3, 1.0), null when
// not finite.
json::Value brightness_event_payload(float value);

}  // namespace lumavant::actions
