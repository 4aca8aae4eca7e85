#pragma once
#include <string>

namespace lumavant::util {

// A random version-4 UUID: 36 lower-case characters, 8-4-4-4-12 hex digits joined by hyphens.
std::string uuid_v4();

}  // namespace lumavant::util
