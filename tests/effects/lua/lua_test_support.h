#pragma once
// Builders for the script-effect tests: definitions, contexts, instances and one-state renders.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effects/lua/frame_render.h"
#include "effects/lua/lua_effect.h"
#include "effects/lua/lua_state.h"
#include "effects/lua/script_host.h"
#include "effects/pixel_matchers.h"
#include "effects/render_context.h"
#include "model/color.h"
#include "model/effect_definition.h"
#include "model/parameter_value.h"

namespace lumavant::effects::lua::testing {

using model::LinRgba;
using model::ParameterMap;
using model::ParameterValue;
using namespace std::chrono_literals;

// A script effect whose definition declares Float parameters with the given ids.
inline model::EffectDefinition script_definition(std::string source, const std::vector<std::string>& parameter_ids = {}) {
    model::EffectDefinition definition;
    definition.hfx_version = "1.0.0";
    definition.id = "test-script";
    definition.metadata.name = "Test";
    definition.computation = model::ComputationModel::lua(std::move(source));
    for (const std::string& id : parameter_ids) {
        model::ParameterDefinition parameter;
        parameter.id = id;
        parameter.name = id;
        parameter.param_type.config = model::FloatConfig{};
        definition.parameter.push_back(std::move(parameter));
    }
    return definition;
}

// n LEDs in a row without plane positions.
inline RenderContext strip_context(std::size_t n) {
    RenderContext context;
    context.led_count = n;
    context.positions = std::make_shared<std::vector<float>>(n, 0.0f);
    context.positions_2d = std::make_shared<std::vector<PlanePoint>>();
    return context;
}

inline RenderContext plane_context(std::vector<PlanePoint> points) {
    RenderContext context = strip_context(points.size());
    context.positions_2d = std::make_shared<std::vector<PlanePoint>>(std::move(points));
    return context;
}

// Limits short enough that a runaway test takes well under a second, long enough that the normal
// runs around it do not reach them on a loaded machine.
inline ScriptLimits short_limits() {
    ScriptLimits limits;
    limits.top_level = 500ms;
    limits.frame = 400ms;
    return limits;
}

inline LuaEffectOptions options_with_processors(std::optional<unsigned> processors,
                                                ScriptLimits limits = ScriptLimits{}) {
    LuaEffectOptions options;
    options.limits = limits;
    options.processor_count = [processors] { return processors; };
    return options;
}

// The instance, or a test failure and null.
inline std::unique_ptr<LuaEffect> make_effect(const std::string& source, LuaEffectOptions options = {},
                                              const std::vector<std::string>& parameter_ids = {}) {
    util::Result<EffectInstancePtr> made = make_lua_effect(script_definition(source, parameter_ids), options);
    if (!made) {
        ADD_FAILURE() << "instantiation failed: " << made.error();
        return nullptr;
    }
    return std::unique_ptr<LuaEffect>(static_cast<LuaEffect*>(made->release()));
}

// The error of instantiating `source`, or "" when it succeeds.
inline std::string instantiation_error(const std::string& source, LuaEffectOptions options = {}) {
    util::Result<EffectInstancePtr> made = make_lua_effect(script_definition(source), options);
    return made ? std::string() : made.error();
}

// A state prepared with init_lua_state, or a test failure.
inline std::unique_ptr<LuaState> prepared_state(const std::string& source, ScriptLimits limits = {}) {
    util::Result<LuaState> state = LuaState::create(limits);
    if (!state) {
        ADD_FAILURE() << state.error();
        return nullptr;
    }
    if (util::Status init = init_lua_state(*state, source); !init) {
        ADD_FAILURE() << init.error();
        return nullptr;
    }
    return std::make_unique<LuaState>(std::move(*state));
}

// One frame on one state over `output`, which starts at global index `start`.
inline util::Status render_on(LuaState& state, const RenderContext& context, std::span<LinRgba> output,
                              std::uint64_t start = 0, const std::vector<GlobalAssignment>& parameters = {},
                              std::chrono::milliseconds limit = 250ms) {
    FrameInputs inputs;
    inputs.context = &context;
    inputs.parameters = parameters;
    inputs.limit = limit;
    inputs.backstop_ns = wall_backstop_ns(limit);
    return lua_render_frame(state, inputs, output, start);
}

inline bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace lumavant::effects::lua::testing
