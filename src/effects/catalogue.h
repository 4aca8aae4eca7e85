#pragma once
// The built-in effect catalogue that the user interface and the MCP server show. Its texts are its
// own and differ from the effects' names and descriptions; some are German.
#include <string>
#include <vector>

namespace lumavant::effects {

struct EffectInfo {
    std::string id;
    std::string name;
    std::string beschreibung;

    bool operator==(const EffectInfo&) const = default;
};

// The 22 entries, newly built, in catalogue order. The JSON form of an entry is an object with
// "id", "name" and "beschreibung" in that order.
std::vector<EffectInfo> builtin_effect_catalogue();

}  // namespace lumavant::effects
