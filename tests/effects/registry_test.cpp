/*
 * Checks the registry, which maps effect ids to factories, and the catalogue, a separate ordered
 * list of ids, names and descriptions. Both cover the same 22 effects but carry their own texts:
 * farbverlauf calls itself "Gradient", while the catalogue says "Color Gradient". Two tables
 * therefore hold the expected texts, and the last test ties the ids of both sides together. A new
 * registry is empty, so tests that need the built-in effects call register_builtin_effects first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "effects/catalogue.h"
#include "effects/registry.h"
#include "render_helpers.h"

namespace lumavant::effects {
namespace {

// What a created effect reports about itself. Changing a catalogue text does not change these
// rows, nor the other way round.
struct Identity {
    const char* id;
    const char* name;
    const char* description;
};

// In catalogue order.
const Identity kIdentities[] = {
    {"volltonfarbe", "Solid Color", "Uniform color for all LEDs"},
    {"regenbogen", "Rainbow", "Colorful rainbow gradient that moves across the LEDs"},
    {"farbverlauf", "Gradient", "Linear color gradient between two colors"},
    {"farbwechsel", "Color Fade", "Smooth fade between colors – all LEDs the same"},
    {"farbjagd", "Color Chase", "Running color segments across the LED strip"},
    {"atmen", "Breathing", "Gentle brightness pulsing"},
    {"welle", "Wave", "Running sine wave across the LED strip"},
    {"plasma", "Plasma", "Psychedelic plasma pattern with overlaid waves"},
    {"feuer", "Fire", "Realistic fire effect with random flickering"},
    {"funken", "Sparks", "Random sparks that flash and fade"},
    {"tropfen", "Drops", "Falling raindrops that flash and fade"},
    {"komet", "Comet", "Flying comet with a fading tail"},
    {"scanner", "Scanner", "Glowing dot moves back and forth with a trailing track"},
    {"blitz", "Flash", "Strobe effect with adjustable frequency"},
    {"stroboskop", "Strobe", "Advanced strobe effect with various patterns"},
    {"polizei", "Police", "Alternating blinking halves like police lights"},
    {"matrix_test", "Matrix Test Pattern", "Diagnostic pattern for LED matrices (quadrants, circles, grid)"},
    {"plasma2d", "Plasma 2D", "Psychedelic 2D plasma with overlaid waves"},
    {"regenbogen2d", "Rainbow 2D", "2D rainbow with various directions"},
    {"welle2d", "Wave 2D", "Two-dimensional wave patterns with two colors"},
    {"ringwellen2d", "Ring Waves 2D", "Overlapping ring waves from moving source points for LED matrices"},
    {"licht_zur_musik", "Light to Music", "Audio-reactive effect: bass, mids and highs as color bands"},
};

// A size of 22 together with 22 different ids found leaves no room for an extra entry. Each
// factory is also run, so an effect registered under another effect's id is noticed.
TEST(EffectRegistry, HoldsTheTwentyTwoBuiltInsUnderTheirOwnIds) {
    EffectRegistry registry;
    register_builtin_effects(registry);
    ASSERT_EQ(registry.size(), 22u);
    for (const Identity& identity : kIdentities) {
        SCOPED_TRACE(identity.id);
        const EffectFactory factory = registry.find(identity.id);
        // A missing id gives a null factory, and calling that below would crash the test.
        ASSERT_NE(factory, nullptr);
        const std::unique_ptr<Effect> effect = factory();
        EXPECT_EQ(effect->id(), identity.id);
        EXPECT_EQ(effect->name(), identity.name);
        EXPECT_EQ(effect->description(), identity.description);
    }
}

// On the second call the ids are already present; 22 instead of 44 shows that they are replaced or
// kept, not added again.
TEST(EffectRegistry, RegisteringTwiceKeepsTwentyTwoEntries) {
    EffectRegistry registry;
    register_builtin_effects(registry);
    register_builtin_effects(registry);
    EXPECT_EQ(registry.size(), 22u);
}

// A capital letter, a trailing blank and the empty id each give a null factory, so callers must
// pass the id exactly as registered and check the result.
TEST(EffectRegistry, LookupIsExactAndCaseSensitive) {
    EffectRegistry registry;
    register_builtin_effects(registry);
    EXPECT_EQ(registry.find("Volltonfarbe"), nullptr);
    EXPECT_EQ(registry.find("volltonfarbe "), nullptr);
    EXPECT_EQ(registry.find(""), nullptr);
    EXPECT_EQ(EffectRegistry().find("volltonfarbe"), nullptr);
}

// The later insert wins: the size stays 1 and "x" now makes the comet. The key need not match the
// effect's own id, which is still "komet".
TEST(EffectRegistry, InsertReplacesAnExistingFactory) {
    EffectRegistry registry;
    effect_registry_insert(registry, "x", builtin::make_rainbow);
    effect_registry_insert(registry, "x", builtin::make_comet);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.find("x")()->id(), "komet");
}

TEST(BuiltinEffectCatalogue, EntriesInOrderWithTheirOwnTexts) {
    // The ringwellen2d text is split after \x9C because a hex escape runs on over the hex digits
    // that follow and would swallow the "be" of the next word.
    const std::vector<EffectInfo> expected = {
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
        {"ringwellen2d", "Ringwellen 2D", "\xC3\x9C" "berlagerte Ringwellen aus bewegten Quellpunkten f\xC3\xBC" "r LED-Matrizen"},
        {"licht_zur_musik", "Light to Music", "Audio-reaktiver Effekt: Bass, Mitten und Hoehen als Farbbereiche"},
    };
    const std::vector<EffectInfo> catalogue = builtin_effect_catalogue();
    // Equal sizes are required first, since the loop indexes the catalogue with positions from the
    // expected list.
    ASSERT_EQ(catalogue.size(), expected.size());
    // Rows are compared by position, so the order of the catalogue counts as well as its texts.
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(expected[k].id);
        EXPECT_EQ(catalogue[k], expected[k]);
    }
    // Entry 20 is ringwellen2d, and size() counts bytes: the text has 65 characters, two of which
    // are umlauts that take two bytes each in UTF-8, giving 67.
    EXPECT_EQ(catalogue[20].beschreibung.size(), 67u);
}

TEST(BuiltinEffectCatalogue, JsonFormKeepsTheMemberOrder) {
    // Comparing the text and not parsed JSON makes the order id, name, beschreibung and the
    // missing blanks part of the check.
    EXPECT_EQ(json::to_compact(builtin_effect_catalogue().front()),
              R"({"id":"volltonfarbe","name":"Solid Color","beschreibung":"Uniform color for all LEDs"})");
    const std::string list = json::to_compact(builtin_effect_catalogue());
    EXPECT_EQ(list.front(), '[');
    // The last entry is searched for by its beginning only; finding it shows that the list form
    // uses the same member order.
    EXPECT_NE(list.find(R"({"id":"licht_zur_musik","name":"Light to Music","beschreibung":"Audio-reaktiver)"),
              std::string::npos);
}

TEST(BuiltinEffectCatalogue, NamesTheSameIdsAsTheRegistry) {
    EffectRegistry registry;
    register_builtin_effects(registry);
    // A set drops repeated ids, so reaching 22 means that the catalogue names 22 different ones.
    // As each is also found in the registry, which holds 22 entries, both sides have the same ids.
    std::set<std::string> ids;
    for (const EffectInfo& info : builtin_effect_catalogue()) {
        EXPECT_NE(registry.find(info.id), nullptr) << info.id;
        ids.insert(info.id);
    }
    EXPECT_EQ(ids.size(), 22u);
}

}  // namespace
}  // namespace lumavant::effects
