#pragma once
// Live effect slots: effects started at once, each in a named slot, on the whole buffer or on
// chosen fixtures. Everything here runs on the render thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render_command.h"
#include "engine/render_loop_state.h"

namespace lumavant::engine {

inline constexpr std::string_view kRenderLoopTarget = "lumavant_studio_lib::engine::render_loop";

// Whether installing a slot with `new_targets` removes a running slot with `running_targets`:
// an untargeted start removes every slot; a targeted one removes untargeted slots and slots
// sharing a fixture id, and keeps slots with disjoint or empty lists.
bool start_removes_slot(const std::optional<std::vector<std::string>>& running_targets,
                        const std::optional<std::vector<std::string>>& new_targets);

// StartEffect: stops sequence playback (the sequence stays loaded), drops the segment effects,
// removes the slots the start overlaps, installs the new slot (replacing one of the same id) and
// resets the live delta's base to now.
void start_effect(RenderLoopState& state, cmd::StartEffect&& command);
void stop_effect(RenderLoopState& state, const std::optional<std::string>& slot_id);
void update_target_fixtures(RenderLoopState& state, cmd::UpdateTargetFixtures&& command);
void set_slot_parameter(RenderLoopState& state, cmd::SetParameter&& command);
std::vector<ActiveEffectInfo> active_effect_infos(const RenderLoopState& state);
void set_audio_source(RenderLoopState& state, AudioLevelsHandle levels);

// Ends every slot and emits "effekt-gestoppt" {"slot_id"} once per former slot.
void stop_all_effects(RenderLoopState& state);
// Ends every slot without an event.
void clear_active_effects(RenderLoopState& state);

// The live render step: clears the frame and renders every slot into it. A slot whose render
// fails (a reported error or an escaping exception) emits "script-error" for this frame and keeps
// running; the loop is never stopped by a slot.
void render_live_effects(RenderLoopState& state);

void emit_script_error(EventSink& events, const std::string& slot_id, const std::string& message);

}  // namespace lumavant::engine
