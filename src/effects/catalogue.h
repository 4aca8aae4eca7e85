#pragma once
// The built-in effect catalogue that the user interface and the MCP server show. Its texts are its
// own and differ from the effects' names and descriptions; some are German.
#include <string>
#include <vector>

#include "json/record.h"

namespace lumavant::effects {

struct EffectInfo {
    std::string id;
    std::string name;
    std::string beschreibung;

    bool operator==(const EffectInfo&) const = default;
};

// The 22 entries, newly built, in catalogue order.
std::vector<EffectInfo> builtin_effect_catalogue();

}  // namespace lumavant::effects

// The JSON form of an entry: an object with "id", "name" and "beschreibung" in that order, as
// json::to_compact writes it (a json::Value would sort the keys).
LUMAVANT_JSON_RECORD(lumavant::effects::EffectInfo);
