#pragma once
// A script effect: the EffectInstance made from a definition whose computation is Lua.
//
// It owns one to eight states, each of which has run the script's top level once. A script that
// sets the global `parallel` to anything but nil or false gets min(processors, 8) states and
// renders outputs of 1024 LEDs or more in that many consecutive pieces at once, piece j on state
// j. A render that runs past its time limit retires the instance: later frames do not run the
// script and report the stored error at once.
#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "effects/effect_instance.h"
#include "effects/lua/frame_render.h"
#include "effects/lua/lua_state.h"
#include "effects/render_context.h"
#include "logging/throttle.h"
#include "model/effect_definition.h"
#include "util/result.h"

namespace lumavant::effects::lua {

inline constexpr std::size_t kMaxStates = 8;
inline constexpr std::size_t kParallelThreshold = 1024;  // LEDs; smaller outputs render serially
// The longest error text a frame keeps and logs; a longer one is cut and marked.
inline constexpr std::size_t kMaxScriptErrorBytes = 4096;

struct LuaEffectOptions {
    ScriptLimits limits;
    // Asked once per instance whose script asks for parallel rendering.
    std::function<std::optional<unsigned>()> processor_count;  // empty: system_processor_count
};

// How a parallel frame of n LEDs on k states is cut: pieces of `chunk` LEDs (the last shorter).
struct FrameSlicing {
    std::size_t chunk = 0;
    std::size_t pieces = 0;  // 0: the frame renders serially on state 0
};
FrameSlicing slice_frame(std::size_t leds, std::size_t states, bool parallel);

class LuaEffect final : public EffectInstance {
public:
    const model::EffectDefinition& definition() const override { return definition_; }
    void render(const RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) override;  // lua_effect_render
    std::optional<std::string> take_error() override;      // lua_effect_take_error

    std::size_t state_count() const { return states_.size(); }
    bool parallel() const { return parallel_; }
    bool retired() const { return retired_error_.has_value(); }
    const ParameterNameMap& name_map() const { return names_; }

private:
    friend util::Result<EffectInstancePtr> make_lua_effect(model::EffectDefinition definition,
                                                           const LuaEffectOptions& options);
    friend void lua_effect_render(LuaEffect& effect, const RenderContext& context,
                                  const model::ParameterMap& parameters, std::span<model::LinRgba> output);
    friend std::optional<std::string> lua_effect_take_error(LuaEffect& effect);
    friend void lua_worker_job(void* work, std::size_t piece);
    struct PieceWork;

    LuaEffect() = default;
    // Logs and keeps the frame's error, cut at kMaxScriptErrorBytes.
    void report_failure(const std::string& text);
    void prepare_parameter_globals(const model::ParameterMap& parameters);

    model::EffectDefinition definition_;
    std::vector<LuaState> states_;
    ParameterNameMap names_;
    ScriptLimits limits_;
    bool parallel_ = false;

    std::mutex error_mutex_;
    std::optional<std::string> last_error_;  // guarded by error_mutex_
    // An instance is one slot's: whatever the texts (a script may put the frame number in its
    // error), at most two lines per 5 s, and the same text again not before the next interval.
    logging::Throttle error_log_{std::chrono::seconds(5), 2};

    // Render-thread state.
    std::optional<std::string> retired_error_;
    std::unordered_set<std::string> warned_reserved_ids_;
    std::vector<GlobalAssignment> parameter_globals_;    // rebuilt every frame, capacity kept
    std::vector<const std::string*> skipped_ids_;        // likewise
    std::array<std::optional<std::string>, kMaxStates> piece_errors_;
};

// One frame: serial on state 0, or in pieces on all states when the script is parallel and the
// output has 1024 LEDs or more. A failed frame is logged ("Lua effect runtime error: {}", bounded
// per instance as error_log_ says) and its text stored for take_error, replacing any text not yet
// taken; the first error in piece order wins.
void lua_effect_render(LuaEffect& effect, const RenderContext& context, const model::ParameterMap& parameters,
                       std::span<model::LinRgba> output);

// The stored error, once.
std::optional<std::string> lua_effect_take_error(LuaEffect& effect);

// The body of one piece of a parallel frame (a WorkerPool job; `work` is the frame's PieceWork).
void lua_worker_job(void* work, std::size_t piece);

// Creates the states (the first, then the rest when the script sets `parallel`), each prepared
// with init_lua_state, and builds the name map. Errors are init_lua_state's texts; any failure
// drops every state made so far.
util::Result<EffectInstancePtr> make_lua_effect(model::EffectDefinition definition,
                                                const LuaEffectOptions& options = {});

}  // namespace lumavant::effects::lua
