#pragma once
// The one-key JSON form of a single parameter value, as the commands that set one parameter receive it:
// {"Float": 2.5}, {"Color": {"r": 1, "g": 0, "b": 0, "a": 1}}. Six of the eight kinds are accepted
// (not ColorPalette or Curve); every malformed input gets a German error text meant for the user.
#include "json/value.h"
#include "model/parameter_value.h"
#include "util/result.h"

namespace lumavant::effects {

// No side effects; logs nothing.
util::Result<model::ParameterValue> parse_parameter_value(const json::Value& value);

}  // namespace lumavant::effects
