#pragma once
// Parameter definitions: an effect's adjustable inputs with their types, defaults and limits.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "model/parameter_value.h"
#include "util/result.h"

namespace lumavant::model {

// No relation between members is enforced: a default may lie outside min..max,
// min may exceed max and step may be zero or negative.
struct IntegerConfig {
    std::int64_t default_value = 0;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 0;
    std::optional<std::string> unit;

    bool operator==(const IntegerConfig&) const = default;
};

struct FloatConfig {
    double default_value = 0.0;
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    std::optional<std::string> unit;

    bool operator==(const FloatConfig&) const = default;
};

struct BooleanConfig {
    bool default_value = false;

    bool operator==(const BooleanConfig&) const = default;
};

// r, g, b, a of a LinRgba, 0..1 each.
using Rgba4 = std::array<double, 4>;

struct ColorConfig {
    Rgba4 default_value{};

    bool operator==(const ColorConfig&) const = default;
};

// A palette stop of a default; unlike ColorStop its colour is four plain numbers.
struct ColorStopDef {
    double position = 0.0;
    Rgba4 color{};

    bool operator==(const ColorStopDef&) const = default;
};

struct ColorPaletteConfig {
    std::vector<ColorStopDef> default_value;

    bool operator==(const ColorPaletteConfig&) const = default;
};

struct EnumOption {
    std::string value;  // what an Enum ParameterValue holds when this choice is made
    std::string label;  // what the user sees

    bool operator==(const EnumOption&) const = default;
};

// The default need not name one of the options.
struct EnumConfig {
    std::string default_value;
    std::vector<EnumOption> options;

    bool operator==(const EnumConfig&) const = default;
};

struct Point2DConfig {
    Point2D default_value;

    bool operator==(const Point2DConfig&) const = default;
};

struct CurveConfig {
    std::vector<Point2D> default_value;

    bool operator==(const CurveConfig&) const = default;
};

struct ParameterType {
    // Alternatives stand in ParameterKind order, so config.index() is the kind.
    using Config = std::variant<IntegerConfig, FloatConfig, BooleanConfig, ColorConfig, ColorPaletteConfig,
                                EnumConfig, Point2DConfig, CurveConfig>;
    Config config;

    ParameterKind kind() const { return static_cast<ParameterKind>(config.index()); }

    bool operator==(const ParameterType&) const = default;
};

struct ParameterDefinition {
    std::string id;  // key of the value in a parameter map and of its automation
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> group;
    ParameterType param_type;
    bool automatable = false;

    bool operator==(const ParameterDefinition&) const = default;
};

using ParameterDefinitions = std::vector<ParameterDefinition>;

inline ParameterDefinitions clone_parameter_definitions(const ParameterDefinitions& list) { return list; }

// JSON forms:

// One JSON array of definitions at the reader's position; what may follow is the caller's rule.
util::Result<ParameterDefinitions> read_parameter_definition_list(json::Reader& r);
// The value of "param_type": {"type": ..., "config": {...}} with the two members in either order.
util::Result<ParameterType> read_parameter_type(json::Reader& r);
// A whole text holding one JSON array of definitions; only white space may follow it.
util::Result<ParameterDefinitions> parse_parameter_definitions(std::string_view text);

// The list as an array; "param_type" always writes "type" before "config".
void write_parameter_definitions_pretty(json::Writer& w, const ParameterDefinitions& list);
json::Value parameter_definitions_to_json_value(const ParameterDefinitions& list);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::IntegerConfig);
LUMAVANT_JSON_RECORD(lumavant::model::FloatConfig);
LUMAVANT_JSON_RECORD(lumavant::model::BooleanConfig);
LUMAVANT_JSON_RECORD(lumavant::model::ColorConfig);
LUMAVANT_JSON_RECORD(lumavant::model::ColorStopDef);
LUMAVANT_JSON_RECORD(lumavant::model::ColorPaletteConfig);
LUMAVANT_JSON_RECORD(lumavant::model::EnumOption);
LUMAVANT_JSON_RECORD(lumavant::model::EnumConfig);
LUMAVANT_JSON_RECORD(lumavant::model::Point2DConfig);
LUMAVANT_JSON_RECORD(lumavant::model::CurveConfig);
LUMAVANT_JSON_RECORD(lumavant::model::ParameterDefinition);

namespace lumavant::json {

// Tagged by "type" with the variant's members under "config"; either may come first.
template <>
struct Codec<model::ParameterType> : codec::Tag {
    using value_type = model::ParameterType;
    static Status read(Reader& r, model::ParameterType& out);
    static void write(Writer& w, const model::ParameterType& v);
    static Value to_value(const model::ParameterType& v);
};

}  // namespace lumavant::json
