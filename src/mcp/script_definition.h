#pragma once
// What run_lua_script makes of a script text before it creates the effect: the parameter list
// declared in the script's first line and the values the slot starts with.
//
//   -- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{...}}}]
#include <string_view>

#include "model/parameter_definition.h"
#include "model/parameter_value.h"

namespace lumavant::mcp {

// The definitions after "@params:" in the first line (up to the first line feed, a carriage return
// before it dropped): the rest of that line, trimmed, must be exactly one JSON array of
// definitions. Anything else gives no parameters, silently.
model::ParameterDefinitions script_parameter_header(std::string_view source_code);

// One value per definition, its default: Integer, Float, Boolean and Enum as they are, Color with
// w 0 and ct 0.5; ColorPalette, Point2D and Curve start without a value. A later definition of the
// same id replaces the earlier value.
model::ParameterMap initial_parameter_values(const model::ParameterDefinitions& definitions);

}  // namespace lumavant::mcp
