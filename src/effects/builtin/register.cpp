#include <array>
#include <string>

#include "effects/builtin/builtin_effects.h"
#include "effects/registry.h"

namespace lumavant::effects {

void register_builtin_effects(EffectRegistry& registry) {
    using namespace builtin;
    static constexpr std::array<EffectFactory, 22> kFactories{
        make_solid_color,  make_rainbow,      make_breathing,   make_flash,        make_color_chase,
        make_fire,         make_color_gradient, make_sparks,    make_scanner,      make_plasma,
        make_wave,         make_comet,        make_police,      make_drops,        make_strobe,
        make_color_fade,   make_matrix_test,  make_plasma2d,    make_regenbogen2d, make_welle2d,
        make_light_to_music, make_ringwellen2d,
    };
    // Each factory goes in under the id its own effect reports, so the two can never disagree.
    for (const EffectFactory factory : kFactories) effect_registry_insert(registry, std::string(factory()->id()), factory);
}

}  // namespace lumavant::effects
