#pragma once
// What the MCP tool bodies share: the result and error forms, the round trips to the render loop
// and the events several tools emit.
//
// Every successful tool answer is one text item (text_result); every failure is a JSON-RPC error:
// -32602 for arguments or values the tool refuses (and the engine's own refusal of an edit), -32603
// for the state, the render loop and effect creation.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "effects/parameter_parsing.h"
#include "engine/playback.h"
#include "engine/render_command.h"
#include "engine/sequence_edit.h"
#include "json/value.h"
#include "mcp/tool_table.h"
#include "model/effect_definition.h"
#include "model/parameter_value.h"

namespace lumavant::mcp {

inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

inline constexpr const char* kRenderLoopNotStarted = "Render loop not started";
inline constexpr const char* kSendFailedPrefix = "Send failed: ";
inline constexpr const char* kRenderLoopDroppedReply = "Render loop dropped reply";
inline constexpr const char* kRenderLoopDidNotRespond = "Render loop did not respond";
// How long a tool waits for the render loop's answer, counted from the moment its command was queued.
inline constexpr std::chrono::milliseconds kRoundTripLimit{5000};

// {"content": [{"text": text, "type": "text"}], "isError": false}.
json::Value text_result(std::string text);

inline ToolError invalid_params(std::string message) { return ToolError{kInvalidParams, std::move(message)}; }
inline ToolError internal_error(std::string message) { return ToolError{kInternalError, std::move(message)}; }

// A copy of the render sender, taken under the state's lock and nothing else; -32603
// "Render loop not started" before the render loop exists.
std::optional<ToolError> render_sender(const ToolContext& context, engine::RenderSender& out);

// Queues without waiting; -32603 "Send failed: {}" with "no available capacity" or "channel
// closed" when refused (the command is dropped).
std::optional<ToolError> queue_render_command(const engine::RenderSender& sender, engine::RenderCommand command);

// Sends one edit as EditSequence and waits for the render loop's answer: the engine's refusal is
// -32602 with its text; a dropped reply and the limit passing are -32603.
std::optional<ToolError> send_sequence_edit(const ToolContext& context, engine::SequenceEdit edit,
                                            std::chrono::milliseconds limit = kRoundTripLimit);

// Asks the render loop for its playback snapshot and waits for it, with the errors above; with
// `whole_sequence`, the snapshot also shares the published copy of the whole sequence
// (GetPlaybackState).
std::optional<ToolError> fetch_playback_snapshot(const ToolContext& context, engine::PlaybackSnapshot& out,
                                                 bool whole_sequence,
                                                 std::chrono::milliseconds limit = kRoundTripLimit);

// A parameter value given as tagged JSON text ({"Float": 2.5}): the JSON as written, for events,
// and the value. -32602 "Invalid JSON: {}" or the value reader's own text.
using TaggedValue = effects::ParameterJson;
std::optional<ToolError> parse_tagged_value(std::string_view text, TaggedValue& out);

// "geraete-aktualisiert" with a null payload.
void emit_devices_updated(const ToolContext& context);

// The definition under which the tools make a built-in effect (live or on the timeline): id and
// name the effect id, "Built-in effect: {id}", the effect's own parameter list filled in when it is
// made. The id is not checked.
model::EffectDefinition builtin_effect_definition(std::string_view effect_id);

}  // namespace lumavant::mcp
