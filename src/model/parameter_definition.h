#pragma once
// Parameter definitions: an effect's adjustable inputs with their types, defaults and limits.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// A whole text holding one JSON array of definitions; only white space may follow it.
util::Result<ParameterDefinitions> parse_parameter_definitions(std::string_view text);

}  // namespace lumavant::model
