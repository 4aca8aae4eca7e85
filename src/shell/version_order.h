#pragma once
// The order of version texts, by semantic-version precedence: the updater offers only a version
// newer than the running one.
//
//   compare_versions("1.0.14", "1.0.13")           // 1
//   compare_versions("1.0.13-beta.2", "1.0.13")    // -1: a pre-release comes before its release
//   compare_versions("v1.0.13+build.5", "1.0.13")  // 0: a leading "v" and build metadata do not order
//   compare_versions("1.0", "1.0.13")              // none: "1.0" is no version
#include <optional>
#include <string_view>

namespace lumavant::shell {

// Semantic-version precedence: negative, zero or positive; none when either is no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace lumavant::shell
