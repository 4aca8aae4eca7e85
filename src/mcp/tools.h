#pragma once
// The bodies of the MCP tools. Each takes the call's context and its read record and answers one
// text item or a JSON-RPC error (tool_support.h). They reach shared state only through the
// AppState lock and the render loop only through its command channel; events go out after the
// lock is released.
#include <optional>
#include <string>

#include "mcp/request_types.h"
#include "mcp/tool_table.h"
#include "model/easing.h"

namespace lumavant::mcp {

// Effects and scripts.
ToolOutcome list_effects(const ToolContext& context);
ToolOutcome get_effect_parameters(const ToolContext& context, GetEffectParametersRequest request);
ToolOutcome start_effect(const ToolContext& context, StartEffectRequest request);
ToolOutcome stop_effect(const ToolContext& context, StopEffectRequest request);
ToolOutcome set_parameter(const ToolContext& context, SetParameterRequest request);
ToolOutcome run_lua_script(const ToolContext& context, StartScriptEffectRequest request);
ToolOutcome validate_lua_script(const ToolContext& context, ValidateScriptRequest request);
ToolOutcome get_script_guide(const ToolContext& context);

// Playback.
ToolOutcome play_sequence(const ToolContext& context);
ToolOutcome pause_sequence(const ToolContext& context);
ToolOutcome stop_sequence(const ToolContext& context);
ToolOutcome set_sequence_position(const ToolContext& context, SetSequencePositionRequest request);
ToolOutcome set_sequence_loop(const ToolContext& context, SetSequenceLoopRequest request);
ToolOutcome get_sequence(const ToolContext& context);
ToolOutcome get_playback_state(const ToolContext& context);

// Timeline editing.
ToolOutcome create_sequence(const ToolContext& context, CreateSequenceRequest request);
ToolOutcome update_sequence_meta(const ToolContext& context, UpdateSequenceMetaRequest request);
ToolOutcome add_track(const ToolContext& context, AddTrackRequest request);
ToolOutcome remove_track(const ToolContext& context, RemoveTrackRequest request);
ToolOutcome update_track(const ToolContext& context, UpdateTrackRequest request);
ToolOutcome add_segment(const ToolContext& context, AddSegmentRequest request);
ToolOutcome remove_segment(const ToolContext& context, RemoveSegmentRequest request);
ToolOutcome move_segment(const ToolContext& context, MoveSegmentRequest request);
ToolOutcome update_segment(const ToolContext& context, UpdateSegmentRequest request);
ToolOutcome set_segment_static_parameter(const ToolContext& context, SetSegmentStaticParameterRequest request);
ToolOutcome set_segment_transition(const ToolContext& context, SetSegmentTransitionRequest request);
ToolOutcome add_keyframe(const ToolContext& context, AddKeyframeRequest request);
ToolOutcome remove_keyframe(const ToolContext& context, RemoveKeyframeRequest request);
ToolOutcome clear_automation(const ToolContext& context, ClearAutomationRequest request);
ToolOutcome add_marker(const ToolContext& context, AddMarkerRequest request);
ToolOutcome remove_marker(const ToolContext& context, RemoveMarkerRequest request);

// An easing by its exact name ("Linear" ... "EaseInOutCubic"); -32602 "Unknown easing function: '{}'".
std::optional<ToolError> parse_easing_name(const std::string& name, model::Easing& out);

// Devices.
ToolOutcome list_devices(const ToolContext& context);
ToolOutcome add_device(const ToolContext& context, AddDeviceRequest request);
ToolOutcome remove_device(const ToolContext& context, RemoveDeviceRequest request);
ToolOutcome add_fixture(const ToolContext& context, AddFixtureRequest request);
ToolOutcome apply_device_config(const ToolContext& context);

}  // namespace lumavant::mcp
