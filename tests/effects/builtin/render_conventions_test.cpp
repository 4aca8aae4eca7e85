// Rules every built-in render follows: table defaults as fallbacks, the LED walk, purity, no allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "effects/catalogue.h"
#include "effects/pixel_matchers.h"
#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

using namespace testing;

// Takes the ids from the catalogue itself, so an effect added there joins each test of the suite
// without a change here.
std::vector<std::string> all_ids() {
    std::vector<std::string> ids;
    for (const EffectInfo& info : builtin_effect_catalogue()) ids.push_back(info.id);
    return ids;
}

// The parameter map that spells out every default of an effect's table.
ParameterMap defaults_of(const Effect& effect) {
    // Tries the config variant one alternative at a time and wraps its default in the matching
    // parameter value. A config of another kind gets no entry, so the fallback test would then
    // compare the fallback with itself and prove nothing for that parameter.
    ParameterMap map;
    for (const model::ParameterDefinition& d : effect.parameters()) {
        const model::ParameterType::Config& config = d.param_type.config;
        if (const auto* c = std::get_if<model::FloatConfig>(&config)) {
            map.emplace(d.id, f(c->default_value));
        } else if (const auto* c = std::get_if<model::IntegerConfig>(&config)) {
            map.emplace(d.id, i(c->default_value));
        } else if (const auto* c = std::get_if<model::BooleanConfig>(&config)) {
            map.emplace(d.id, b(c->default_value));
        } else if (const auto* c = std::get_if<model::ColorConfig>(&config)) {
            const auto& v = c->default_value;
            map.emplace(d.id, color(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                                    static_cast<float>(v[3])));
        } else if (const auto* c = std::get_if<model::EnumConfig>(&config)) {
            map.emplace(d.id, text(c->default_value));
        }
    }
    return map;
}

// Yields ten contexts: a 50-LED strip and an 8 by 8 plane for each of five times. The times
// include zero, fractions and a value above 100, so wrapping and start-up behaviour both get
// exercised.
std::vector<RenderContext> sample_contexts() {
    std::vector<RenderContext> contexts;
    std::vector<PlanePoint> grid;
    for (int y = 0; y < 8; ++y) {
        // Dividing by 7 rather than 8 puts the outermost LEDs exactly on 0 and 1, so the edges of
        // the unit square are covered.
        for (int x = 0; x < 8; ++x) grid.push_back({static_cast<float>(x) / 7.0f, static_cast<float>(y) / 7.0f});
    }
    for (const double t : {0.0, 0.37, 1.9, 12.25, 100.5}) {
        RenderContext strip = strip_context(50, t);
        // The last audio field is false at 0.0 and 0.37 and true from 1.9 on, so both states are
        // rendered. Only the strip contexts get these levels.
        strip.audio = AudioLevels{0.3f, 0.2f, 0.1f, 0.5f, {}, t > 1.0};
        contexts.push_back(strip);
        contexts.push_back(plane_context(grid, t));
    }
    return contexts;
}

class EveryBuiltin : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryBuiltin, MissingParametersFallBackToTheTableDefaults) {
    const std::unique_ptr<Effect> effect = effect_by_id(GetParam());
    const ParameterMap defaults = defaults_of(*effect);
    for (const RenderContext& context : sample_contexts()) {
        // Both buffers start out equal, so a pixel that neither render writes compares equal too;
        // the test pins the choice of values, not coverage.
        std::vector<LinRgba> fallback(context.led_count), spelled(context.led_count);
        effect->render(context, {}, fallback);
        effect->render(context, defaults, spelled);
        ASSERT_EQ(fallback, spelled) << "time " << context.time;
    }
}

TEST_P(EveryBuiltin, MadePixelsAreOpaqueWithoutWhite) {
    for (const RenderContext& context : sample_contexts()) {
        for (const LinRgba& p : render(GetParam(), context)) {
            ASSERT_EQ(p.a, 1.0f);
            ASSERT_EQ(p.w, 0.0f);
            ASSERT_EQ(p.ct, 0.5f);
        }
    }
}

TEST_P(EveryBuiltin, SameInputsGiveTheSamePixels) {
    for (const RenderContext& context : sample_contexts()) {
        // The comparison is exact, so a render that drew on a clock or an advancing random
        // generator would fail here.
        ASSERT_EQ(render(GetParam(), context), render(GetParam(), context));
    }
}

TEST_P(EveryBuiltin, ZeroLedsWritesNothing) {
    RenderContext context = strip_context(10, 0.5);
    // Ten positions and ten output slots remain while only the count is zero, so a render bounded
    // by either of the other two sizes would be caught.
    context.led_count = 0;
    // No made pixel can look like this, because those have alpha 1 and white 0. Any write
    // therefore shows up.
    const LinRgba sentinel{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    std::vector<LinRgba> out(10, sentinel);
    effect_by_id(GetParam())->render(context, {}, out);
    EXPECT_EQ(out, std::vector<LinRgba>(10, sentinel));
}

TEST_P(EveryBuiltin, NeverWritesPastTheOutputOrReadsPastThePositions) {
    const LinRgba sentinel{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    const std::unique_ptr<Effect> effect = effect_by_id(GetParam());

    // Output shorter than led_count: the span bounds the writes.
    RenderContext context = strip_context(20, 0.5);
    std::vector<LinRgba> out(30, sentinel);
    // The span covers 5 slots of a 30-slot vector while led_count is 20. A write past the span
    // still lands inside the vector, where the loop below can see it, instead of corrupting
    // unrelated memory.
    effect->render(context, {}, std::span<LinRgba>(out).first(5));
    for (std::size_t k = 5; k < out.size(); ++k) ASSERT_EQ(out[k], sentinel) << k;

    // Position lists shorter than led_count: LEDs without a position are left alone.
    context = strip_context(5, 0.5);
    context.led_count = 20;
    std::vector<LinRgba> longer(20, sentinel);
    effect->render(context, {}, longer);
    // These effects are exempt from the check on LEDs without a position, but they are still
    // rendered above. A new effect that ignores positions has to be added to this list.
    const bool positionless = GetParam() == "volltonfarbe" || GetParam() == "atmen" || GetParam() == "blitz" ||
                              GetParam() == "farbwechsel" || GetParam() == "licht_zur_musik";
    // The drops' clear covers every LED, positioned or not.
    const LinRgba beyond = GetParam() == "tropfen" ? kOff : sentinel;
    if (!positionless) {
        for (std::size_t k = 5; k < longer.size(); ++k) ASSERT_EQ(longer[k], beyond) << k;
    }
}

TEST_P(EveryBuiltin, ALedsPixelDependsOnlyOnItsOwnPosition) {
    // Renders work a block of LEDs at a time: 600 LEDs, cut into several blocks, must show what each
    // LED shows when it is rendered alone. The audio effect places its LEDs by index instead.
    if (GetParam() == "licht_zur_musik") return;
    const std::unique_ptr<Effect> effect = effect_by_id(GetParam());
    std::vector<PlanePoint> points;
    for (int k = 0; k < 600; ++k) {
        // Lays 600 points in rows of 23: k % 23 runs from 0 to 22, and k / 23 is an integer
        // division that reaches 26 at k = 599. Both coordinates thus span 0 to 1.
        points.push_back({static_cast<float>(k % 23) / 22.0f, static_cast<float>(k / 23) / 26.0f});
    }
    for (const bool plane : {false, true}) {
        for (const double t : {0.45, 7.3}) {
            const RenderContext all = plane ? plane_context(points, t) : strip_context(points.size(), t);
            std::vector<LinRgba> together(all.led_count);
            effect->render(all, {}, together);
            for (std::size_t k = 0; k < points.size(); ++k) {
                // The single LED takes over its run position from the full context, since a run
                // built for one LED alone would place it elsewhere. On the plane it also needs its
                // own 2D point.
                RenderContext one = run_context({all.run_positions()[k]}, t);
                if (plane) one.positions_2d = std::make_shared<std::vector<PlanePoint>>(1, points[k]);
                std::vector<LinRgba> alone(1);
                effect->render(one, {}, alone);
                ASSERT_EQ(together[k], alone[0]) << (plane ? "plane" : "strip") << " LED " << k << " at " << t;
            }
        }
    }
}

TEST_P(EveryBuiltin, AnIntegerSpeedActsAsItsFloat) {
    const std::unique_ptr<Effect> effect = effect_by_id(GetParam());
    bool has_speed = false;
    for (const model::ParameterDefinition& d : effect->parameters()) has_speed |= d.id == "geschwindigkeit";
    // Effects without this parameter pass trivially, as there is nothing to compare.
    if (!has_speed) return;
    for (const RenderContext& context : sample_contexts()) {
        EXPECT_EQ(render(GetParam(), context, params({{"geschwindigkeit", i(3)}})),
                  render(GetParam(), context, params({{"geschwindigkeit", f(3.0)}})));
    }
}

TEST_P(EveryBuiltin, RenderAllocatesNothing) {
    const std::unique_ptr<Effect> effect = effect_by_id(GetParam());
    const ParameterMap defaults = defaults_of(*effect);
    for (const RenderContext& context : sample_contexts()) {
        std::vector<LinRgba> out(context.led_count);
        // The buffer and the parameter map are built before the count is read, so only the two
        // renders can change it. One render misses every parameter and the other finds the
        // defaults, which covers both lookup paths.
        const std::size_t before = lumavant::testing::allocations_on_this_thread();
        effect->render(context, {}, out);
        effect->render(context, defaults, out);
        ASSERT_EQ(lumavant::testing::allocations_on_this_thread(), before) << "time " << context.time;
    }
}

// The effect id becomes part of the test name. GoogleTest wants such names unique and made of
// letters, digits and underscores, so an id with a hyphen or a space would break the suite.
INSTANTIATE_TEST_SUITE_P(Builtins, EveryBuiltin, ::testing::ValuesIn(all_ids()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace lumavant::effects
