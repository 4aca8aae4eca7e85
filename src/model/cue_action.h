#pragma once
// What a cue does: restore a look (a set of running effects) or play a show (a whole sequence).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/effect_definition.h"
#include "model/parameter_value.h"
#include "model/sequence.h"

namespace lumavant::model {

// One running effect of a look.
struct SlotSnapshot {
    EffectDefinition effect_definition;  // also read from the key "effekt_definition"
    ParameterMap parameter;
    std::optional<std::vector<std::string>> target_fixture_ids;  // none: no target list

    bool operator==(const SlotSnapshot&) const = default;
};

struct LookAction {
    std::vector<SlotSnapshot> slots;

    bool operator==(const LookAction&) const = default;
};

struct ShowAction {
    Sequence sequence;

    bool operator==(const ShowAction&) const = default;
};

// Tagged in JSON by its member "kind": "look" or "show", which may stand anywhere in the object.
struct CueAction {
    std::variant<LookAction, ShowAction> data;

    const LookAction* as_look() const { return std::get_if<LookAction>(&data); }
    const ShowAction* as_show() const { return std::get_if<ShowAction>(&data); }

    bool operator==(const CueAction&) const = default;
};

}  // namespace lumavant::model
