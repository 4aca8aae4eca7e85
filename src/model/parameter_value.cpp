/*
 * Turns parameter values, colours and points into JSON and back, and stores values in a parameter
 * map. The thin wrappers pass their argument to the generic json functions, which pick the codec
 * or record table for the type from the later part of the file. Output takes one of two routes,
 * text through a Writer or a tree through to_value, and both must give the same shape. A kind's
 * number ties the pieces together: its place in ParameterKind, in the Data variant, in the tag
 * list and in the read switch has to agree.
 */
#include "model/parameter_value.h"

namespace lumavant::model {

// Both output routes use this text as the member key, so it must equal the entry in value_tags()
// for the same kind, or a written value could not be read back.
std::string_view parameter_kind_name(ParameterKind kind) {
    switch (kind) {
        case ParameterKind::Integer: return "Integer";
        case ParameterKind::Float: return "Float";
        case ParameterKind::Boolean: return "Boolean";
        case ParameterKind::Color: return "Color";
        case ParameterKind::ColorPalette: return "ColorPalette";
        case ParameterKind::Enum: return "Enum";
        case ParameterKind::Point2D: return "Point2D";
        case ParameterKind::Curve: return "Curve";
    }
    // Reached only for a number outside the enumerators. With no default label above, a compiler
    // that checks enum switches can point out a kind added without a name.
    return "";
}

std::optional<ParameterValue> insert_parameter_value(ParameterMap& map, std::string id, ParameterValue value) {
    auto [it, inserted] = map.try_emplace(std::move(id), std::move(value));
    if (inserted) return std::nullopt;
    // try_emplace left `value` untouched because the key was present.
    std::optional<ParameterValue> previous = std::move(it->second);
    // The old value has to be moved out before this assignment overwrites it. With Float 1.0
    // stored, inserting Float 2.0 returns 1.0 and leaves 2.0 in the map.
    it->second = std::move(value);
    return previous;
}

// JSON forms:

namespace {

// The caller's `what` is the expectation named in errors, which is how one routine serves both
// point codecs. On failure `out` may be half changed, since x is stored before y is read.
json::Status read_pair(json::Reader& r, Point2D& out, std::string_view what) {
    if (auto s = r.begin_array(what); !s) return s;
    double* slots[2] = {&out.x, &out.y};
    for (std::size_t i = 0; i < 2; ++i) {
        auto more = r.next_element();
        if (!more) return util::err(more.error());
        // `i` equals the number of elements already read, so [1.5] fails here with a length of 1
        // and [] with 0.
        if (!*more) return r.invalid_length(i, what);
        if (auto s = r.read_f64(*slots[i]); !s) return s;
    }
    return r.end_array();
}

void write_pair(json::Writer& w, const Point2D& p) {
    w.begin_array();
    w.f64(p.x);
    w.f64(p.y);
    w.end_array();
}

json::Value pair_value(const Point2D& p) {
    return json::Value::array({json::Codec<double>::to_value(p.x), json::Codec<double>::to_value(p.y)});
}

}  // namespace

json::Status PointAsArray::read(json::Reader& r, Point2D& out) { return read_pair(r, out, "an array of length 2"); }
void PointAsArray::write(json::Writer& w, const Point2D& p) { write_pair(w, p); }
json::Value PointAsArray::to_value(const Point2D& p) { return pair_value(p); }

util::Result<ParameterValue> read_parameter_value(json::Reader& r) { return json::read<ParameterValue>(r); }
util::Result<LinRgba> read_lin_rgba(json::Reader& r) { return json::read<LinRgba>(r); }
util::Result<ParameterMap> read_parameter_map(json::Reader& r) { return json::read<ParameterMap>(r); }

void write_parameter_value_pretty(json::Writer& w, const ParameterValue& value) { json::write(w, value); }
void write_lin_rgba_pretty(json::Writer& w, const LinRgba& color) { json::write(w, color); }
void write_lin_rgba_compact(json::Writer& w, const LinRgba& color) { json::write(w, color); }
void write_points_compact(json::Writer& w, const std::vector<Point2D>& points) { json::write(w, points); }
void write_parameter_map(json::Writer& w, const ParameterMap& map) { json::write(w, map); }

json::Value parameter_value_to_json_value(const ParameterValue& value) { return json::to_value(value); }
json::Value lin_rgba_to_json_value(const LinRgba& color) { return json::to_value(color); }
json::Value parameter_map_to_json_value(const ParameterMap& map) { return json::to_value(map); }

}  // namespace lumavant::model

// A colour without "w" and "ct" still reads, with w as 0.0 and ct as 0.5, while r, g, b and a must
// be present.
LUMAVANT_JSON_RECORD(lumavant::model::LinRgba) {
    using lumavant::model::LinRgba;
    static const json::RecordTable<LinRgba> table("LinRgba",
        json::required("r", &LinRgba::r),
        json::required("g", &LinRgba::g),
        json::required("b", &LinRgba::b),
        json::required("a", &LinRgba::a),
        json::defaulted("w", &LinRgba::w, 0.0f),
        json::defaulted("ct", &LinRgba::ct, 0.5f));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ColorStop) {
    using lumavant::model::ColorStop;
    static const json::RecordTable<ColorStop> table("ColorStop",
        json::required("position", &ColorStop::position),
        json::required("color", &ColorStop::color));
    return table;
}

namespace lumavant::json {

using model::ParameterKind;
using model::ParameterValue;

// read_pair lives in an unnamed namespace inside model, so this qualified call works only within
// this source file.
Status Codec<model::Point2D>::read(Reader& r, model::Point2D& out) {
    return model::read_pair(r, out, "a tuple of size 2");
}
void Codec<model::Point2D>::write(Writer& w, const model::Point2D& p) { model::write_pair(w, p); }
Value Codec<model::Point2D>::to_value(const model::Point2D& p) { return model::pair_value(p); }

namespace {

// The position of a tag is the index that read() casts to ParameterKind. "Color" stands at 3,
// which selects ParameterKind::Color and then read_payload<3>, giving a LinRgba.
const VariantNames& value_tags() {
    static const VariantNames names{"Integer", "Float", "Boolean", "Color", "ColorPalette", "Enum", "Point2D", "Curve"};
    return names;
}

// Reads into a local first, so a payload that fails to parse leaves `out` as it was.
template <std::size_t I>
Status read_payload(Reader& r, ParameterValue& out) {
    using T = std::variant_alternative_t<I, ParameterValue::Data>;
    T payload{};
    if (auto s = Codec<T>::read(r, payload); !s) return s;
    out.data.template emplace<I>(std::move(payload));
    return {};
}

}  // namespace

Status Codec<ParameterValue>::read(Reader& r, ParameterValue& out) {
    auto head = r.begin_variant(value_tags());
    if (!head) return util::err(head.error());
    // Every kind carries a payload, so a bare tag is never a value.
    if (!head->payload) return r.invalid_type("unit variant", "newtype variant");
    Status s;
    // The tag index is known only at run time but the variant alternative must be fixed at compile
    // time, so each case names its own instantiation. A new kind needs a case here too.
    switch (static_cast<ParameterKind>(head->index)) {
        case ParameterKind::Integer: s = read_payload<0>(r, out); break;
        case ParameterKind::Float: s = read_payload<1>(r, out); break;
        case ParameterKind::Boolean: s = read_payload<2>(r, out); break;
        case ParameterKind::Color: s = read_payload<3>(r, out); break;
        case ParameterKind::ColorPalette: s = read_payload<4>(r, out); break;
        case ParameterKind::Enum: s = read_payload<5>(r, out); break;
        case ParameterKind::Point2D: s = read_payload<6>(r, out); break;
        case ParameterKind::Curve: s = read_payload<7>(r, out); break;
    }
    // A payload error returns before end_variant, which is for closing a value that was read in
    // full. If end_variant itself fails, `out` already holds the new payload.
    if (!s) return s;
    return r.end_variant();
}

void Codec<ParameterValue>::write(Writer& w, const ParameterValue& v) {
    w.begin_object();
    w.key(model::parameter_kind_name(v.kind()));
    // The visitor is instantiated per alternative, so the payload's static type chooses its codec
    // and no switch over kinds is needed.
    std::visit([&w](const auto& payload) { json::write(w, payload); }, v.data);
    w.end_object();
}

Value Codec<ParameterValue>::to_value(const ParameterValue& v) {
    Value payload = std::visit([](const auto& p) { return json::to_value(p); }, v.data);
    Value out = Value::object();
    out.set(model::parameter_kind_name(v.kind()), std::move(payload));
    return out;
}

}  // namespace lumavant::json
