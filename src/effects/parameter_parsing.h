#pragma once
// The one-key JSON form of a single parameter value, as the commands that set one parameter receive it:
// {"Float": 2.5}, {"Color": {"r": 1, "g": 0, "b": 0, "a": 1}}. Six of the eight kinds are accepted
// (not ColorPalette or Curve); every malformed input gets a German error text meant for the user.
#include <string_view>

#include "json/value.h"
#include "model/parameter_value.h"
#include "util/result.h"

namespace lumavant::effects {

// No side effects; logs nothing.
util::Result<model::ParameterValue> parse_parameter_value(const json::Value& value);

// The same form sent as JSON text (the IPC and MCP commands that set one parameter or keyframe):
// the JSON as parsed, which their events carry, and the value read from it.
struct ParameterJson {
    json::Value raw;
    model::ParameterValue value;
};
// Text that is not JSON fails with `invalid_json` followed by the JSON reader's message (each door
// has its own words for it); a value that is not one fails with parse_parameter_value's text.
util::Result<ParameterJson> parse_parameter_json(std::string_view text, std::string_view invalid_json);

}  // namespace lumavant::effects
