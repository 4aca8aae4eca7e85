/*
 * Builds a script effect and renders its frames. make_lua_effect runs the script on a first state,
 * reads `parallel` there and, when it is on, prepares further states from the same source. Each
 * frame enters through lua_effect_render, which collects the parameter globals and lets
 * slice_frame choose between a serial render on state 0 and pieces run by the worker pool. Each
 * job uses its own state, output span and error slot, so the jobs take no lock; the mutex guards
 * just the text kept for take_error.
 */
#include "effects/lua/lua_effect.h"

#include <algorithm>
#include <utility>

#include "effects/lua/processor_count.h"
#include "effects/lua/script_host.h"
#include "effects/lua/script_run.h"
#include "effects/lua/worker_pool.h"
#include "logging/log.h"
#include "util/utf8.h"

#include <fmt/format.h>

namespace lumavant::effects::lua {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::effects::lua";

util::Result<LuaState> prepared_state(std::string_view source, const ScriptLimits& limits, const RunDeadline& deadline) {
    util::Result<LuaState> state = LuaState::create(limits);
    if (!state) return state;
    if (util::Status init = init_lua_state(*state, source, deadline); !init) return util::err(init.error());
    return state;
}

}  // namespace

// Lives with the frame's inputs on the stack of lua_effect_render, so the pool's run must not
// return while a job still uses it.
struct LuaEffect::PieceWork {
    LuaEffect* effect;
    const FrameInputs* inputs;
    std::span<model::LinRgba> output;
    std::size_t chunk;
};

FrameSlicing slice_frame(std::size_t leds, std::size_t states, bool parallel) {
    if (!parallel || states < 2 || leds < kParallelThreshold) return {};
    // Rounding up keeps the piece count within the state count. 1025 LEDs on 8 states give chunks
    // of (1025 + 7) / 8 = 129 and (1025 + 128) / 129 = 8 pieces, the last holding 122. The
    // threshold above also rules out a chunk of 0, which would divide by zero.
    const std::size_t chunk = (leds + states - 1) / states;
    return FrameSlicing{chunk, (leds + chunk - 1) / chunk};
}

util::Result<EffectInstancePtr> make_lua_effect(model::EffectDefinition definition, const LuaEffectOptions& options) {
    const model::LuaComputation* lua = definition.computation.as_lua();
    if (lua == nullptr) return util::err("Lua-Initialisierung: the effect definition holds no Lua script");
    // Refers into `definition`, which therefore may be moved from only after the last state is
    // prepared.
    const std::string& source = lua->source_code;

    std::unique_ptr<LuaEffect> effect(new LuaEffect());
    effect->limits_ = options.limits;

    // One deadline for the whole set-up, all on this thread: the first state's top level, the read
    // of `parallel` and the top levels of the extra states.
    const RunDeadline deadline = RunDeadline::after(options.limits.top_level);
    util::Result<LuaState> first = prepared_state(source, options.limits, deadline);
    if (!first) return util::err(first.error());
    effect->states_.push_back(std::move(*first));

    {
        // The reference and the run end with this block, before push_back below can reallocate
        // states_.
        LuaState& state = effect->states_.front();
        ScriptRun run(state, deadline, options.limits.top_level);
        bool parallel = false;
        util::Status read = read_parallel_global(state, parallel);
        // A read that raises leaves parallel rendering off; one stopped by the deadline fails the
        // start, since the state it ran in is spent.
        if (!read && run.timed_out()) return util::err(fmt::format("Lua-Kompilierungsfehler: {}", read.error()));
        effect->parallel_ = read && parallel;
    }

    if (effect->parallel_) {
        // With no processor count the instance keeps its one state; parallel_ stays true, but
        // slice_frame goes serial below two states.
        const std::optional<unsigned> processors =
            options.processor_count ? options.processor_count() : system_processor_count();
        if (processors) {
            // 16 processors give 8 states; 0 or 1 adds none, since the first state already exists.
            const std::size_t wanted = std::min<std::size_t>(*processors, kMaxStates);
            while (effect->states_.size() < wanted) {
                util::Result<LuaState> next = prepared_state(source, options.limits, deadline);
                if (!next) return util::err(next.error());
                effect->states_.push_back(std::move(*next));
            }
        }
    }

    // A parameter "speed" is mapped to the global "param_speed". This too reads the definition
    // before it is moved.
    for (const model::ParameterDefinition& parameter : definition.parameter)
        effect->names_.emplace(parameter.id, "param_" + parameter.id);
    effect->definition_ = std::move(definition);
    return EffectInstancePtr(std::move(effect));
}

void LuaEffect::report_failure(const std::string& failure) {
    // A script chooses its error's text (error(string.rep("E", 5e6))): what goes to the log and
    // the user interface every frame stays small.
    std::string text = util::cap_text(failure, kMaxScriptErrorBytes);
    // Only the log line is throttled; the text is stored below for every failed frame. Logging
    // before the lock is taken keeps a caller of take_error from waiting on the log.
    if (auto held = error_log_.admit(text))
        LV_LOG_ERROR(kLogTarget, "Lua effect runtime error: {}{}", text, logging::repeat_note(*held));
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(text);
}

std::optional<std::string> lua_effect_take_error(LuaEffect& effect) {
    std::lock_guard lock(effect.error_mutex_);
    return std::exchange(effect.last_error_, std::nullopt);
}

std::optional<std::string> LuaEffect::take_error() { return lua_effect_take_error(*this); }

void LuaEffect::prepare_parameter_globals(const model::ParameterMap& parameters) {
    // Clearing keeps the capacity and drops the previous frame's id pointers, which need not be
    // valid any more.
    parameter_globals_.clear();
    skipped_ids_.clear();
    collect_parameter_globals(parameters, names_, parameter_globals_, &skipped_ids_);
    for (const std::string* id : skipped_ids_) {
        // The set holds copies of the ids because it outlives the frame; an id already in it is
        // skipped, so each is warned about once per instance.
        if (!warned_reserved_ids_.insert(*id).second) continue;
        const auto named = names_.find(*id);
        LV_LOG_WARN(kLogTarget, "Parameter '{}' is not set: the script global '{}' belongs to the host", *id,
                    named != names_.end() ? named->second : *id);
    }
}

void lua_worker_job(void* work, std::size_t index) {
    auto& piece = *static_cast<LuaEffect::PieceWork*>(work);
    std::optional<std::string>& error = piece.effect->piece_errors_[index];
    try {
        const std::size_t begin = index * piece.chunk;
        // `index` is below the piece count, so `begin` lies inside the output and the subtraction
        // cannot wrap. With 1025 LEDs in chunks of 129, piece 7 begins at 903 and gets min(129,
        // 122) = 122.
        const std::size_t length = std::min(piece.chunk, piece.output.size() - begin);
        util::Status status =
            lua_render_frame(piece.effect->states_[index], *piece.inputs, piece.output.subspan(begin, length), begin);
        // The slots persist between frames, so a success must clear the error an earlier frame
        // left.
        if (status)
            error.reset();
        else
            error = status.error();
    } catch (...) {
        error = "worker thread panicked";
    }
}

void LuaEffect::render(const RenderContext& context, const model::ParameterMap& parameters,
                       std::span<model::LinRgba> output) {
    lua_effect_render(*this, context, parameters, output);
}

void lua_effect_render(LuaEffect& effect, const RenderContext& context, const model::ParameterMap& parameters,
                       std::span<model::LinRgba> output) {
    // The output is left untouched here, and the stored text is reported again on each frame, so
    // take_error keeps yielding it.
    if (effect.retired_error_) {
        effect.report_failure(*effect.retired_error_);
        return;
    }
    effect.prepare_parameter_globals(parameters);
    const std::chrono::milliseconds limit = effect.limits_.frame;
    // The wall backstop is fixed once for all pieces, while the CPU limit travels as a duration,
    // because each worker's CPU clock counts only its own thread.
    const FrameInputs inputs{&context, effect.parameter_globals_, limit, wall_backstop_ns(limit)};

    const FrameSlicing slicing = slice_frame(output.size(), effect.states_.size(), effect.parallel_);
    std::optional<std::string> failure;
    if (slicing.pieces == 0) {
        util::Status status = lua_render_frame(effect.states_.front(), inputs, output, 0);
        if (!status) failure = status.error();
        if (effect.states_.front().host().timed_out && failure) effect.retired_error_ = failure;
    } else {
        LuaEffect::PieceWork work{&effect, &inputs, output, slicing.chunk};
        WorkerPool::shared().run(slicing.pieces, lua_worker_job, &work);
        // The loop goes on after the first error because a later piece may be the one that timed
        // out. If piece 1 raises and piece 3 times out, this frame reports piece 1's text and
        // later frames report piece 3's.
        for (std::size_t j = 0; j < slicing.pieces; ++j) {
            const std::optional<std::string>& error = effect.piece_errors_[j];
            if (!error) continue;
            if (!failure) failure = error;
            if (!effect.retired_error_ && effect.states_[j].host().timed_out) effect.retired_error_ = error;
        }
    }
    if (failure) effect.report_failure(*failure);
}

}  // namespace lumavant::effects::lua

namespace lumavant::effects {

util::Result<EffectInstancePtr> instantiate_lua_effect(model::EffectDefinition definition) {
    return lua::make_lua_effect(std::move(definition));
}

}  // namespace lumavant::effects
