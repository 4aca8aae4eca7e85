#pragma once
// Typed parameter values, the parameter map and their JSON forms.
// A value's JSON form is an object with one member naming its kind: {"Float": 2.5}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "json/json.h"
#include "model/color.h"
#include "util/result.h"

namespace lumavant::model {

struct Point2D {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const Point2D&) const = default;
};

// The eight kinds, in the order of their tags; ParameterType uses the same order.
enum class ParameterKind { Integer, Float, Boolean, Color, ColorPalette, Enum, Point2D, Curve };

// The JSON tag of a kind: "Integer", "Float", "Boolean", "Color", "ColorPalette", "Enum", "Point2D", "Curve".
std::string_view parameter_kind_name(ParameterKind kind);

struct ParameterValue {
    // Alternatives stand in ParameterKind order, so data.index() is the kind.
    using Data = std::variant<std::int64_t,            // Integer
                              double,                  // Float
                              bool,                    // Boolean
                              LinRgba,                 // Color
                              std::vector<ColorStop>,  // ColorPalette
                              std::string,             // Enum: the chosen option's "value"
                              Point2D,                 // Point2D
                              std::vector<Point2D>>;   // Curve
    Data data;

    static ParameterValue integer(std::int64_t v) { return {Data(std::in_place_index<0>, v)}; }
    static ParameterValue floating(double v) { return {Data(std::in_place_index<1>, v)}; }
    static ParameterValue boolean(bool v) { return {Data(std::in_place_index<2>, v)}; }
    static ParameterValue color(LinRgba v) { return {Data(std::in_place_index<3>, v)}; }
    static ParameterValue color_palette(std::vector<ColorStop> v) { return {Data(std::in_place_index<4>, std::move(v))}; }
    static ParameterValue enumeration(std::string v) { return {Data(std::in_place_index<5>, std::move(v))}; }
    static ParameterValue point2d(Point2D v) { return {Data(std::in_place_index<6>, v)}; }
    static ParameterValue curve(std::vector<Point2D> v) { return {Data(std::in_place_index<7>, std::move(v))}; }

    ParameterKind kind() const { return static_cast<ParameterKind>(data.index()); }

    // The payload when the value is of that kind, else nullptr.
    const std::int64_t* as_integer() const { return std::get_if<0>(&data); }
    const double* as_float() const { return std::get_if<1>(&data); }
    const bool* as_boolean() const { return std::get_if<2>(&data); }
    const LinRgba* as_color() const { return std::get_if<3>(&data); }
    const std::vector<ColorStop>* as_color_palette() const { return std::get_if<4>(&data); }
    const std::string* as_enum() const { return std::get_if<5>(&data); }
    const Point2D* as_point2d() const { return std::get_if<6>(&data); }
    const std::vector<Point2D>* as_curve() const { return std::get_if<7>(&data); }

    bool operator==(const ParameterValue&) const = default;
};

// Parameter id -> value. Unordered: nothing may rely on the iteration order.
using ParameterMap = std::unordered_map<std::string, ParameterValue>;

// Stores `value` under `id`. When the id is present its value is replaced (the entry keeps
// its key) and the previous value is returned; otherwise a new entry is added.
std::optional<ParameterValue> insert_parameter_value(ParameterMap& map, std::string id, ParameterValue value);

// Values own everything by value, so this copy is deep.
inline ParameterMap clone_parameter_map(const ParameterMap& map) { return map; }

// JSON forms:

// Readers take a reader standing at the value; what may follow is the caller's rule.
util::Result<ParameterValue> read_parameter_value(json::Reader& r);
util::Result<LinRgba> read_lin_rgba(json::Reader& r);
util::Result<ParameterMap> read_parameter_map(json::Reader& r);

// Text writers write in the writer's own style (indented or compact).
void write_parameter_value_pretty(json::Writer& w, const ParameterValue& value);
void write_lin_rgba_pretty(json::Writer& w, const LinRgba& color);
void write_lin_rgba_compact(json::Writer& w, const LinRgba& color);
// [[x, y], ...]
void write_points_compact(json::Writer& w, const std::vector<Point2D>& points);
void write_parameter_map(json::Writer& w, const ParameterMap& map);

// In a Value a colour's components are widened to 64 bits (0.1f shows as 0.10000000149011612)
// and, as in every Value object, members are sorted by key.
json::Value parameter_value_to_json_value(const ParameterValue& value);
json::Value lin_rgba_to_json_value(const LinRgba& color);
json::Value parameter_map_to_json_value(const ParameterMap& map);

// A point written [x, y] whose wrong length is reported as "an array of length 2" (parameter
// definition defaults, keyframe tangents). The points of a Point2D or Curve value use the
// default Point2D codec instead, which reports "a tuple of size 2".
struct PointAsArray : json::codec::Tag {
    using value_type = Point2D;
    static json::Status read(json::Reader& r, Point2D& out);
    static void write(json::Writer& w, const Point2D& p);
    static json::Value to_value(const Point2D& p);
};

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::LinRgba);
LUMAVANT_JSON_RECORD(lumavant::model::ColorStop);

namespace lumavant::json {

// [x, y], exactly two numbers ("a tuple of size 2").
template <>
struct Codec<model::Point2D> : codec::Tag {
    using value_type = model::Point2D;
    static Status read(Reader& r, model::Point2D& out);
    static void write(Writer& w, const model::Point2D& p);
    static Value to_value(const model::Point2D& p);
};

// A one-member object whose key names the kind: {"Float": 2.5}.
template <>
struct Codec<model::ParameterValue> : codec::Tag {
    using value_type = model::ParameterValue;
    static Status read(Reader& r, model::ParameterValue& out);
    static void write(Writer& w, const model::ParameterValue& v);
    static Value to_value(const model::ParameterValue& v);
};

}  // namespace lumavant::json
