#pragma once
// How the bounded string and table functions pace their deadline checks: a check costs a clock
// read, so their loops count steps and look at the clock once every kStepsPerCheck of them.
#include <lua.hpp>

#include "effects/lua/lua_state.h"

namespace lumavant::effects::lua {

// A power of two, so a loop index can be tested with a mask.
constexpr int kStepsPerCheck = 4096;

// Counts loop steps and checks the deadline every kStepsPerCheck of them.
struct StepCounter {
    lua_State* L;
    int left = kStepsPerCheck;
    void step() {
        if (--left > 0) return;
        left = kStepsPerCheck;
        check_deadline(L);
    }
};

}  // namespace lumavant::effects::lua
