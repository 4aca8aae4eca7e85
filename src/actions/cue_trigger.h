#pragma once
// trigger_cue: the one way a cue fires, for the IPC command, REST and OSC alike.
//
// A show queues SetSequence (with a fresh registry of the built-in effects and the cue's shared
// show, with a copy of its own unless the cue sent this very show last), Seek 0 and Play; a
// look queues StopEffect (every slot) and one StartEffect "cue-{n}" per slot. Every instance of a
// look is made before anything is queued, so a slot that cannot be made leaves the show running.
// On success AppState.active_cue is set and "cue-triggered" emitted; the cue's name is answered.
//
// Errors: "Cue '{id}' not found", "Render loop not started", "Send failed: {}", or the text of
// instantiate_effect. Sends never wait; the AppState lock is never held across a send.
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "engine/event_sink.h"
#include "util/result.h"

namespace lumavant::actions {

util::Result<std::string> trigger_cue(state::SharedAppState& state, engine::EventSink* events, std::string_view id);

// Whether `id` names a cue now, found as trigger_cue finds it; the AppState lock is held for the
// lookup only (no cue is copied). For a trigger that waits before it fires, to refuse an id no cue
// has as it arrives; the trigger itself still refuses one whose cue went in the meantime.
bool cue_known(state::SharedAppState& state, std::string_view id);

// trigger_cue's refusal of an id no cue has: "Cue '{id}' not found".
std::string cue_not_found_text(std::string_view id);

}  // namespace lumavant::actions
