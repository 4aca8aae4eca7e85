/*
 * Gives the timeline types their JSON form. The functions at the top only forward to the json
 * library, while the LUMAVANT_JSON_ENUM and LUMAVANT_JSON_RECORD bodies below supply its tables:
 * texts for enumerators, keys with member pointers for structs. Tables are reached through member
 * types: a Sequence leads to SequenceSegment, and that to SegmentTransition, ParameterAutomation
 * and Keyframe. A table is a function-local static, built on the first call and constant from then
 * on.
 */
#include "model/sequence.h"

namespace lumavant::model {

// The names come from the JSON tables below, so they match the stored texts: BlendMode::Additive
// gives "Additive", KeyframeInterp::easing gives "easing".
std::string_view blend_mode_name(BlendMode mode) { return json::enum_table<BlendMode>().name_of(mode); }
std::string_view keyframe_interp_name(KeyframeInterp interp) {
    return json::enum_table<KeyframeInterp>().name_of(interp);
}
std::string_view marker_kind_name(MarkerKind kind) { return json::enum_table<MarkerKind>().name_of(kind); }

util::Result<Sequence> read_sequence(json::Reader& r) { return json::read<Sequence>(r); }
util::Result<std::vector<Sequence>> read_sequence_list(json::Reader& r) { return json::read<std::vector<Sequence>>(r); }
util::Result<std::vector<SequenceSegment>> read_segment_list(json::Reader& r) {
    return json::read<std::vector<SequenceSegment>>(r);
}
util::Result<Sequence> parse_sequence_json(std::string_view text) { return json::parse<Sequence>(text); }

void write_sequence_pretty(json::Writer& w, const Sequence& sequence) { json::write(w, sequence); }
std::string write_sequence_pretty(const Sequence& sequence) { return json::to_pretty(sequence); }

// The key is spelled here apart from the Sequence table, as in the three functions below; renaming
// it in one place means renaming it in the other.
void segments_to_json_value(json::Value& object, const std::vector<SequenceSegment>& segments) {
    object.set("segments", json::to_value(segments));
}
void tracks_to_json_value(json::Value& object, const std::vector<Track>& tracks) {
    object.set("tracks", json::to_value(tracks));
}
void markers_to_json_value(json::Value& object, const std::vector<SequenceMarker>& markers) {
    object.set("markers", json::to_value(markers));
}
void soundtrack_to_json_value(json::Value& object, const std::optional<Soundtrack>& soundtrack) {
    object.set("soundtrack", json::to_value(soundtrack));
}
// Sorting puts "bpm" first here, while write_sequence_pretty starts with "id", the first row of
// the Sequence table; compare the two forms by content, not as text.
json::Value sequence_to_json_value(const Sequence& sequence) { return json::to_value(sequence); }

}  // namespace lumavant::model

LUMAVANT_JSON_ENUM(lumavant::model::Easing) {
    using enum lumavant::model::Easing;
    // These texts are what stored sequences contain. An enumerator can be renamed in C++ alone,
    // but a changed text makes older data unreadable.
    static const json::EnumTable<lumavant::model::Easing> table{
        {Linear, "Linear"},           {EaseIn, "EaseIn"},           {EaseOut, "EaseOut"},
        {EaseInOut, "EaseInOut"},     {EaseInCubic, "EaseInCubic"}, {EaseOutCubic, "EaseOutCubic"},
        {EaseInOutCubic, "EaseInOutCubic"}};
    return table;
}

LUMAVANT_JSON_ENUM(lumavant::model::BlendMode) {
    using enum lumavant::model::BlendMode;
    // A new BlendMode enumerator needs a row here as well, since blend_mode_name looks it up in
    // this table.
    static const json::EnumTable<lumavant::model::BlendMode> table{
        {Normal, "Normal"},   {Additive, "Additive"}, {Multiply, "Multiply"}, {Screen, "Screen"},
        {Overlay, "Overlay"}, {Maximum, "Maximum"},   {Minimum, "Minimum"}};
    return table;
}

LUMAVANT_JSON_ENUM(lumavant::model::KeyframeInterp) {
    using enum lumavant::model::KeyframeInterp;
    static const json::EnumTable<lumavant::model::KeyframeInterp> table{{easing, "easing"}, {bezier, "bezier"}};
    return table;
}

LUMAVANT_JSON_ENUM(lumavant::model::MarkerKind) {
    using enum lumavant::model::MarkerKind;
    static const json::EnumTable<lumavant::model::MarkerKind> table{
        {Cue, "Cue"}, {Section, "Section"}, {LoopStart, "LoopStart"}, {LoopEnd, "LoopEnd"}};
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::SegmentTransition) {
    using lumavant::model::SegmentTransition;
    // All four rows are required, so a transition without fades still spells out both times as 0
    // and names both easings.
    static const json::RecordTable<SegmentTransition> table("SegmentTransition",
        json::required("fade_in_ms", &SegmentTransition::fade_in_ms),
        json::required("fade_out_ms", &SegmentTransition::fade_out_ms),
        json::required("fade_in_easing", &SegmentTransition::fade_in_easing),
        json::required("fade_out_easing", &SegmentTransition::fade_out_easing));
    return table;
}

// A tangent of the wrong length reports "an array of length 2".
LUMAVANT_JSON_RECORD(lumavant::model::Keyframe) {
    using lumavant::model::Keyframe;
    using lumavant::model::PointAsArray;
    // PointAsArray gives a tangent the form of two numbers, x then y. An in_tangent of [-0.25, 0]
    // therefore stands for the control point (0.75, 1) of the normalised span that ends at this
    // keyframe.
    static const json::RecordTable<Keyframe> table("Keyframe",
        json::required("time_ms", &Keyframe::time_ms),
        json::required("value", &Keyframe::value),
        json::required("easing", &Keyframe::easing),
        json::optional("interp", &Keyframe::interp).omit_when_none(),
        json::optional("out_tangent", &Keyframe::out_tangent).as(PointAsArray{}).omit_when_none(),
        json::optional("in_tangent", &Keyframe::in_tangent).as(PointAsArray{}).omit_when_none());
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ParameterAutomation) {
    using lumavant::model::ParameterAutomation;
    // Keyframes keep the order they are read in: times 500, 0 stay 500, 0. Code that searches for
    // the span around a time has to allow for that.
    static const json::RecordTable<ParameterAutomation> table("ParameterAutomation",
        json::required("parameter_id", &ParameterAutomation::parameter_id),
        json::required("keyframes", &ParameterAutomation::keyframes));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::SequenceSegment) {
    using lumavant::model::SequenceSegment;
    // The alias lets segments stored under "effekt_definition" still be read. No row relates
    // start_ms to end_ms, or track to track_id, so code that uses a segment cannot take from a
    // successful read that these agree.
    static const json::RecordTable<SequenceSegment> table("SequenceSegment",
        json::required("id", &SequenceSegment::id),
        json::required("label", &SequenceSegment::label),
        json::required("effect_definition", &SequenceSegment::effect_definition).alias("effekt_definition"),
        json::required("start_ms", &SequenceSegment::start_ms),
        json::required("end_ms", &SequenceSegment::end_ms),
        json::required("track", &SequenceSegment::track),
        json::required("blend_mode", &SequenceSegment::blend_mode),
        json::required("opacity", &SequenceSegment::opacity),
        json::required("transition", &SequenceSegment::transition),
        json::required("parameter", &SequenceSegment::parameter),
        json::required("automations", &SequenceSegment::automations),
        json::required("color", &SequenceSegment::color),
        json::optional("target_fixture_ids", &SequenceSegment::target_fixture_ids),
        json::optional("loop_dauer_ms", &SequenceSegment::loop_dauer_ms),
        json::optional("track_id", &SequenceSegment::track_id));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::Track) {
    using lumavant::model::Track;
    // A track stored without "target_fixture_ids" gets an empty list, which means all pixels.
    // height_override is optional instead of defaulted, so that none stays distinct from a height
    // of 0.
    static const json::RecordTable<Track> table("Track",
        json::required("id", &Track::id),
        json::required("index", &Track::index),
        json::required("name", &Track::name),
        json::required("color", &Track::color),
        json::defaulted("mute", &Track::mute),
        json::defaulted("solo", &Track::solo),
        json::defaulted("lock", &Track::lock),
        json::defaulted("expanded", &Track::expanded),
        json::optional("height_override", &Track::height_override),
        json::defaulted("target_fixture_ids", &Track::target_fixture_ids));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::SequenceMarker) {
    using lumavant::model::SequenceMarker;
    static const json::RecordTable<SequenceMarker> table("SequenceMarker",
        json::required("id", &SequenceMarker::id),
        json::required("time_ms", &SequenceMarker::time_ms),
        json::required("label", &SequenceMarker::label),
        json::required("color", &SequenceMarker::color),
        json::required("kind", &SequenceMarker::kind));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::Soundtrack) {
    using lumavant::model::Soundtrack;
    // Only path and name are required. A duration_ms of 0 can therefore also mean that no duration
    // was stored.
    static const json::RecordTable<Soundtrack> table("Soundtrack",
        json::required("path", &Soundtrack::path),
        json::required("name", &Soundtrack::name),
        json::defaulted("offset_ms", &Soundtrack::offset_ms),
        json::defaulted("duration_ms", &Soundtrack::duration_ms),
        json::defaulted("muted", &Soundtrack::muted));
    return table;
}

// "bpm" has no default in the array form: the first six elements are required.
LUMAVANT_JSON_RECORD(lumavant::model::Sequence) {
    using lumavant::model::Sequence;
    // Row order is part of the format: it sets the order of writing and an element's place in the
    // array form, so inserting a row in the middle shifts the later elements. A missing
    // "loop_crossfade_ms" becomes 0, which leaves the crossfade off; a stored 500 acts only in a
    // sequence longer than 500 ms.
    static const json::RecordTable<Sequence> table("Sequence",
        json::required("id", &Sequence::id),
        json::required("label", &Sequence::label),
        json::required("duration_ms", &Sequence::duration_ms),
        json::or_null("bpm", &Sequence::bpm),
        json::required("segments", &Sequence::segments),
        json::required("loop_active", &Sequence::loop_active),
        json::defaulted("loop_crossfade_ms", &Sequence::loop_crossfade_ms),
        json::defaulted("tracks", &Sequence::tracks),
        json::defaulted("markers", &Sequence::markers),
        json::optional("soundtrack", &Sequence::soundtrack));
    return table;
}
