#include "model/parameter_value.h"

namespace lumavant::model {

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
    return "";
}

std::optional<ParameterValue> insert_parameter_value(ParameterMap& map, std::string id, ParameterValue value) {
    auto [it, inserted] = map.try_emplace(std::move(id), std::move(value));
    if (inserted) return std::nullopt;
    // try_emplace left `value` untouched because the key was present.
    std::optional<ParameterValue> previous = std::move(it->second);
    it->second = std::move(value);
    return previous;
}

}  // namespace lumavant::model
