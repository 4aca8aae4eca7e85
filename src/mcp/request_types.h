#pragma once
// The argument records of the MCP tools, one per tool that takes parameters. Each record is
// declared once, in a field table (JSON name, value kind, presence, description, member): the
// same table reads a call's arguments (tool_args.h) and writes the input schema that tools/list
// shows (input_schema_for).
//
//   auto request = read_request<AddFixtureRequest>(call.arguments);   // tool_args.h
//   std::shared_ptr<const json::Value> schema = input_schema_for<AddFixtureRequest>();
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/sequence_edit.h"
#include "json/value.h"

namespace lumavant::mcp {

// Value kinds of a field and the schema members they give.
enum class FieldKind {
    Text,         // "type" "string"
    Boolean,      // "type" "boolean"
    TextList,     // "type" "array", "items" {"type": "string"}
    U16,          // "type" "integer", "format" "uint16", "minimum" 0, "maximum" 65535
    U64,          // "type" "integer", "format" "uint64", "minimum" 0
    Usize,        // "type" "integer", "format" "uint", "minimum" 0
    F64,          // "type" "number", "format" "double"
};

enum class Presence {
    Required,             // listed in "required"
    Optional,             // "type" [kind, "null"]
    OptionalDefaultNull,  // as Optional, plus "default" null
};

// Whether a number field also takes its number written as a JSON text. Every number field does,
// except the few that take a JSON integer only.
enum class NumberText { Accepted, Refused };

struct FieldSpec {
    std::string_view name;
    FieldKind kind = FieldKind::Text;
    Presence presence = Presence::Required;
    std::string_view description;  // empty: the schema has no "description"
    NumberText number_text = NumberText::Accepted;
};

// A read field's value, by kind: Text -> string, Boolean -> bool, TextList -> list, the integer
// kinds -> uint64 (within the kind's range), F64 -> double.
using FieldValue = std::variant<std::string, bool, std::uint64_t, double, std::vector<std::string>>;

// Stores a read value into its member of a record (the kinds match by construction of the table).
template <class R>
using FieldMember = std::function<void(R&, FieldValue&&)>;

namespace detail {
inline void store(std::string& target, FieldValue&& value) { target = std::move(std::get<std::string>(value)); }
inline void store(bool& target, FieldValue&& value) { target = std::get<bool>(value); }
inline void store(std::uint16_t& target, FieldValue&& value) {
    target = static_cast<std::uint16_t>(std::get<std::uint64_t>(value));
}
inline void store(std::uint64_t& target, FieldValue&& value) { target = std::get<std::uint64_t>(value); }
inline void store(double& target, FieldValue&& value) { target = std::get<double>(value); }
inline void store(std::vector<std::string>& target, FieldValue&& value) {
    target = std::move(std::get<std::vector<std::string>>(value));
}
template <class T>
void store(std::optional<T>& target, FieldValue&& value) {
    store(target.emplace(), std::move(value));
}
}  // namespace detail

template <class R, class M>
FieldMember<R> field_member(M R::*member) {
    return [member](R& record, FieldValue&& value) { detail::store(record.*member, std::move(value)); };
}

// One record's declaration: its type name and its fields in declaration order.
template <class R>
class RequestTable {
public:
    struct Field {
        FieldSpec spec;
        FieldMember<R> member;
    };

    RequestTable(std::string_view type_name, std::vector<Field> fields) : type_name_(type_name) {
        for (Field& field : fields) {
            specs_.push_back(field.spec);
            members_.push_back(field.member);
        }
    }

    std::string_view type_name() const { return type_name_; }
    const std::vector<FieldSpec>& specs() const { return specs_; }
    const std::vector<FieldMember<R>>& members() const { return members_; }

private:
    std::string_view type_name_;
    std::vector<FieldSpec> specs_;
    std::vector<FieldMember<R>> members_;
};

// The table of a record; defined for each record below in request_types.cpp.
template <class R>
const RequestTable<R>& request_table();

// The input schema of a field list (JSON Schema draft 2020-12): "$schema", "properties",
// "required" (in declaration order, left out when empty) and "type" "object"; no "title".
json::Value build_input_schema(const std::vector<FieldSpec>& fields);

// The shared input schema of a record, built on first use.
template <class R>
std::shared_ptr<const json::Value> input_schema_for() {
    static const std::shared_ptr<const json::Value> schema =
        std::make_shared<const json::Value>(build_input_schema(request_table<R>().specs()));
    return schema;
}

// {"properties": {}, "type": "object"}, the one schema of every tool without parameters.
std::shared_ptr<const json::Value> empty_input_schema();

// The records:

struct StartEffectRequest {
    std::string effect_id;
    std::optional<std::vector<std::string>> target_fixture_ids;
};

struct StopEffectRequest {
    std::optional<std::string> slot_id;
};

struct SetParameterRequest {
    std::string slot_id;
    std::string parameter_id;
    std::string value_json;
};

struct GetEffectParametersRequest {
    std::string effect_id;
};

struct StartScriptEffectRequest {
    std::string source_code;
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> target_fixture_ids;
};

struct ValidateScriptRequest {
    std::string source_code;
};

struct SetSequencePositionRequest {
    std::uint64_t position_ms = 0;
};

struct SetSequenceLoopRequest {
    bool loop_active = false;
};

struct CreateSequenceRequest {
    std::string label;
    std::uint64_t duration_ms = 0;
    std::optional<double> bpm;
};

struct UpdateSequenceMetaRequest {
    std::optional<std::string> label;
    std::optional<std::uint64_t> duration_ms;
    std::optional<double> bpm;
    std::optional<bool> loop_active;
    std::optional<std::uint64_t> loop_crossfade_ms;
};

struct AddTrackRequest {
    std::string name;
    std::optional<std::string> color;
    std::optional<std::vector<std::string>> target_fixture_ids;
};

struct AddSegmentRequest {
    std::string effect_id;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::optional<std::string> track_id;
    std::optional<std::string> label;
    std::optional<std::string> color;
    std::optional<double> opacity;
    std::optional<std::vector<std::string>> target_fixture_ids;
};

struct UpdateSegmentRequest {
    std::string segment_id;
    std::optional<std::string> label;
    std::optional<double> opacity;
    std::optional<std::string> blend_mode;
    std::optional<std::string> color;
    std::optional<std::vector<std::string>> target_fixture_ids;
    std::optional<std::uint64_t> loop_dauer_ms;
};

struct SetSegmentStaticParameterRequest {
    std::string segment_id;
    std::string parameter_id;
    std::string value_json;
};

struct SetSegmentTransitionRequest {
    std::string segment_id;
    std::optional<std::uint64_t> fade_in_ms;
    std::optional<std::uint64_t> fade_out_ms;
    std::optional<std::string> fade_in_easing;
    std::optional<std::string> fade_out_easing;
};

struct AddKeyframeRequest {
    std::string segment_id;
    std::string parameter_id;
    std::uint64_t time_ms = 0;
    std::string value_json;
    std::optional<std::string> easing;
};

struct AddMarkerRequest {
    std::uint64_t time_ms = 0;
    std::string label;
    std::optional<std::string> color;
    std::optional<std::string> kind;
};

// The requests that carry a sequence edit as it stands: the tool hands them on unchanged, so the
// edit's members are the tool's arguments.
using RemoveTrackRequest = engine::edit::RemoveTrack;
using UpdateTrackRequest = engine::edit::UpdateTrack;
using RemoveSegmentRequest = engine::edit::RemoveSegment;
using MoveSegmentRequest = engine::edit::MoveSegment;
using RemoveKeyframeRequest = engine::edit::RemoveKeyframe;
using ClearAutomationRequest = engine::edit::ClearAutomation;
using RemoveMarkerRequest = engine::edit::RemoveMarker;

struct AddDeviceRequest {
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
};

struct RemoveDeviceRequest {
    std::string device_id;
};

struct AddFixtureRequest {
    std::string device_id;
    std::uint16_t universe = 0;
    std::string name;
    std::string led_type;
    std::uint16_t start_address = 0;
    std::uint64_t led_count = 0;
    std::uint64_t pixel_offset = 0;
    std::optional<std::uint64_t> matrix_breite;  // a JSON integer only
    std::optional<bool> matrix_serpentin;
    std::optional<bool> matrix_vertikal;
    std::optional<std::string> matrix_start;
};

#define LUMAVANT_MCP_REQUEST_TYPES(X)                                                                        \
    X(StartEffectRequest) X(StopEffectRequest) X(SetParameterRequest) X(GetEffectParametersRequest)           \
    X(StartScriptEffectRequest) X(ValidateScriptRequest) X(SetSequencePositionRequest) X(SetSequenceLoopRequest) \
    X(CreateSequenceRequest) X(UpdateSequenceMetaRequest) X(AddTrackRequest) X(RemoveTrackRequest)             \
    X(UpdateTrackRequest) X(AddSegmentRequest) X(RemoveSegmentRequest) X(MoveSegmentRequest)                   \
    X(UpdateSegmentRequest) X(SetSegmentStaticParameterRequest) X(SetSegmentTransitionRequest)                 \
    X(AddKeyframeRequest) X(RemoveKeyframeRequest) X(ClearAutomationRequest) X(AddMarkerRequest)               \
    X(RemoveMarkerRequest) X(AddDeviceRequest) X(RemoveDeviceRequest) X(AddFixtureRequest)

#define LUMAVANT_MCP_DECLARE_TABLE(R) \
    template <>                       \
    const RequestTable<R>& request_table<R>();
LUMAVANT_MCP_REQUEST_TYPES(LUMAVANT_MCP_DECLARE_TABLE)
#undef LUMAVANT_MCP_DECLARE_TABLE

}  // namespace lumavant::mcp
