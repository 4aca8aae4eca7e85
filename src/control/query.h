#pragma once
// The query string of the REST routes: form-encoded pairs split at '&', keys and values
// percent-decoded with '+' as a blank; keys other than the one asked for are ignored. Failures
// are the routes' 400 texts:
//   "Failed to deserialize query string: missing field `ms`"
//   "Failed to deserialize query string: duplicate field `ms`"
//   "Failed to deserialize query string: ms: invalid digit found in string"
//   "Failed to deserialize query string: value: invalid float literal"
#include <cstdint>
#include <string_view>

#include "util/result.h"

namespace lumavant::control {

// An unsigned 64-bit decimal number; one leading '+' is allowed, '-' is not.
util::Result<std::uint64_t> query_u64(std::string_view query, std::string_view key);
// A finite 32-bit float in decimal or exponent notation with an optional sign; "nan", "inf" and
// "infinity" are refused as invalid, values beyond the float range become infinite (for the
// caller's clamp).
util::Result<float> query_f32(std::string_view query, std::string_view key);

}  // namespace lumavant::control
