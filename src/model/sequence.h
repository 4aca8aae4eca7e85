#pragma once
// The timeline document: a sequence with its segments, tracks, markers and soundtrack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/easing.h"
#include "model/effect_definition.h"
#include "model/parameter_value.h"
#include "util/result.h"

namespace lumavant::model {

enum class BlendMode { Normal, Additive, Multiply, Screen, Overlay, Maximum, Minimum };
// Written in lower case: "easing", "bezier".
enum class KeyframeInterp { easing, bezier };
enum class MarkerKind { Cue, Section, LoopStart, LoopEnd };

std::string_view blend_mode_name(BlendMode mode);
std::string_view keyframe_interp_name(KeyframeInterp interp);
std::string_view marker_kind_name(MarkerKind kind);

// Milliseconds; 0 means no fade.
struct SegmentTransition {
    std::uint64_t fade_in_ms = 0;
    std::uint64_t fade_out_ms = 0;
    Easing fade_in_easing = Easing::Linear;
    Easing fade_out_easing = Easing::Linear;

    bool operator==(const SegmentTransition&) const = default;
};

// A Bezier span from keyframe A to B is normalised to run from (0,0) to (1,1); A's out_tangent is
// its first control point, (1 + x, 1 + y) for B's in_tangent [x, y] its second.
struct Keyframe {
    std::uint64_t time_ms = 0;  // relative to the segment's start
    ParameterValue value;
    Easing easing = Easing::Linear;  // curve of the span to the next keyframe
    std::optional<KeyframeInterp> interp;  // none acts as easing
    std::optional<Point2D> out_tangent;
    std::optional<Point2D> in_tangent;

    bool operator==(const Keyframe&) const = default;
};

struct ParameterAutomation {
    std::string parameter_id;
    std::vector<Keyframe> keyframes;  // stored order; not sorted on reading

    bool operator==(const ParameterAutomation&) const = default;
};

// One effect placed on the timeline, active from start_ms up to but not including end_ms.
struct SequenceSegment {
    std::string id;
    std::string label;
    EffectDefinition effect_definition;  // also read from the key "effekt_definition"
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::uint32_t track = 0;  // the index of its Track: drawing order
    BlendMode blend_mode = BlendMode::Normal;
    double opacity = 1.0;  // a plain factor of the weight, never clamped
    SegmentTransition transition;
    ParameterMap parameter;
    std::vector<ParameterAutomation> automations;
    std::string color;  // "#rrggbb" for the user interface
    std::optional<std::vector<std::string>> target_fixture_ids;  // none or empty: the track's targets
    std::optional<std::uint64_t> loop_dauer_ms;  // none or 0: no looping
    std::optional<std::string> track_id;

    bool operator==(const SequenceSegment&) const = default;
};

struct Track {
    std::string id;
    std::uint32_t index = 0;
    std::string name;
    std::string color;
    bool mute = false;
    bool solo = false;
    bool lock = false;
    bool expanded = false;
    std::optional<std::uint32_t> height_override;
    std::vector<std::string> target_fixture_ids;  // empty: all pixels

    bool operator==(const Track&) const = default;
};

struct SequenceMarker {
    std::string id;
    std::uint64_t time_ms = 0;
    std::string label;
    std::string color;
    MarkerKind kind = MarkerKind::Cue;

    bool operator==(const SequenceMarker&) const = default;
};

struct Soundtrack {
    std::string path;
    std::string name;
    std::uint64_t offset_ms = 0;
    std::uint64_t duration_ms = 0;
    bool muted = false;

    bool operator==(const Soundtrack&) const = default;
};

struct Sequence {
    std::string id;
    std::string label;
    std::uint64_t duration_ms = 0;
    std::optional<double> bpm;
    std::vector<SequenceSegment> segments;
    bool loop_active = false;
    std::uint64_t loop_crossfade_ms = 0;  // acts only while 0 < value < duration_ms
    std::vector<Track> tracks;
    std::vector<SequenceMarker> markers;
    std::optional<Soundtrack> soundtrack;

    bool operator==(const Sequence&) const = default;
};

// JSON forms:

// Readers at the reader's position; what may follow is the caller's rule.
util::Result<Sequence> read_sequence(json::Reader& r);
util::Result<std::vector<Sequence>> read_sequence_list(json::Reader& r);
util::Result<std::vector<SequenceSegment>> read_segment_list(json::Reader& r);
// A whole text holding one sequence; only white space may follow it.
util::Result<Sequence> parse_sequence_json(std::string_view text);

// Every member in declaration order. A keyframe leaves out "interp" and its tangents while they
// are none; every other optional member is written as null.
void write_sequence_pretty(json::Writer& w, const Sequence& sequence);
// Indented by two spaces, no line feed after the closing brace.
std::string write_sequence_pretty(const Sequence& sequence);

// Each inserts one member of a sequence, converted, under its key ("segments", "tracks", "markers",
// "soundtrack") into `object` (a null value becomes an object first).
void segments_to_json_value(json::Value& object, const std::vector<SequenceSegment>& segments);
void tracks_to_json_value(json::Value& object, const std::vector<Track>& tracks);
void markers_to_json_value(json::Value& object, const std::vector<SequenceMarker>& markers);
void soundtrack_to_json_value(json::Value& object, const std::optional<Soundtrack>& soundtrack);
// The whole sequence as one Value (members sorted by key).
json::Value sequence_to_json_value(const Sequence& sequence);

}  // namespace lumavant::model

LUMAVANT_JSON_ENUM(lumavant::model::Easing);
LUMAVANT_JSON_ENUM(lumavant::model::BlendMode);
LUMAVANT_JSON_ENUM(lumavant::model::KeyframeInterp);
LUMAVANT_JSON_ENUM(lumavant::model::MarkerKind);
LUMAVANT_JSON_RECORD(lumavant::model::SegmentTransition);
LUMAVANT_JSON_RECORD(lumavant::model::Keyframe);
LUMAVANT_JSON_RECORD(lumavant::model::ParameterAutomation);
LUMAVANT_JSON_RECORD(lumavant::model::SequenceSegment);
LUMAVANT_JSON_RECORD(lumavant::model::Track);
LUMAVANT_JSON_RECORD(lumavant::model::SequenceMarker);
LUMAVANT_JSON_RECORD(lumavant::model::Soundtrack);
LUMAVANT_JSON_RECORD(lumavant::model::Sequence);
