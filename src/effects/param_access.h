#pragma once
// How a built-in render reads its parameters: each getter gives none for a missing id or a value of
// another kind, and the render falls back to the default of its table.
//
// Ids are taken as std::string because the parameter map hashes std::string only; callers pass
// prebuilt constants (builtin/param_ids.h) so that a render allocates nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "model/color.h"
#include "model/parameter_value.h"

namespace lumavant::effects {

inline const model::ParameterValue* find_param(const model::ParameterMap& map, const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

// Float, or Integer converted to f64.
inline std::optional<double> get_param_f64(const model::ParameterMap& map, const std::string& id) {
    const model::ParameterValue* value = find_param(map, id);
    if (value == nullptr) return std::nullopt;
    if (const double* f = value->as_float()) return *f;
    if (const std::int64_t* i = value->as_integer()) return static_cast<double>(*i);
    return std::nullopt;
}

// Integer only.
inline std::optional<std::int64_t> get_param_i64(const model::ParameterMap& map, const std::string& id) {
    const model::ParameterValue* value = find_param(map, id);
    if (value == nullptr) return std::nullopt;
    if (const std::int64_t* i = value->as_integer()) return *i;
    return std::nullopt;
}

// Color only, all six components.
inline std::optional<model::LinRgba> get_param_color(const model::ParameterMap& map, const std::string& id) {
    const model::ParameterValue* value = find_param(map, id);
    if (value == nullptr) return std::nullopt;
    if (const model::LinRgba* c = value->as_color()) return *c;
    return std::nullopt;
}

// Boolean only.
inline std::optional<bool> get_param_bool(const model::ParameterMap& map, const std::string& id) {
    const model::ParameterValue* value = find_param(map, id);
    if (value == nullptr) return std::nullopt;
    if (const bool* b = value->as_boolean()) return *b;
    return std::nullopt;
}

}  // namespace lumavant::effects
