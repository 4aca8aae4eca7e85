/*
 * Pins the parameter list of the built-in effects as readable text, so a changed name, default,
 * range or order shows up as a differing line. The expected rows are grouped by effect id; the
 * actual ones come from creating each effect through the registry and turning its parameter
 * definitions into the same text form. Two further tests cover what a row cannot hold: the options
 * of the strobe pattern, and that a caller may alter a list it was given without affecting the
 * next one.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "effects/render_helpers.h"

namespace lumavant::effects {
namespace {

// One row per parameter, in table order: id|name|type|default|min|max|step|unit|group|automatable|description,
// "-" for an absent field.
struct Row {
    // The id under which the effect is registered; rows with the same id form one list.
    const char* effect;
    // Compared character for character with the result of format_row, including dashes and degree
    // signs in the descriptions, so the encoding of this source matters.
    const char* row;
};

// Rows of one effect must stand in the order in which parameters() returns them. The order of the
// effects among themselves does not matter, because the test groups the rows by id. A new, renamed
// or moved parameter needs the same change here.
const Row kRows[] = {
    {"volltonfarbe", "farbe|Color|Color|(1.0, 0.0, 0.0, 1.0)|-|-|-|-|-|yes|The color applied to all LEDs"},
    {"regenbogen", "geschwindigkeit|Speed|Float|1.0|0.1|10.0|0.1|-|Animation|yes|How fast the rainbow moves"},
    {"regenbogen", "segmente|Segments|Float|1.0|0.5|5.0|0.5|-|Pattern|yes|Number of rainbow cycles across the entire LED run"},
    {"regenbogen", "spiegel|Mirror|Boolean|false|-|-|-|-|Pattern|no|Mirrors the pattern symmetrically around the center"},
    {"farbverlauf", "farbe_a|Color A|Color|(1.0, 0.0, 0.0, 1.0)|-|-|-|-|Colors|yes|Start color of the gradient"},
    {"farbverlauf", "farbe_b|Color B|Color|(0.0, 0.0, 1.0, 1.0)|-|-|-|-|Colors|yes|End color of the gradient"},
    {"farbverlauf", "geschwindigkeit|Speed|Float|0.0|0.0|5.0|0.1|-|Animation|yes|Animation speed (0 = static)"},
    {"farbverlauf", "spiegel|Mirror|Boolean|false|-|-|-|-|Pattern|no|Mirrors the gradient symmetrically"},
    {"farbwechsel", "farbe_a|Color 1|Color|(1.0, 0.0, 0.0, 1.0)|-|-|-|-|Colors|yes|First color"},
    {"farbwechsel", "farbe_b|Color 2|Color|(0.0, 1.0, 0.0, 1.0)|-|-|-|-|Colors|yes|Second color"},
    {"farbwechsel", "farbe_c|Color 3|Color|(0.0, 0.0, 1.0, 1.0)|-|-|-|-|Colors|yes|Third color"},
    {"farbwechsel", "geschwindigkeit|Speed|Float|0.5|0.05|3.0|0.05|-|Animation|yes|How fast colors change"},
    {"farbjagd", "farbe_a|Color A|Color|(1.0, 0.0, 0.0, 1.0)|-|-|-|-|Colors|yes|First color of the alternating pattern"},
    {"farbjagd", "farbe_b|Color B|Color|(0.0, 0.0, 1.0, 1.0)|-|-|-|-|Colors|yes|Second color of the alternating pattern"},
    {"farbjagd", "geschwindigkeit|Speed|Float|1.0|0.1|10.0|0.1|-|Animation|yes|How fast the color segments move across the strip"},
    {"farbjagd", "segmente|Segments|Integer|3|1|20|1|-|Pattern|yes|Number of visible color transitions across the whole strip"},
    {"atmen", "farbe|Color|Color|(0.0, 0.5, 1.0, 1.0)|-|-|-|-|Color|yes|Base color of the breathing effect"},
    {"atmen", "geschwindigkeit|Speed|Float|1.0|0.1|5.0|0.1|-|Animation|yes|Breathing rate – how fast the pulsing is"},
    {"atmen", "min_helligkeit|Minimum Brightness|Float|0.05|0.0|0.5|0.01|-|Brightness|yes|Lowest brightness – prevents complete switch-off"},
    {"welle", "farbe|Color|Color|(0.0, 0.5, 1.0, 1.0)|-|-|-|-|Colors|yes|Color of the wave"},
    {"welle", "geschwindigkeit|Speed|Float|1.0|0.1|10.0|0.1|-|Animation|yes|How fast the wave moves"},
    {"welle", "frequenz|Frequency|Float|2.0|0.5|10.0|0.5|-|Pattern|yes|Number of wave crests across the strip"},
    {"welle", "min_helligkeit|Min Brightness|Float|0.0|0.0|0.5|0.05|-|Colors|yes|Minimum brightness in the wave trough"},
    {"plasma", "geschwindigkeit|Speed|Float|1.0|0.1|5.0|0.1|-|Animation|yes|Animation speed"},
    {"plasma", "skala|Scale|Float|1.0|0.2|5.0|0.1|-|Pattern|yes|Size of the plasma pattern"},
    {"plasma", "saettigung|Saturation|Float|1.0|0.0|1.0|0.05|-|Colors|yes|Color saturation of the plasma"},
    {"plasma", "helligkeit|Brightness|Float|1.0|0.1|1.0|0.05|-|Colors|yes|Overall brightness"},
    {"komet", "farbe|Color|Color|(0.0, 0.8, 1.0, 1.0)|-|-|-|-|Colors|yes|Color of the comet"},
    {"komet", "geschwindigkeit|Speed|Float|1.5|0.2|8.0|0.1|-|Animation|yes|Flight speed of the comet"},
    {"komet", "schweif|Tail|Float|0.4|0.05|0.9|0.05|-|Pattern|yes|Length of the tail"},
    {"komet", "umkehren|Reverse Direction|Boolean|false|-|-|-|-|Animation|no|Comet flies in the opposite direction"},
    {"scanner", "farbe|Color|Color|(1.0, 0.0, 0.0, 1.0)|-|-|-|-|Colors|yes|Color of the glowing dot"},
    {"scanner", "geschwindigkeit|Speed|Float|1.0|0.1|5.0|0.1|-|Animation|yes|How fast the dot moves"},
    {"scanner", "breite|Width|Float|0.15|0.02|0.5|0.01|-|Pattern|yes|Width of the glowing dot"},
    {"scanner", "track|Trail|Float|0.3|0.0|0.8|0.05|-|Pattern|yes|Length of the trailing glow"},
    {"feuer", "intensitaet|Intensity|Float|0.7|0.1|1.0|0.05|-|Fire|yes|Overall brightness of the fire – higher values mean a brighter fire"},
    {"feuer", "geschwindigkeit|Speed|Float|1.0|0.1|5.0|0.1|-|Animation|yes|How fast the fire flickers"},
    {"funken", "farbe|Color|Color|(1.0, 1.0, 1.0, 1.0)|-|-|-|-|Colors|yes|Color of the sparks"},
    {"funken", "dichte|Density|Float|0.3|0.05|1.0|0.05|-|Pattern|yes|How many sparks are visible at once"},
    {"funken", "geschwindigkeit|Speed|Float|3.0|0.5|20.0|0.5|-|Animation|yes|How fast the sparks change"},
    {"funken", "hintergrund|Background|Color|(0.0, 0.0, 0.0, 1.0)|-|-|-|-|Colors|yes|Background color between the sparks"},
    {"tropfen", "farbe|Color|Color|(0.2, 0.5, 1.0, 1.0)|-|-|-|-|Colors|yes|Color of the drops"},
    {"tropfen", "rate|Rate|Float|3.0|0.5|15.0|0.5|Hz|Animation|yes|How many drops fall per second"},
    {"tropfen", "verblassen|Fade|Float|2.0|0.5|8.0|0.5|-|Animation|yes|How fast the drops fade"},
    {"tropfen", "groesse|Size|Float|0.05|0.01|0.2|0.01|-|Pattern|yes|Radius of each drop"},
    {"blitz", "farbe|Color|Color|(1.0, 1.0, 1.0, 1.0)|-|-|-|-|Color|yes|Color of the flash"},
    {"blitz", "frequenz|Frequency|Float|5.0|1.0|25.0|0.5|Hz|Timing|yes|Flash frequency in Hertz (flashes per second)"},
    {"blitz", "tastverhaeltnis|Duty Cycle|Float|0.5|0.1|0.9|0.05|-|Timing|yes|Fraction of on-time per period (0.1 = short flash, 0.9 = almost constant)"},
    {"stroboskop", "farbe|Color|Color|(1.0, 1.0, 1.0, 1.0)|-|-|-|-|Colors|yes|Flash color"},
    {"stroboskop", "frequenz|Frequency|Float|5.0|0.5|25.0|0.5|Hz|Animation|yes|Flash frequency in Hz"},
    {"stroboskop", "muster|Pattern|Enum|voll|-|-|-|-|Pattern|no|Type of flash pattern"},
    {"stroboskop", "tastverhaeltnis|Duty Cycle|Float|0.3|0.05|0.9|0.05|-|Animation|yes|On-time relative to the total period"},
    {"polizei", "farbe_a|Color Left|Color|(0.0, 0.0, 1.0, 1.0)|-|-|-|-|Colors|yes|Color of the left half"},
    {"polizei", "farbe_b|Color Right|Color|(1.0, 0.0, 0.0, 1.0)|-|-|-|-|Colors|yes|Color of the right half"},
    {"polizei", "geschwindigkeit|Speed|Float|3.0|0.5|10.0|0.5|-|Animation|yes|Blink frequency"},
    {"matrix_test", "geschwindigkeit|Speed|Float|1.0|0.0|5.0|0.1|-|Animation|yes|Animation speed"},
    {"matrix_test", "modus|Mode|Float|0.0|0.0|3.0|1.0|-|Pattern|no|0=Quadrants, 1=Diagonal, 2=Circles, 3=Grid"},
    {"plasma2d", "geschwindigkeit|Speed|Float|1.0|0.1|5.0|0.1|-|Animation|yes|Animation speed"},
    {"plasma2d", "skala|Scale|Float|2.0|0.5|8.0|0.1|-|Pattern|yes|Size of the pattern"},
    {"plasma2d", "komplexitaet|Complexity|Float|1.0|0.0|1.0|0.05|-|Pattern|yes|Number of overlaid waves"},
    {"plasma2d", "saettigung|Saturation|Float|1.0|0.0|1.0|0.05|-|Colors|yes|Color saturation"},
    {"plasma2d", "helligkeit|Brightness|Float|1.0|0.1|1.0|0.05|-|Colors|yes|Overall brightness"},
    {"regenbogen2d", "geschwindigkeit|Speed|Float|1.0|0.0|5.0|0.1|-|Animation|yes|Animation speed"},
    {"regenbogen2d", "modus|Mode|Float|0.0|0.0|3.0|1.0|-|Pattern|no|0=Diagonal, 1=Radial, 2=Spiral, 3=Diamond"},
    {"regenbogen2d", "segmente|Segments|Float|1.0|0.5|5.0|0.5|-|Pattern|yes|Number of rainbow repetitions"},
    {"welle2d", "geschwindigkeit|Speed|Float|1.0|0.0|5.0|0.1|-|Animation|yes|Wave speed"},
    {"welle2d", "modus|Mode|Float|0.0|0.0|3.0|1.0|-|Pattern|no|0=Ripple, 1=Cross, 2=Diagonal, 3=Twirl"},
    {"welle2d", "frequenz|Frequency|Float|3.0|1.0|12.0|0.5|-|Pattern|yes|Wave density"},
    {"welle2d", "farbe1|Color 1|Color|(0.0, 0.5, 1.0, 1.0)|-|-|-|-|Colors|no|First color"},
    {"welle2d", "farbe2|Color 2|Color|(1.0, 0.0, 0.5, 1.0)|-|-|-|-|Colors|no|Second color"},
    {"ringwellen2d", "geschwindigkeit|Speed|Float|1.0|0.1|5.0|0.1|-|Animation|yes|Animation speed"},
    {"ringwellen2d", "quellen|Ring Sources|Integer|3|1|6|1|-|Pattern|no|Number of active wave points (1–6)"},
    {"ringwellen2d", "schaerfe|Sharpness|Float|5.0|1.0|10.0|0.5|-|Pattern|yes|Ring width / wavelength"},
    {"ringwellen2d", "farbversatz|Color Offset|Float|180.0|0.0|360.0|1.0|°|Colors|yes|Base hue (0–360°)"},
    {"licht_zur_musik", "geschwindigkeit|Speed|Float|1.0|0.1|5.0|0.1|-|Animation|yes|Base speed of the animations"},
    {"licht_zur_musik", "empfindlichkeit|Sensitivity|Float|5.0|0.5|100.0|0.5|-|Audio|yes|Sensitivity of the audio reaction"},
    {"licht_zur_musik", "bass_farbe|Bass Color|Color|(1.0, 0.0, 0.2, 1.0)|-|-|-|-|Color|yes|Color for low frequencies"},
    {"licht_zur_musik", "mitten_farbe|Mids Color|Color|(0.0, 1.0, 0.4, 1.0)|-|-|-|-|Color|yes|Color for mid frequencies"},
    {"licht_zur_musik", "hoehen_farbe|Highs Color|Color|(0.0, 0.3, 1.0, 1.0)|-|-|-|-|Color|yes|Color for high frequencies"},
};

// Writes a number in its shortest form that reads back as the same double, and makes sure it looks
// like a float. A default held in single precision would not pass: 0.05f widened to double prints
// as 0.05000000074505806, not 0.05.
std::string number(double v) {
    std::string text = fmt::format("{}", v);
    // fmt prints 1.0 as "1", which then becomes "1.0". Text with a point stays as it is, and so
    // does an exponent such as "1e-07"; the n covers "inf" and "nan", which must not get a suffix
    // either.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// An absent value becomes "-", while a present but empty string stays empty, so the two remain
// distinguishable in a row.
std::string text_or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }

// Builds the text for one parameter in the form used by the table. The range, step and unit start
// as "-", and only the branch for the matching kind of parameter fills them in, so colours,
// booleans and enums keep the dashes.
std::string format_row(const model::ParameterDefinition& d) {
    std::string type, def, min = "-", max = "-", step = "-", unit = "-";
    // Refers into d instead of copying; the pointers taken from it below are used only while d is
    // alive.
    const model::ParameterType::Config& config = d.param_type.config;
    // get_if returns null when the variant holds another kind, so the chain enters exactly one
    // branch.
    if (const auto* c = std::get_if<model::FloatConfig>(&config)) {
        type = "Float", def = number(c->default_value), min = number(c->min), max = number(c->max);
        step = number(c->step), unit = text_or_dash(c->unit);
    } else if (const auto* c = std::get_if<model::IntegerConfig>(&config)) {
        // Integers are printed without ".0", so a parameter that changes from Integer to Float
        // differs in its numbers as well as in its type: "3" against "3.0".
        type = "Integer", def = std::to_string(c->default_value), min = std::to_string(c->min);
        max = std::to_string(c->max), step = std::to_string(c->step), unit = text_or_dash(c->unit);
    } else if (const auto* c = std::get_if<model::ColorConfig>(&config)) {
        type = "Color";
        // The four components go through number as well, which gives "(1.0, 0.0, 0.0, 1.0)" and
        // not "(1, 0, 0, 1)".
        def = fmt::format("({}, {}, {}, {})", number(c->default_value[0]), number(c->default_value[1]),
                          number(c->default_value[2]), number(c->default_value[3]));
    } else if (const auto* c = std::get_if<model::BooleanConfig>(&config)) {
        type = "Boolean", def = c->default_value ? "true" : "false";
    } else if (const auto* c = std::get_if<model::EnumConfig>(&config)) {
        // Only the default is part of the row; the selectable options are checked in
        // StrobePatternOptionsInOrder.
        type = "Enum", def = c->default_value;
    } else {
        // A kind without a branch of its own gets a type that no row contains, so the comparison
        // fails visibly instead of passing with a blank.
        type = "?";
    }
    // The field order must match the table. For example, the speed of regenbogen gives
    // "geschwindigkeit|Speed|Float|1.0|0.1|10.0|0.1|-|Animation|yes|" followed by its description.
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", d.id, d.name, type, def, min, max, step, unit,
                       text_or_dash(d.group), d.automatable ? "yes" : "no", text_or_dash(d.description));
}

TEST(BuiltinParameterTables, EveryEffectListsItsRowsInOrder) {
    std::map<std::string, std::vector<std::string>> expected;
    // The first row of an effect creates its list, and later rows are appended, which keeps the
    // table order within the effect.
    for (const Row& row : kRows) expected[row.effect].push_back(row.row);
    // Catches a mistyped id, which would open an extra group, and an effect whose rows were all
    // removed. The number has to be raised along with the table when an effect is added.
    ASSERT_EQ(expected.size(), 22u);

    EffectRegistry registry;
    register_builtin_effects(registry);
    // The loop follows the table and not the registry, so a newly registered effect is compared
    // only once it has rows here.
    for (const auto& [id, rows] : expected) {
        SCOPED_TRACE(id);
        const EffectFactory factory = registry.find(id);
        // Stops the test at an unknown id, before the missing factory would be called.
        ASSERT_NE(factory, nullptr);
        std::vector<std::string> actual;
        // Up to C++20 the effect created here is destroyed before the first pass of the loop, so
        // the loop relies on parameters() returning a list of its own and not a reference into the
        // effect.
        for (const model::ParameterDefinition& d : factory()->parameters()) actual.push_back(format_row(d));
        // Comparing whole lists also catches a missing, additional or swapped parameter, not just
        // a changed one.
        EXPECT_EQ(actual, rows);
    }
}

TEST(BuiltinParameterTables, StrobePatternOptionsInOrder) {
    // Kept in a local variable because config below refers into it, while the effect itself is
    // gone after this statement.
    const model::ParameterDefinitions list = testing::effect_by_id("stroboskop")->parameters();
    // Index 2 is muster, the third stroboskop row in the table. If the list were shorter or the
    // parameter no longer an enum, at or std::get would throw and the test would fail.
    const auto& config = std::get<model::EnumConfig>(list.at(2).param_type.config);
    // Each pair is the value stored in the parameter and the label shown for it. The values are
    // the strings the strobe effect compares with, so renaming one here and in the definition
    // alone would leave it falling back to the full flash.
    const std::vector<model::EnumOption> expected = {
        {"voll", "Full"}, {"alternierend", "Alternating"}, {"zufall", "Random"}, {"welle", "Wave"}};
    EXPECT_EQ(config.options, expected);
}

TEST(BuiltinParameterTables, EachCallBuildsANewEqualList) {
    const std::unique_ptr<Effect> effect = testing::effect_by_id("welle2d");
    model::ParameterDefinitions first = effect->parameters();
    // Changes only the caller's list; the same effect object is then asked again and must still
    // give the first name from the table.
    first[0].name = "changed";
    EXPECT_EQ(effect->parameters()[0].name, "Speed");
}

}  // namespace
}  // namespace lumavant::effects
