// The tool catalogue: the 36 tools in registration order with their descriptions, input schemas and
// bodies. A route reads the call's arguments into the tool's record and runs its body; a tool
// without parameters ignores whatever arguments come.
#include <fmt/format.h>

#include "mcp/request_types.h"
#include "mcp/tool_args.h"
#include "mcp/tool_support.h"
#include "mcp/tool_table.h"
#include "mcp/tools.h"

namespace lumavant::mcp {

namespace {

// The body is a template argument, not a runtime value, so every pairing of record and body
// becomes a plain function with the signature Entry::call expects. No closure or captured state is
// needed; whatever a body works on comes in through the ToolCall.
template <class R, ToolOutcome (*Body)(const ToolContext&, R)>
ToolOutcome call_with_request(const ToolCall& call) {
    // call.arguments is a pointer, and McpHandler::call_tool passes null when the client sent no
    // arguments or an explicit JSON null. Reading goes through read_request in that case too, so
    // whether a missing field matters is decided there and not here.
    auto request = read_request<R>(call.arguments);
    // A failed read returns before the body runs, so no body sees a half-filled record and no tool
    // acts on arguments it could not read. The reader's own message is appended, which lets the
    // client correct its call.
    if (!request) return invalid_params(fmt::format("failed to deserialize parameters: {}", request.error()));
    // The body takes its record by value, so the record is moved out of the result, which is not
    // used again.
    return Body(call.context, std::move(*request));
}

// Counterpart of call_with_request for bodies that take the context alone. call.arguments is never
// looked at, so unexpected arguments are no error here, and the result is the body's own.
template <ToolOutcome (*Body)(const ToolContext&)>
ToolOutcome call_without_request(const ToolCall& call) {
    return Body(call.context);
}

// One row of the catalogue. The strings are bare pointers and are not copied, so a row must be
// given text that lives as long as the program, as the string literals below do.
struct Entry {
    const char* name;
    const char* description;
    // Kept as a function so that listing the rows builds no schema; tool_router calls it for each
    // row when it makes a table. The shared pointer lets a Tool hold its schema independently of
    // this row.
    std::shared_ptr<const json::Value> (*schema)();
    ToolOutcome (*call)(const ToolCall&);
};

// R appears in the type of Body, so pairing a tool with the wrong record does not compile:
// with<StartEffectRequest, start_effect> is accepted only because start_effect takes a
// StartEffectRequest. The same R yields the published schema and the reader, which keeps what
// clients are told in step with what is parsed.
template <class R, ToolOutcome (*Body)(const ToolContext&, R)>
Entry with(const char* name, const char* description) {
    return Entry{name, description, &input_schema_for<R>, &call_with_request<R, Body>};
}

// For bodies without a record. The tool still publishes a schema, the shared empty one, so its row
// has the same shape as the others and tool_router needs no special case.
template <ToolOutcome (*Body)(const ToolContext&)>
Entry without(const char* name, const char* description) {
    return Entry{name, description, &empty_input_schema, &call_without_request<Body>};
}

// The list is a local static: it is built on the first call, which the language makes thread-safe,
// and it is never changed afterwards. Callers on several threads can therefore read it without a
// lock, and the returned reference stays valid until the program ends.
const std::vector<Entry>& catalogue() {
    // To add a tool, add a row here with its body and, if it takes parameters, its request record.
    // The name must be unique, because it becomes the key of the table. A tool that runs Lua also
    // has to be named in tool_runs_script, which compares names and does not look at these rows.
    // The descriptions are sent to clients through tools/list, so their wording is part of the
    // interface.
    static const std::vector<Entry> entries = {
        without<list_effects>("list_effects",
            "List all available LED effects with their IDs and descriptions. Effect IDs are in German (e.g. "
            "'regenbogen' = rainbow, 'feuer' = fire, 'volltonfarbe' = solid color, 'plasma' = plasma, 'welle' = "
            "wave)."),
        with<StartEffectRequest, start_effect>("start_effect",
            "Start a built-in LED effect. Returns a slot_id that you need to control or stop the effect later. Use "
            "list_effects to see available effect IDs."),
        with<StopEffectRequest, stop_effect>("stop_effect",
            "Stop a running effect by slot_id. If no slot_id is given, stops ALL running effects and turns LEDs off."),
        with<SetParameterRequest, set_parameter>("set_parameter",
            "Set a parameter on a running effect. Use get_effect_parameters to see what parameters are available. "
            "Values use tagged JSON format: {\"Float\": 2.5}, {\"Integer\": 4}, {\"Boolean\": true}, {\"Color\": "
            "{\"r\": 1.0, \"g\": 0.0, \"b\": 0.0, \"a\": 1.0}}, {\"Enum\": \"Sinus\"}"),
        with<GetEffectParametersRequest, get_effect_parameters>("get_effect_parameters",
            "Get the parameter definitions for an effect. Shows all available knobs (name, type, min/max, default) "
            "that can be adjusted with set_parameter."),
        with<StartScriptEffectRequest, run_lua_script>("run_lua_script",
            "Run a custom Lua script as an LED effect. The script must define a global render() function that sets "
            "LEDs with set_led_rgb(i, r, g, b) or set_led_hsv(i, h, s, v) for i from 0 to led_count - 1, using the "
            "globals time, delta, frame and led_count; call get_script_guide first. Returns a slot_id for control."),
        with<ValidateScriptRequest, validate_lua_script>("validate_lua_script",
            "Validate a Lua script without executing it. Returns success if the script compiles and defines "
            "render(), or an error with details."),
        without<get_script_guide>("get_script_guide",
            "Get the complete guide for writing Lua LED effect scripts. IMPORTANT: Always call this tool before "
            "writing or generating a script effect. Includes language syntax, available variables and functions, "
            "parameter system, 2D matrix support, persistent state, and complete examples."),
        without<play_sequence>("play_sequence", "Play the currently loaded sequence timeline."),
        without<pause_sequence>("pause_sequence", "Pause the sequence playback."),
        without<stop_sequence>("stop_sequence", "Stop the sequence and reset to the beginning."),
        with<SetSequencePositionRequest, set_sequence_position>("set_sequence_position",
            "Seek to a specific position in the sequence timeline."),
        without<get_sequence>("get_sequence",
            "Get the full active sequence (tracks, segments, keyframes, markers) as JSON. Returns a message if no "
            "sequence is loaded."),
        without<get_playback_state>("get_playback_state",
            "Get the current playback state: position, duration, state (Stopped/Running/Paused), active segment "
            "IDs and loop status."),
        with<SetSequenceLoopRequest, set_sequence_loop>("set_sequence_loop",
            "Enable or disable looping (auto-repeat at the end of the timeline)."),
        with<CreateSequenceRequest, create_sequence>("create_sequence",
            "Create a new, empty sequence (replaces any currently loaded sequence) with one default track. Returns "
            "the new sequence ID."),
        with<UpdateSequenceMetaRequest, update_sequence_meta>("update_sequence_meta",
            "Update sequence metadata (label, duration, bpm, loop). Only provided fields change."),
        with<AddTrackRequest, add_track>("add_track", "Add a new track to the active sequence. Returns the track ID."),
        with<RemoveTrackRequest, remove_track>("remove_track", "Remove a track (and all its segments) by ID."),
        with<UpdateTrackRequest, update_track>("update_track",
            "Update track properties (name, color, mute, solo, lock, target fixtures). Only provided fields change."),
        with<AddSegmentRequest, add_segment>("add_segment",
            "Add an effect segment to the timeline. Provide a built-in effect_id (see list_effects), start_ms, "
            "end_ms and optionally a track_id. Returns the new segment ID."),
        with<RemoveSegmentRequest, remove_segment>("remove_segment", "Remove a segment by ID."),
        with<MoveSegmentRequest, move_segment>("move_segment",
            "Move/resize a segment: change start_ms, end_ms and/or move it to another track. Only provided fields "
            "change."),
        with<UpdateSegmentRequest, update_segment>("update_segment",
            "Update segment properties: label, opacity, blend_mode, color, target fixtures, loop duration. Only "
            "provided fields change."),
        with<SetSegmentStaticParameterRequest, set_segment_static_parameter>("set_segment_static_parameter",
            "Set a static (persistent) parameter override on a segment. Value is tagged JSON, e.g. {\"Float\": "
            "2.5}."),
        with<SetSegmentTransitionRequest, set_segment_transition>("set_segment_transition",
            "Set a segment's fade-in / fade-out transition (durations in ms and easing). Use overlapping segments + "
            "matching fades for crossfades. Only provided fields change."),
        with<AddKeyframeRequest, add_keyframe>("add_keyframe",
            "Add a keyframe to a segment's parameter automation (creates the automation if missing). Value is "
            "tagged JSON, e.g. {\"Float\": 2.5}."),
        with<RemoveKeyframeRequest, remove_keyframe>("remove_keyframe",
            "Remove a keyframe at a given time (ms) from a parameter automation."),
        with<ClearAutomationRequest, clear_automation>("clear_automation",
            "Remove the entire automation for a parameter on a segment."),
        with<AddMarkerRequest, add_marker>("add_marker",
            "Add a timeline marker (cue point / section). kind is one of Cue, Section, LoopStart, LoopEnd. Returns "
            "the marker ID."),
        with<RemoveMarkerRequest, remove_marker>("remove_marker", "Remove a timeline marker by ID."),
        without<list_devices>("list_devices",
            "List all configured output devices and their LED fixtures. Shows device names, protocols, connection "
            "info, and fixture details."),
        with<AddDeviceRequest, add_device>("add_device",
            "Add a new Art-Net network device. After adding a device, use add_fixture to add LED fixtures to it, "
            "then apply_device_config to activate."),
        with<RemoveDeviceRequest, remove_device>("remove_device", "Remove a device by its UUID."),
        with<AddFixtureRequest, add_fixture>("add_fixture",
            "Add an LED fixture to a device. After adding fixtures, call apply_device_config to activate the "
            "routing."),
        without<apply_device_config>("apply_device_config",
            "Apply the current device configuration to the render engine. MUST be called after adding/modifying "
            "devices and fixtures to activate output routing. Without this, no LED data will be sent to devices."),
    };
    return entries;
}

}  // namespace

// Makes a new table on every call, so each caller owns its copy and may keep or change it without
// touching the catalogue. No context is bound here: a route receives it with each ToolCall, which
// lets one table serve different contexts. McpHandler falls back to this function when it is given
// no factory.
ToolTable tool_router() {
    ToolTable table;
    // The final size is known, so the table is sized once instead of growing while it is filled.
    table.reserve(catalogue().size());
    for (const Entry& entry : catalogue()) {
        // The name is stored twice, as the key for lookups and inside the Tool for listings. The
        // row of stop_sequence, for example, becomes the key "stop_sequence", a Tool with the
        // result of empty_input_schema(), and a pointer to call_without_request<stop_sequence>.
        table.emplace(entry.name, ToolRoute{Tool{entry.name, entry.description, entry.schema()}, entry.call});
    }
    return table;
}

// The comparison is exact, and a name it does not know gives false, as start_effect does. A new
// tool that executes Lua is therefore classed as quick until its name is added here.
bool tool_runs_script(std::string_view name) {
    // A script's top level runs for up to its time limit; every other body is quick or waits at
    // most for the render loop's reply.
    return name == "run_lua_script" || name == "validate_lua_script";
}

// Answers for a single name by building the whole table, schemas included, so it costs as much as
// a full listing. An unknown name gives none.
std::optional<Tool> find_tool_route(std::string_view name) {
    ToolTable table = tool_router();
    // The view is copied into a string because the table is searched by a string key.
    auto found = table.find(std::string(name));
    if (found == table.end()) return std::nullopt;
    // The Tool is returned by value because the table is destroyed on return; its shared schema
    // pointer keeps the schema alive for the caller.
    return found->second.tool;
}

}  // namespace lumavant::mcp
