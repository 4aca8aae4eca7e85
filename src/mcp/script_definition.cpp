/*
 * Reads the parameter definitions a script declares in its first line and turns definitions into
 * starting values. The two steps are separate: the first yields a definition list, the second maps
 * each definition's id to its default. Neither keeps state.
 */
#include "mcp/script_definition.h"

#include <string>

#include "util/text.h"

namespace lumavant::mcp {

// Only the first line counts, or the whole text when it has no line break. Anything before the
// marker is ignored.
model::ParameterDefinitions script_parameter_header(std::string_view source_code) {
    std::string_view line = source_code.substr(0, source_code.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kMarker = "@params:";
    const std::size_t marker = line.find(kMarker);
    if (marker == std::string_view::npos) return {};
    auto parsed = model::parse_parameter_definitions(
        util::trim(line.substr(marker + kMarker.size()), util::kAsciiWhiteSpace));
    // A header that fails to parse gives the same empty result as no header, so callers cannot
    // tell them apart.
    if (!parsed) return {};
    return std::move(*parsed);
}

model::ParameterMap initial_parameter_values(const model::ParameterDefinitions& definitions) {
    model::ParameterMap values;
    for (const model::ParameterDefinition& definition : definitions) {
        std::optional<model::ParameterValue> value;
        const auto& config = definition.param_type.config;
        if (const auto* integer = std::get_if<model::IntegerConfig>(&config)) {
            value = model::ParameterValue::integer(integer->default_value);
        } else if (const auto* number = std::get_if<model::FloatConfig>(&config)) {
            value = model::ParameterValue::floating(number->default_value);
        } else if (const auto* flag = std::get_if<model::BooleanConfig>(&config)) {
            value = model::ParameterValue::boolean(flag->default_value);
        } else if (const auto* color = std::get_if<model::ColorConfig>(&config)) {
            const model::Rgba4& c = color->default_value;
            // The definition's default has four channels; LinRgba's last two values are fixed
            // here.
            value = model::ParameterValue::color(model::LinRgba{static_cast<float>(c[0]), static_cast<float>(c[1]),
                                                                static_cast<float>(c[2]), static_cast<float>(c[3]),
                                                                0.0f, 0.5f});
        } else if (const auto* option = std::get_if<model::EnumConfig>(&config)) {
            value = model::ParameterValue::enumeration(option->default_value);
        }
        // A config of none of the kinds above leaves value empty, and its id gets no entry.
        if (value) model::insert_parameter_value(values, definition.id, std::move(*value));
    }
    return values;
}

}  // namespace lumavant::mcp
