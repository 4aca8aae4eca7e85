#pragma once
// Factories of the 22 built-in effects. Nothing outside the effects names an individual effect:
// callers look effects up in an EffectRegistry filled by register_builtin_effects.
#include <memory>

#include "effects/effect.h"

namespace lumavant::effects::builtin {

std::unique_ptr<Effect> make_solid_color();     // volltonfarbe
std::unique_ptr<Effect> make_rainbow();         // regenbogen
std::unique_ptr<Effect> make_color_gradient();  // farbverlauf
std::unique_ptr<Effect> make_color_fade();      // farbwechsel
std::unique_ptr<Effect> make_color_chase();     // farbjagd
std::unique_ptr<Effect> make_breathing();       // atmen
std::unique_ptr<Effect> make_wave();            // welle
std::unique_ptr<Effect> make_plasma();          // plasma
std::unique_ptr<Effect> make_fire();            // feuer
std::unique_ptr<Effect> make_sparks();          // funken
std::unique_ptr<Effect> make_drops();           // tropfen
std::unique_ptr<Effect> make_comet();           // komet
std::unique_ptr<Effect> make_scanner();         // scanner
std::unique_ptr<Effect> make_flash();           // blitz
std::unique_ptr<Effect> make_strobe();          // stroboskop
std::unique_ptr<Effect> make_police();          // polizei
std::unique_ptr<Effect> make_matrix_test();     // matrix_test
std::unique_ptr<Effect> make_plasma2d();        // plasma2d
std::unique_ptr<Effect> make_regenbogen2d();    // regenbogen2d
std::unique_ptr<Effect> make_welle2d();         // welle2d
std::unique_ptr<Effect> make_ringwellen2d();    // ringwellen2d
std::unique_ptr<Effect> make_light_to_music();  // licht_zur_musik

}  // namespace lumavant::effects::builtin
