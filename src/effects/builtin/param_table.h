#pragma once
// Builders for the rows of the built-in parameter tables. A null unit or group means the field is absent.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "model/color.h"
#include "model/parameter_definition.h"

namespace lumavant::effects::builtin {

struct FloatRow {
    std::string_view id;
    std::string_view name;
    double default_value;
    double min;
    double max;
    double step;
    const char* unit;
    const char* group;
    bool automatable;
    std::string_view description;
};

struct IntegerRow {
    std::string_view id;
    std::string_view name;
    std::int64_t default_value;
    std::int64_t min;
    std::int64_t max;
    std::int64_t step;
    const char* unit;
    const char* group;
    bool automatable;
    std::string_view description;
};

struct ColorRow {
    std::string_view id;
    std::string_view name;
    model::Rgba4 default_value;
    const char* group;
    bool automatable;
    std::string_view description;
};

struct BooleanRow {
    std::string_view id;
    std::string_view name;
    bool default_value;
    const char* group;
    bool automatable;
    std::string_view description;
};

struct EnumRow {
    std::string_view id;
    std::string_view name;
    std::string_view default_value;
    std::initializer_list<model::EnumOption> options;
    const char* group;
    bool automatable;
    std::string_view description;
};

model::ParameterDefinition float_param(const FloatRow& row);
model::ParameterDefinition integer_param(const IntegerRow& row);
model::ParameterDefinition color_param(const ColorRow& row);
model::ParameterDefinition boolean_param(const BooleanRow& row);
model::ParameterDefinition enum_param(const EnumRow& row);

// A colour default as a pixel: r, g, b, a from the default, w 0, ct 0.5.
constexpr model::LinRgba default_pixel(const model::Rgba4& c) {
    return model::LinRgba{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                          static_cast<float>(c[3]), 0.0f, 0.5f};
}

// The pixel of an LED an effect leaves dark.
inline constexpr model::LinRgba kOffPixel{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f};

}  // namespace lumavant::effects::builtin
