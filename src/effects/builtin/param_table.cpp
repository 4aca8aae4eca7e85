/*
 * Turns the compact rows of the effect tables into parameter definitions that own their text. The
 * public builders differ in the config they create and hand the common fields to make, which
 * copies the string views into strings. Defaults and limits are passed on as given, without a
 * check that they fit together.
 */
#include "effects/builtin/param_table.h"

#include <optional>
#include <string>

namespace lumavant::effects::builtin {
namespace {

std::optional<std::string> optional_text(const char* text) {
    // The null test must come first, as a std::string cannot be built from a null pointer. An
    // empty text stays a present value.
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

model::ParameterDefinition make(std::string_view id, std::string_view name, std::string_view description,
                                const char* group, model::ParameterType::Config config, bool automatable) {
    // Filled by position: description comes third here although the rows list it last, and
    // swapping two of the strings would still compile.
    return model::ParameterDefinition{std::string(id),          std::string(name),
                                      std::string(description), optional_text(group),
                                      model::ParameterType{std::move(config)}, automatable};
}

}  // namespace

model::ParameterDefinition float_param(const FloatRow& row) {
    return make(row.id, row.name, row.description, row.group,
                model::FloatConfig{row.default_value, row.min, row.max, row.step, optional_text(row.unit)},
                row.automatable);
}

model::ParameterDefinition integer_param(const IntegerRow& row) {
    return make(row.id, row.name, row.description, row.group,
                model::IntegerConfig{row.default_value, row.min, row.max, row.step, optional_text(row.unit)},
                row.automatable);
}

model::ParameterDefinition color_param(const ColorRow& row) {
    return make(row.id, row.name, row.description, row.group, model::ColorConfig{row.default_value},
                row.automatable);
}

model::ParameterDefinition boolean_param(const BooleanRow& row) {
    return make(row.id, row.name, row.description, row.group, model::BooleanConfig{row.default_value},
                row.automatable);
}

model::ParameterDefinition enum_param(const EnumRow& row) {
    return make(row.id, row.name, row.description, row.group,
                model::EnumConfig{std::string(row.default_value), std::vector<model::EnumOption>(row.options)},
                row.automatable);
}

}  // namespace lumavant::effects::builtin
