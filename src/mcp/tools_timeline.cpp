// The timeline editing tools: each checks the names the engine cannot take as text, fills the
// defaults of new objects and sends one edit of the loaded sequence, answering when the render
// loop has applied it (or refused it with its own text).
#include <fmt/format.h>

#include <algorithm>

#include "json/record.h"
#include "mcp/tool_support.h"
#include "mcp/tools.h"
#include "model/easing.h"
#include "model/sequence.h"
#include "util/uuid.h"

namespace lumavant::mcp {

namespace {

// Used for tracks and segments whose request names no colour; markers fall back to the constant
// below.
constexpr const char* kDefaultColor = "#6366f1";
constexpr const char* kDefaultMarkerColor = "#f59e0b";

// The shared last step of the tools here. A failure from the send is returned as it is and the
// prepared answer dropped, so a success text can reach the client only after the edit went
// through. Callers build that text first, because the ids it quotes are moved into the change.
ToolOutcome edit(const ToolContext& context, engine::SequenceEdit change, std::string answer) {
    if (auto failed = send_sequence_edit(context, std::move(change))) return *failed;
    return text_result(std::move(answer));
}

// A name of an enumeration, compared exactly.
template <class E>
std::optional<ToolError> parse_name(const char* what, const std::string& name, E& out) {
    // An unknown name returns before out is written, so a caller can preset a default there and
    // still find it after a failure.
    auto value = json::enum_table<E>().from_name(name);
    if (!value) return invalid_params(fmt::format("Unknown {}: '{}'", what, name));
    out = *value;
    return std::nullopt;
}

// A missing name is no error: out stays empty and the edit carries "not given". Only a name that
// is present and unknown fails.
std::optional<ToolError> parse_optional_easing(const std::optional<std::string>& name,
                                               std::optional<model::Easing>& out) {
    if (!name) return std::nullopt;
    // Parsed into a local first, so that out never holds a value for a name that was refused.
    model::Easing easing{};
    if (auto failed = parse_easing_name(*name, easing)) return failed;
    out = easing;
    return std::nullopt;
}

}  // namespace

// Kept outside the anonymous namespace so that code in other files can link to it. As with
// parse_name, out is unchanged when the name is unknown.
std::optional<ToolError> parse_easing_name(const std::string& name, model::Easing& out) {
    return parse_name("easing function", name, out);
}

ToolOutcome create_sequence(const ToolContext& context, CreateSequenceRequest request) {
    // The id is made here rather than by the caller, so the answer text is where the client learns
    // it. It has to be formatted before the next statement moves the id away.
    std::string id = util::uuid_v4();
    std::string answer = fmt::format("Created sequence '{}'", id);
    return edit(context, engine::edit::CreateSequence{std::move(id), request.label, request.duration_ms, request.bpm},
                std::move(answer));
}

// No defaults are filled in, unlike in the add tools: each field goes into the edit as the request
// gave it.
ToolOutcome update_sequence_meta(const ToolContext& context, UpdateSequenceMetaRequest request) {
    return edit(context,
                engine::edit::UpdateSequenceMeta{std::move(request.label), request.duration_ms, request.bpm,
                                                 request.loop_active, request.loop_crossfade_ms},
                "Sequence metadata updated");
}

// Builds the complete track before sending, so the edit holds no optional colour or fixture list.
// The client needs the id in the answer to address the track later.
ToolOutcome add_track(const ToolContext& context, AddTrackRequest request) {
    model::Track track;
    track.id = util::uuid_v4();
    track.name = std::move(request.name);
    track.color = request.color.value_or(kDefaultColor);
    // A missing list turns into an empty one here, whereas add_segment treats an empty list as if
    // none had been given.
    track.target_fixture_ids = request.target_fixture_ids.value_or(std::vector<std::string>{});
    std::string answer = fmt::format("Added track '{}'", track.id);
    return edit(context, engine::edit::AddTrack{std::move(track)}, std::move(answer));
}

// The request itself serves as the edit, so it is moved whole. The answer must therefore be
// formatted first, while track_id can still be read.
ToolOutcome remove_track(const ToolContext& context, RemoveTrackRequest request) {
    std::string answer = fmt::format("Removed track '{}'", request.track_id);
    return edit(context, std::move(request), std::move(answer));
}

ToolOutcome update_track(const ToolContext& context, UpdateTrackRequest request) {
    std::string answer = fmt::format("Updated track '{}'", request.track_id);
    return edit(context, std::move(request), std::move(answer));
}

ToolOutcome add_segment(const ToolContext& context, AddSegmentRequest request) {
    // A segment ending before it starts could never play; move_segment refuses the same times.
    if (request.end_ms < request.start_ms) return invalid_params("end_ms darf nicht vor start_ms liegen");
    model::SequenceSegment segment;
    segment.id = util::uuid_v4();
    // Copied, not moved, since the next line still needs effect_id to look up the definition.
    segment.label = request.label.value_or(request.effect_id);
    segment.effect_definition = builtin_effect_definition(request.effect_id);
    // Equal times get past the check above: start 500 with end 500 is sent on, start 500 with end
    // 499 is not.
    segment.start_ms = request.start_ms;
    segment.end_ms = request.end_ms;
    // The index is 0 for each segment made here; the track the client asked for travels in
    // track_id.
    segment.track = 0;
    segment.track_id = std::move(request.track_id);
    segment.blend_mode = model::BlendMode::Normal;
    // Out-of-range values are pulled in rather than refused: 1.7 becomes 1.0, -0.2 becomes 0.0,
    // and a missing opacity counts as 1.0.
    segment.opacity = std::clamp(request.opacity.value_or(1.0), 0.0, 1.0);
    segment.color = request.color.value_or(kDefaultColor);
    // An empty list is handled like a missing one, leaving the segment's own field at its initial
    // state.
    if (request.target_fixture_ids && !request.target_fixture_ids->empty())
        segment.target_fixture_ids = std::move(request.target_fixture_ids);
    std::string answer = fmt::format("Added segment '{}'", segment.id);
    return edit(context, engine::edit::AddSegment{std::move(segment)}, std::move(answer));
}

ToolOutcome remove_segment(const ToolContext& context, RemoveSegmentRequest request) {
    std::string answer = fmt::format("Removed segment '{}'", request.segment_id);
    return edit(context, std::move(request), std::move(answer));
}

// The times are not compared here, so a refusal of them comes back through edit in place of the
// answer.
ToolOutcome move_segment(const ToolContext& context, MoveSegmentRequest request) {
    std::string answer = fmt::format("Moved segment '{}'", request.segment_id);
    return edit(context, std::move(request), std::move(answer));
}

ToolOutcome update_segment(const ToolContext& context, UpdateSegmentRequest request) {
    // Stays empty when no mode was named, which keeps "not given" apart from a mode that was
    // chosen. An unknown name returns before any edit is sent.
    std::optional<model::BlendMode> blend_mode;
    if (request.blend_mode) {
        model::BlendMode mode{};
        if (auto failed = parse_name("blend mode", *request.blend_mode, mode)) return *failed;
        blend_mode = mode;
    }
    std::string answer = fmt::format("Updated segment '{}'", request.segment_id);
    return edit(context,
                engine::edit::UpdateSegment{std::move(request.segment_id), std::move(request.label), request.opacity,
                                            blend_mode, std::move(request.color),
                                            std::move(request.target_fixture_ids), request.loop_dauer_ms},
                std::move(answer));
}

// The value arrives as JSON text and is parsed first, so malformed text ends the call before the
// engine sees anything. Only the inner value is passed on.
ToolOutcome set_segment_static_parameter(const ToolContext& context, SetSegmentStaticParameterRequest request) {
    TaggedValue value;
    if (auto failed = parse_tagged_value(request.value_json, value)) return *failed;
    std::string answer =
        fmt::format("Set static parameter '{}' on segment '{}'", request.parameter_id, request.segment_id);
    return edit(context,
                engine::edit::SetSegmentStaticParameter{std::move(request.segment_id), std::move(request.parameter_id),
                                                        std::move(value.value)},
                std::move(answer));
}

// Both names are parsed before the single edit is sent. With a good fade-in and an unknown
// fade-out name nothing is applied, so the segment never gets half a transition.
ToolOutcome set_segment_transition(const ToolContext& context, SetSegmentTransitionRequest request) {
    std::optional<model::Easing> fade_in;
    if (auto failed = parse_optional_easing(request.fade_in_easing, fade_in)) return *failed;
    std::optional<model::Easing> fade_out;
    if (auto failed = parse_optional_easing(request.fade_out_easing, fade_out)) return *failed;
    std::string answer = fmt::format("Set transition on segment '{}'", request.segment_id);
    return edit(context,
                engine::edit::SetSegmentTransition{std::move(request.segment_id), request.fade_in_ms,
                                                   request.fade_out_ms, fade_in, fade_out},
                std::move(answer));
}

ToolOutcome add_keyframe(const ToolContext& context, AddKeyframeRequest request) {
    TaggedValue value;
    if (auto failed = parse_tagged_value(request.value_json, value)) return *failed;
    model::Keyframe keyframe;
    keyframe.time_ms = request.time_ms;
    keyframe.value = std::move(value.value);
    // The default is set first; the parse below overwrites it only when a name was given and is
    // known.
    keyframe.easing = model::Easing::Linear;
    if (request.easing) {
        if (auto failed = parse_easing_name(*request.easing, keyframe.easing)) return *failed;
    }
    std::string answer = fmt::format("Added keyframe at {}ms to '{}'", request.time_ms, request.parameter_id);
    return edit(context,
                engine::edit::AddKeyframe{std::move(request.segment_id), std::move(request.parameter_id),
                                          std::move(keyframe)},
                std::move(answer));
}

ToolOutcome remove_keyframe(const ToolContext& context, RemoveKeyframeRequest request) {
    std::string answer = fmt::format("Removed keyframe at {}ms", request.time_ms);
    return edit(context, std::move(request), std::move(answer));
}

ToolOutcome clear_automation(const ToolContext& context, ClearAutomationRequest request) {
    std::string answer = fmt::format("Cleared automation '{}'", request.parameter_id);
    return edit(context, std::move(request), std::move(answer));
}

ToolOutcome add_marker(const ToolContext& context, AddMarkerRequest request) {
    model::SequenceMarker marker;
    // Preset for requests without a kind. The parse writes into this field directly and returns on
    // an unknown name, before an id is made.
    marker.kind = model::MarkerKind::Cue;
    if (request.kind) {
        if (auto failed = parse_name("marker kind", *request.kind, marker.kind)) return *failed;
    }
    marker.id = util::uuid_v4();
    marker.time_ms = request.time_ms;
    marker.label = std::move(request.label);
    marker.color = request.color.value_or(kDefaultMarkerColor);
    std::string answer = fmt::format("Added marker '{}'", marker.id);
    return edit(context, engine::edit::AddMarker{std::move(marker)}, std::move(answer));
}

ToolOutcome remove_marker(const ToolContext& context, RemoveMarkerRequest request) {
    std::string answer = fmt::format("Removed marker '{}'", request.marker_id);
    return edit(context, std::move(request), std::move(answer));
}

}  // namespace lumavant::mcp
