#pragma once
// A probe effect, loading a sequence and sizing the frame, for the transport, rendering and edit
// tests; the sequences and segments themselves are built by sequence_fixture.h.
#include <memory>
#include <string>
#include <vector>

#include "effects/effect.h"
#include "effects/registry.h"
#include "engine/render_loop_state.h"
#include "engine/sequencer.h"
#include "loop_harness.h"
#include "model/sequence.h"
#include "sequence_fixture.h"

namespace lumavant::engine::testing {

// Paints every pixel r = context time / 10 s, g = its "level" Float parameter (0 without one),
// b = the context's delta × 60, opaque; records every call.
class ProbeEffect final : public effects::Effect {
public:
    struct Call {
        double time;
        double delta;
        std::uint64_t frame;
        std::uint64_t led_count;
        std::size_t output_size;
        model::ParameterMap parameters;
    };
    static inline std::vector<Call> calls;
    static inline int made = 0;

    static std::unique_ptr<effects::Effect> make() {
        ++made;
        return std::make_unique<ProbeEffect>();
    }
    static void reset() {
        calls.clear();
        made = 0;
    }

    std::string_view id() const override { return "probe"; }
    std::string_view name() const override { return "Probe"; }
    std::string_view description() const override { return "test probe"; }
    model::ParameterDefinitions parameters() const override { return {}; }
    void render(const effects::RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        calls.push_back(Call{context.time, context.delta, context.frame, context.led_count, output.size(), parameters});
        auto level = parameters.find("level");
        float g = level != parameters.end() && level->second.as_float() ? static_cast<float>(*level->second.as_float())
                                                                         : 0.0f;
        for (model::LinRgba& p : output) {
            p = model::LinRgba::opaque(static_cast<float>(context.time / 10.0), g,
                                       static_cast<float>(context.delta * 60.0));
        }
    }
};

inline effects::EffectRegistry probe_registry() {
    effects::EffectRegistry registry;
    registry.insert("probe", &ProbeEffect::make);
    return registry;
}

inline RenderCommand load(model::Sequence sequence) {
    return cmd::SetSequence{std::make_unique<model::Sequence>(std::move(sequence)), probe_registry()};
}

// A cached segment effect made from nothing in particular, drawn as it is.
inline SegmentEffect cached_effect(effects::EffectInstancePtr instance) {
    SegmentEffect entry;
    entry.instance = std::move(instance);
    return entry;
}

// Applies a timeline command straight to the state, as the drain would.
inline void apply(RenderLoopState& state, RenderCommand command) { sequencer_stage().apply(state, command); }

// A state of `leds` pixels and no outputs.
inline void size_frame(RenderLoopState& state, std::size_t leds) {
    state.output.led_count = leds;
    state.pixels.assign(leds, model::LinRgba{});
    state.segment_pixels.assign(leds, model::LinRgba{});
}

}  // namespace lumavant::engine::testing
