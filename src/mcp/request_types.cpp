// The field tables of the MCP argument records and the input schemas written from them.
#include "mcp/request_types.h"


namespace lumavant::mcp {

namespace {

using enum FieldKind;
using enum Presence;

// Builds one table row. R and M are deduced from the member pointer, so a row names only the
// member. The record must declare that member itself: for one inherited from a base, the pointer's
// class would be the base and the row would belong to another table's type. Nothing compares kind
// with M at compile time. A Text row on a uint64 member compiles, but std::get in detail::store
// throws std::bad_variant_access on the first store; a U64 row on a uint16 member would turn 70000
// into 4464.
template <class R, class M>
typename RequestTable<R>::Field field(std::string_view name, FieldKind kind, Presence presence,
                                      std::string_view description, M R::*member,
                                      NumberText number_text = NumberText::Accepted) {
    // FieldSpec holds string views and copies no text, so name and description must outlive the
    // table. The tables below pass string literals, which last as long as the program.
    return {FieldSpec{name, kind, presence, description, number_text}, field_member(member)};
}

// Gives the schema of one field's value, before description and default are added. nullable widens
// only "type"; the bounds can stay as they are because JSON Schema applies "minimum" and "maximum"
// to numbers alone, so a null still validates.
json::Value kind_schema(FieldKind kind, bool nullable) {
    // A required U64 gets "type": "integer", a nullable one "type": ["integer", "null"].
    auto type = [nullable](const char* name) {
        return nullable ? json::Value::array({name, "null"}) : json::Value(name);
    };
    switch (kind) {
        case Text: return json::Value::object({{"type", type("string")}});
        case Boolean: return json::Value::object({{"type", type("boolean")}});
        // Null may stand for the whole list but not for an element: "items" stays a plain "string"
        // even when nullable is true.
        case TextList:
            return json::Value::object({{"items", json::Value::object({{"type", "string"}})}, {"type", type("array")}});
        // 65535 is the largest value that the cast to uint16 in detail::store keeps intact; 65536
        // would be stored as 0. The bound and the member's width have to change together.
        case U16:
            return json::Value::object(
                {{"format", "uint16"}, {"maximum", 65535}, {"minimum", 0}, {"type", type("integer")}});
        // Here and for Usize there is no "maximum"; the upper limit shows only in "format". Both
        // kinds are read as uint64.
        case U64: return json::Value::object({{"format", "uint64"}, {"minimum", 0}, {"type", type("integer")}});
        case Usize: return json::Value::object({{"format", "uint"}, {"minimum", 0}, {"type", type("integer")}});
        // No bounds are written for numbers. A range such as the 0.0..1.0 of opacity is told to
        // the client only in the field's description.
        case F64: return json::Value::object({{"format", "double"}, {"type", type("number")}});
    }
    // Each enumerator returns above, so only a kind added without a case gets here. Its empty
    // schema would accept any value, so extend the switch along with FieldKind.
    return json::Value::object();
}

}  // namespace

// Makes one pass over the fields, adding each to "properties" and the required ones to the
// "required" list as well. For CreateSequenceRequest, "required" becomes ["label", "duration_ms"],
// while bpm gets "type": ["number", "null"] and "default": null. "additionalProperties" is not
// set, so the schema itself does not forbid unknown arguments.
json::Value build_input_schema(const std::vector<FieldSpec>& fields) {
    json::Value properties = json::Value::object();
    json::Array required;
    for (const FieldSpec& spec : fields) {
        // Both optional presences allow null; they differ only in the "default" set below.
        json::Value schema = kind_schema(spec.kind, spec.presence != Required);
        if (!spec.description.empty()) schema.set("description", json::Value(spec.description));
        // The default is an explicit null, not a missing member. So target_fixture_ids shows
        // "default": null in AddTrackRequest, where it is OptionalDefaultNull, and no default in
        // StartEffectRequest, where it is Optional.
        if (spec.presence == OptionalDefaultNull) schema.set("default", json::Value());
        if (spec.presence == Required) required.emplace_back(spec.name);
        // The schema is moved away here, so everything set on it has to come before this line.
        properties.set(spec.name, std::move(schema));
    }
    json::Value root = json::Value::object({{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                                            {"properties", std::move(properties)},
                                            {"type", "object"}});
    // A record whose fields are all optional, such as StopEffectRequest, ends up without this
    // member instead of with an empty list.
    if (!required.empty()) root.set("required", json::Value(std::move(required)));
    return root;
}

// Returns the same object on every call; the static is built once, even when several threads make
// the first call together. The value is const because all holders share it. It is not what
// build_input_schema gives for an empty list, since that result would also carry "$schema".
std::shared_ptr<const json::Value> empty_input_schema() {
    static const std::shared_ptr<const json::Value> schema = std::make_shared<const json::Value>(
        json::Value::object({{"properties", json::Value::object()}, {"type", "object"}}));
    return schema;
}

// Opens the definition of request_table<R>() and leaves the braced field list open for the rows
// that follow; END_TABLE closes it. The rows stand outside the macro's argument, so their commas
// do no harm. #R takes the name as written: RemoveTrackRequest keeps that type name although it is
// an alias of engine::edit::RemoveTrack. T lets each row write &T::member. The table is built on
// the first call and the returned reference stays valid afterwards. A new record needs its type
// and an entry in LUMAVANT_MCP_REQUEST_TYPES in the header, and a table here; without the table,
// its use fails at link time.
#define TABLE(R)      \
    template <>       \
    const RequestTable<R>& request_table<R>() { \
        using T = R;  \
        static const RequestTable<R> table(#R, {
// Closes the list, the constructor call and the function. The comma after the last row is allowed
// in a braced list, so rows can be added or moved without touching their neighbours.
#define END_TABLE \
        });       \
        return table; \
    }

// Row order is the order in which fields are handed to the schema and listed in "required".
// Presence has to agree with the member: in the records declared in the header, required fields
// are plain members and optional ones are std::optional, which stays empty until a value is
// stored. The JSON name repeats the member's name throughout these tables, so renaming an argument
// means changing both. Descriptions go into the schema word for word, including their \n line
// breaks. Here "required" holds only effect_id.
TABLE(StartEffectRequest)
    field("effect_id", Text, Required,
          "Effect ID (e.g. 'regenbogen', 'feuer', 'plasma', 'volltonfarbe').\nUse list_effects to see all available IDs.",
          &T::effect_id),
    field("target_fixture_ids", TextList, Optional,
          "Optional list of fixture IDs to target. Omit to apply to all fixtures.", &T::target_fixture_ids),
END_TABLE

TABLE(StopEffectRequest)
    field("slot_id", Text, Optional, "Slot ID to stop. Omit to stop all running effects.", &T::slot_id),
END_TABLE

TABLE(SetParameterRequest)
    field("slot_id", Text, Required, "Slot ID of the running effect (returned by start_effect).", &T::slot_id),
    field("parameter_id", Text, Required,
          "Parameter ID (e.g. 'geschwindigkeit', 'farbe', 'helligkeit').\n"
          "Use get_effect_parameters to see available parameters.",
          &T::parameter_id),
    field("value_json", Text, Required,
          "Parameter value as tagged JSON string, e.g.:\n{\"Float\": 2.5}, {\"Integer\": 4}, {\"Boolean\": true},\n"
          "{\"Color\": {\"r\": 1.0, \"g\": 0.0, \"b\": 0.0, \"a\": 1.0}},\n{\"Enum\": \"Sinus\"}",
          &T::value_json),
END_TABLE

TABLE(GetEffectParametersRequest)
    field("effect_id", Text, Required, "Effect ID to get parameter definitions for.", &T::effect_id),
END_TABLE

TABLE(StartScriptEffectRequest)
    field("source_code", Text, Required,
          "Lua source code of the script effect. The script has access to the LED pixel buffer, the time and its "
          "parameters.",
          &T::source_code),
    field("name", Text, Optional, "Optional name for the script effect.", &T::name),
    field("target_fixture_ids", TextList, Optional, "Optional list of fixture IDs to target.",
          &T::target_fixture_ids),
END_TABLE

TABLE(ValidateScriptRequest)
    field("source_code", Text, Required, "Lua source code to validate (compile check only).", &T::source_code),
END_TABLE

TABLE(SetSequencePositionRequest)
    field("position_ms", U64, Required, "Position in milliseconds to seek to.", &T::position_ms),
END_TABLE

TABLE(SetSequenceLoopRequest)
    field("loop_active", Boolean, Required, "Whether the sequence should auto-repeat at the end.", &T::loop_active),
END_TABLE

TABLE(CreateSequenceRequest)
    field("label", Text, Required, "Display name for the new sequence.", &T::label),
    field("duration_ms", U64, Required, "Total timeline duration in milliseconds.", &T::duration_ms),
    field("bpm", F64, OptionalDefaultNull, "Optional tempo in BPM (for grid snapping).", &T::bpm),
END_TABLE

TABLE(UpdateSequenceMetaRequest)
    field("label", Text, OptionalDefaultNull, "New display name. Omit to keep current.", &T::label),
    field("duration_ms", U64, OptionalDefaultNull, "New total duration in milliseconds. Omit to keep current.",
          &T::duration_ms),
    field("bpm", F64, OptionalDefaultNull, "New tempo in BPM. Omit to keep current.", &T::bpm),
    field("loop_active", Boolean, OptionalDefaultNull, "Enable/disable loop. Omit to keep current.",
          &T::loop_active),
    field("loop_crossfade_ms", U64, OptionalDefaultNull,
          "Seamless-loop crossfade duration in milliseconds (0 = off). When looping,\n"
          "the end of the timeline overlaps its first `loop_crossfade_ms` and fades\n"
          "into the start. Only effective while `0 < value < duration_ms`. Omit to\nkeep current.",
          &T::loop_crossfade_ms),
END_TABLE

TABLE(AddTrackRequest)
    field("name", Text, Required, "Display name for the track.", &T::name),
    field("color", Text, OptionalDefaultNull, "Hex color for the track header (e.g. \"#6366f1\"). Default: \"#6366f1\".",
          &T::color),
    field("target_fixture_ids", TextList, OptionalDefaultNull,
          "Fixture IDs this track's segments target by default. Omit for global.", &T::target_fixture_ids),
END_TABLE

TABLE(RemoveTrackRequest)
    field("track_id", Text, Required, "UUID of the track to remove (also removes its segments).", &T::track_id),
END_TABLE

TABLE(UpdateTrackRequest)
    field("track_id", Text, Required, "UUID of the track to update.", &T::track_id),
    field("name", Text, OptionalDefaultNull, "", &T::name),
    field("color", Text, OptionalDefaultNull, "", &T::color),
    field("mute", Boolean, OptionalDefaultNull, "", &T::mute),
    field("solo", Boolean, OptionalDefaultNull, "", &T::solo),
    field("lock", Boolean, OptionalDefaultNull, "", &T::lock),
    field("target_fixture_ids", TextList, OptionalDefaultNull, "", &T::target_fixture_ids),
END_TABLE

TABLE(AddSegmentRequest)
    field("effect_id", Text, Required, "Built-in effect ID (e.g. 'regenbogen', 'feuer'). See list_effects.",
          &T::effect_id),
    field("start_ms", U64, Required, "Start time on the timeline in milliseconds.", &T::start_ms),
    field("end_ms", U64, Required, "End time on the timeline in milliseconds.", &T::end_ms),
    field("track_id", Text, OptionalDefaultNull, "UUID of the track to place the segment on. Omit for track index 0.",
          &T::track_id),
    field("label", Text, OptionalDefaultNull, "Display label. Defaults to the effect ID.", &T::label),
    field("color", Text, OptionalDefaultNull, "UI color (hex). Default: \"#6366f1\".", &T::color),
    field("opacity", F64, OptionalDefaultNull, "Base opacity 0.0..1.0. Default: 1.0.", &T::opacity),
    field("target_fixture_ids", TextList, OptionalDefaultNull,
          "Fixture IDs to target. Omit/empty for global (all pixels).", &T::target_fixture_ids),
END_TABLE

TABLE(RemoveSegmentRequest)
    field("segment_id", Text, Required, "UUID of the segment to remove.", &T::segment_id),
END_TABLE

TABLE(MoveSegmentRequest)
    field("segment_id", Text, Required, "UUID of the segment to move.", &T::segment_id),
    field("start_ms", U64, OptionalDefaultNull, "New start time in milliseconds. Omit to keep current.",
          &T::start_ms),
    field("end_ms", U64, OptionalDefaultNull, "New end time in milliseconds. Omit to keep current.", &T::end_ms),
    field("track_id", Text, OptionalDefaultNull, "Move to another track (UUID). Omit to keep current track.",
          &T::track_id),
END_TABLE

TABLE(UpdateSegmentRequest)
    field("segment_id", Text, Required, "UUID of the segment to update.", &T::segment_id),
    field("label", Text, OptionalDefaultNull, "", &T::label),
    field("opacity", F64, OptionalDefaultNull, "Base opacity 0.0..1.0.", &T::opacity),
    field("blend_mode", Text, OptionalDefaultNull,
          "Blend mode: \"Normal\", \"Additive\", \"Multiply\", \"Screen\", \"Overlay\",\n\"Maximum\", \"Minimum\".",
          &T::blend_mode),
    field("color", Text, OptionalDefaultNull, "UI color (hex).", &T::color),
    field("target_fixture_ids", TextList, OptionalDefaultNull,
          "Fixture IDs to target. Empty array = global (all pixels).", &T::target_fixture_ids),
    field("loop_dauer_ms", U64, OptionalDefaultNull,
          "Loop duration in milliseconds (segment-local wrap). 0 = disable looping.", &T::loop_dauer_ms),
END_TABLE

TABLE(SetSegmentStaticParameterRequest)
    field("segment_id", Text, Required, "UUID of the segment.", &T::segment_id),
    field("parameter_id", Text, Required, "Parameter ID (e.g. 'geschwindigkeit').", &T::parameter_id),
    field("value_json", Text, Required, "Parameter value as tagged JSON string, e.g. {\"Float\": 2.5}.",
          &T::value_json),
END_TABLE

TABLE(SetSegmentTransitionRequest)
    field("segment_id", Text, Required, "UUID of the segment.", &T::segment_id),
    field("fade_in_ms", U64, OptionalDefaultNull, "Fade-in duration in milliseconds. Omit to keep current.",
          &T::fade_in_ms),
    field("fade_out_ms", U64, OptionalDefaultNull, "Fade-out duration in milliseconds. Omit to keep current.",
          &T::fade_out_ms),
    field("fade_in_easing", Text, OptionalDefaultNull,
          "Easing for the fade-in: \"Linear\", \"EaseIn\", \"EaseOut\", \"EaseInOut\",\n"
          "\"EaseInCubic\", \"EaseOutCubic\", \"EaseInOutCubic\". Omit to keep current.",
          &T::fade_in_easing),
    field("fade_out_easing", Text, OptionalDefaultNull, "Easing for the fade-out. Omit to keep current.",
          &T::fade_out_easing),
END_TABLE

TABLE(AddKeyframeRequest)
    field("segment_id", Text, Required, "UUID of the segment.", &T::segment_id),
    field("parameter_id", Text, Required, "Parameter ID to animate (e.g. 'geschwindigkeit').", &T::parameter_id),
    field("time_ms", U64, Required, "Time in milliseconds relative to the segment start.", &T::time_ms),
    field("value_json", Text, Required, "Keyframe value as tagged JSON string, e.g. {\"Float\": 2.5}.",
          &T::value_json),
    field("easing", Text, OptionalDefaultNull,
          "Easing to the next keyframe: \"Linear\", \"EaseIn\", \"EaseOut\",\n"
          "\"EaseInOut\", \"EaseInCubic\", \"EaseOutCubic\", \"EaseInOutCubic\".\nDefault: \"Linear\".",
          &T::easing),
END_TABLE

TABLE(RemoveKeyframeRequest)
    field("segment_id", Text, Required, "", &T::segment_id),
    field("parameter_id", Text, Required, "", &T::parameter_id),
    field("time_ms", U64, Required, "Time in milliseconds of the keyframe to remove.", &T::time_ms),
END_TABLE

TABLE(ClearAutomationRequest)
    field("segment_id", Text, Required, "", &T::segment_id),
    field("parameter_id", Text, Required, "", &T::parameter_id),
END_TABLE

TABLE(AddMarkerRequest)
    field("time_ms", U64, Required, "Time in milliseconds on the timeline.", &T::time_ms),
    field("label", Text, Required, "Marker label.", &T::label),
    field("color", Text, OptionalDefaultNull, "Hex color. Default: \"#f59e0b\".", &T::color),
    field("kind", Text, OptionalDefaultNull,
          "Marker kind: \"Cue\", \"Section\", \"LoopStart\", \"LoopEnd\". Default: \"Cue\".", &T::kind),
END_TABLE

TABLE(RemoveMarkerRequest)
    field("marker_id", Text, Required, "UUID of the marker to remove.", &T::marker_id),
END_TABLE

TABLE(AddDeviceRequest)
    field("name", Text, Required, "Display name for the device.", &T::name),
    field("ip", Text, Required, "IP address of the target device (e.g. '192.168.178.164').", &T::ip),
    field("port", U16, Required, "UDP port (default 6454 for Art-Net).", &T::port),
END_TABLE

TABLE(RemoveDeviceRequest)
    field("device_id", Text, Required, "UUID of the device to remove.", &T::device_id),
END_TABLE

TABLE(AddFixtureRequest)
    field("device_id", Text, Required, "UUID of the device to add the fixture to.", &T::device_id),
    field("universe", U16, Required, "Art-Net universe number (0-based).", &T::universe),
    field("name", Text, Required, "Display name for the fixture.", &T::name),
    field("led_type", Text, Required, "LED type: \"RGB\", \"RGBW\", \"RGBCCT\", or \"CCT\".", &T::led_type),
    field("start_address", U16, Required, "DMX start address (1-based).", &T::start_address),
    field("led_count", Usize, Required, "Number of LEDs in this fixture.", &T::led_count),
    field("pixel_offset", Usize, Required, "Pixel offset in the global effect output buffer.", &T::pixel_offset),
    field("matrix_breite", Usize, OptionalDefaultNull, "Matrix width in pixels. 0 or omitted = 1D strip.",
          &T::matrix_breite, NumberText::Refused),
    field("matrix_serpentin", Boolean, OptionalDefaultNull,
          "Serpentine wiring (alternating row direction). Default: true.", &T::matrix_serpentin),
    field("matrix_vertikal", Boolean, OptionalDefaultNull, "Vertical wiring (columns instead of rows). Default: false.",
          &T::matrix_vertikal),
    field("matrix_start", Text, OptionalDefaultNull,
          "Start corner: \"ObenLinks\", \"ObenRechts\", \"UntenLinks\", \"UntenRechts\".", &T::matrix_start),
END_TABLE

#undef TABLE
#undef END_TABLE

}  // namespace lumavant::mcp
