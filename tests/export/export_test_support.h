/*
 * Supplies small, predictable inputs for rendering a sequence without a device. The segments name
 * an effect by its registry key, test_registry turns that key into a fresh effect, and the effect
 * paints colours that a test can work out by hand. FlatEffect also writes down its calls in one
 * list shared by its instances, so a test has to clear that list before a render whose calls it
 * wants to count.
 */
#pragma once
// Sequences, fixtures and two probe effects for the offline renderer and export tests.
#include <memory>
#include <string>
#include <vector>

#include "effects/effect.h"
#include "effects/registry.h"
#include "export/offline_renderer.h"
#include "model/sequence.h"

namespace lumavant::exports::testing {

// Paints every pixel the opaque colour of its "r", "g" and "b" Float parameters (0 when missing)
// and records every call.
class FlatEffect final : public effects::Effect {
public:
    struct Call {
        double time;
        double delta;
        std::uint64_t frame;
        std::uint64_t led_count;
        std::uint64_t matrix_breite;
    };
    // Static because the registry creates the effects itself and a test never holds the instance;
    // the list grows across instances and renders until reset is called.
    static inline std::vector<Call> calls;
    static void reset() { calls.clear(); }
    static std::unique_ptr<effects::Effect> make() { return std::make_unique<FlatEffect>(); }

    std::string_view id() const override { return "flat"; }
    std::string_view name() const override { return "Flat"; }
    std::string_view description() const override { return "test colour"; }
    model::ParameterDefinitions parameters() const override { return {}; }
    void render(const effects::RenderContext& context, const model::ParameterMap& parameters,
                std::span<model::LinRgba> output) const override {
        // Recorded before painting, so a call counts even when the output is empty. The method is
        // const, which the static list allows.
        calls.push_back(Call{context.time, context.delta, context.frame, context.led_count, context.matrix_breite});
        // A key whose value yields no float is treated like a missing one and gives 0.
        auto channel = [&](const char* key) {
            auto found = parameters.find(key);
            return found != parameters.end() && found->second.as_float() ? static_cast<float>(*found->second.as_float())
                                                                          : 0.0f;
        };
        for (model::LinRgba& p : output) p = model::LinRgba::opaque(channel("r"), channel("g"), channel("b"));
    }
};

// Pixel i of n gets red i / (n − 1) and green = the context time in seconds / 10.
class IndexEffect final : public effects::Effect {
public:
    static std::unique_ptr<effects::Effect> make() { return std::make_unique<IndexEffect>(); }
    std::string_view id() const override { return "index"; }
    std::string_view name() const override { return "Index"; }
    std::string_view description() const override { return "test ramp"; }
    model::ParameterDefinitions parameters() const override { return {}; }
    void render(const effects::RenderContext& context, const model::ParameterMap&,
                std::span<model::LinRgba> output) const override {
        for (std::size_t i = 0; i < output.size(); ++i) {
            // A single pixel would divide 0 by 0, so it gets 0 instead; three pixels get 0, 0.5
            // and 1.
            const float ramp = output.size() > 1 ? static_cast<float>(i) / static_cast<float>(output.size() - 1) : 0.0f;
            // Green is 0 at time 0, so the first frame shows the red ramp alone; 2.5 s gives 0.25,
            // and past 10 s the value exceeds 1.
            output[i] = model::LinRgba::opaque(ramp, static_cast<float>(context.time / 10.0), 0.0f);
        }
    }
};

inline effects::EffectRegistry test_registry() {
    effects::EffectRegistry registry;
    registry.insert("flat", &FlatEffect::make);
    registry.insert("index", &IndexEffect::make);
    return registry;
}

// The id doubles as the label, which is what the renderer's log lines quote. Targets, track id and
// loop length keep their defaults, so a test that needs them sets them afterwards.
inline model::SequenceSegment flat_segment(std::string id, std::uint64_t start_ms, std::uint64_t end_ms,
                                           std::uint32_t track, float r, float g, float b) {
    model::SequenceSegment s;
    s.id = id;
    s.label = id;
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.track = track;
    s.effect_definition.computation = model::ComputationModel::built_in("flat");
    s.parameter["r"] = model::ParameterValue::floating(r);
    s.parameter["g"] = model::ParameterValue::floating(g);
    s.parameter["b"] = model::ParameterValue::floating(b);
    return s;
}

// The duration is independent of the segments, so a sequence may be empty or have gaps. Tracks and
// looping keep their defaults.
inline model::Sequence sequence_of(std::uint64_t duration_ms, std::vector<model::SequenceSegment> segments) {
    model::Sequence s;
    s.id = "seq";
    s.label = "Test";
    s.duration_ms = duration_ms;
    s.segments = std::move(segments);
    return s;
}

// Several fixtures in one render need offsets of their own: with the default 0 they would all
// start at the same pixel.
inline ExportFixture fixture(std::string id, std::uint64_t led_count, std::uint64_t pixel_offset = 0,
                             model::LedType type = model::LedType::RGB) {
    ExportFixture f;
    f.id = std::move(id);
    f.led_count = led_count;
    f.pixel_offset = pixel_offset;
    f.led_type = type;
    return f;
}

}  // namespace lumavant::exports::testing
