/*
 * Supplies the effect list as fixed text and maps its entries to JSON. The list and the effects
 * themselves are not linked here: an entry is plain strings, so adding or renaming an effect means
 * editing the list by hand. The JSON mapping names the same three fields as the struct and has to
 * change together with it.
 */
#include "effects/catalogue.h"

namespace lumavant::effects {

// The vector belongs to the caller, who may reorder or change it without affecting later calls.
std::vector<EffectInfo> builtin_effect_catalogue() {
    // Each row fills id, name and beschreibung by position. All three are strings, so swapped
    // texts would still compile.
    return {
        {"volltonfarbe", "Solid Color", "Uniform color for all LEDs"},
        {"regenbogen", "Rainbow", "Animated rainbow gradient"},
        {"farbverlauf", "Color Gradient", "Linear gradient between two colors"},
        {"farbwechsel", "Color Change", "Smooth color transition"},
        {"farbjagd", "Color Chase", "Running color segments"},
        {"atmen", "Breathing", "Soft pulsing brightness"},
        {"welle", "Wave", "Running sine wave"},
        {"plasma", "Plasma", "Psychedelic plasma pattern"},
        {"feuer", "Fire", "Realistic fire effect with flickering"},
        {"funken", "Sparks", "Random sparks that flash"},
        {"tropfen", "Drops", "Falling raindrops"},
        {"komet", "Comet", "Flying comet with tail"},
        {"scanner", "Scanner", "Bright point moves back and forth"},
        {"blitz", "Flash", "Strobe effect"},
        {"stroboskop", "Strobe", "Extended strobe with patterns"},
        {"polizei", "Police", "Police light with double flash"},
        {"matrix_test", "Matrix Testmuster", "Diagnosemuster fuer LED-Matrizen"},
        {"plasma2d", "Plasma 2D", "Psychedelisches 2D-Plasma"},
        {"regenbogen2d", "Rainbow 2D", "2D-Regenbogen mit verschiedenen Modi"},
        {"welle2d", "Welle 2D", "Zweidimensionale Wellenmuster"},
        {"ringwellen2d", "Ringwellen 2D", "Überlagerte Ringwellen aus bewegten Quellpunkten für LED-Matrizen"},
        {"licht_zur_musik", "Light to Music", "Audio-reaktiver Effekt: Bass, Mitten und Hoehen als Farbbereiche"},
    };
}

}  // namespace lumavant::effects

LUMAVANT_JSON_RECORD(lumavant::effects::EffectInfo) {
    using lumavant::effects::EffectInfo;
    // Built on the first call and shared by later ones. The order of the arguments sets the order
    // of the keys.
    static const json::RecordTable<EffectInfo> table("EffectInfo", json::required("id", &EffectInfo::id),
                                                     json::required("name", &EffectInfo::name),
                                                     json::required("beschreibung", &EffectInfo::beschreibung));
    return table;
}
