#pragma once
// A live effect slot and the copy of it that GetActiveEffects answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect_instance.h"
#include "engine/clock.h"
#include "model/parameter_value.h"

namespace lumavant::engine {

struct ActiveEffect {
    std::string slot_id;
    std::string effect_id;  // as the sender named it; not interpreted
    // Absent or empty: the whole buffer; otherwise only the LEDs of these fixtures.
    std::optional<std::vector<std::string>> target_fixture_ids;
    Instant started_at{};  // the slot's time base
    effects::EffectInstancePtr instance;
    model::ParameterMap parameters;
    std::uint64_t frames_rendered = 0;  // live frames since the slot was installed
    bool fault_logged = false;          // the panic line of a failing render is logged once per slot
};

struct ActiveEffectInfo {
    std::string slot_id;
    std::string effect_id;
    std::optional<std::vector<std::string>> target_fixture_ids;
    model::ParameterMap parameters;
};

}  // namespace lumavant::engine
