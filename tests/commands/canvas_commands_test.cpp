/*
 * Drives the canvas and LED layout commands by name and checks the JSON replies, the error texts
 * and the model kept in the shared state. Each test builds its own Studio, so nothing carries over
 * between tests, but within a test the steps build on each other and their order matters. State is
 * read either through a get command or directly under the state lock.
 */
#include <gtest/gtest.h>

#include "device_test_support.h"

namespace lumavant::commands {
namespace {

using testing::Studio;

// Returns the canvas by value, so the lock is held only for the copy and callers compare or send
// further commands without it. An empty optional means no canvas is configured.
std::optional<model::CanvasConfig> canvas_of(Studio& studio) {
    auto locked = studio.state->lock();
    return locked->led_layout.canvas;
}

// Leaves out rotation on purpose of the callers: a test that wants one sets it on the returned
// object, and the rest exercise the default of 0.
json::Value place(std::string id, std::int32_t x, std::int32_t y) {
    return json::Value::object({{"fixtureId", id}, {"x", x}, {"y", y}});
}

TEST(CanvasCommands, SetCanvasConfigCreatesWithDefaultsAndKeepsWhatIsNotGiven) {
    Studio studio;
    EXPECT_TRUE(studio.ok("get_canvas_config").is_null());
    studio.ok("set_canvas_config", json::Value::object({{"hoehe", 40}}));
    // Only hoehe was given, so breite comes out as 100, polsterung as 0 and the placements empty.
    EXPECT_EQ(canvas_of(studio), (model::CanvasConfig{100, 40, 0, {}}));
    // An explicit null is accepted for polsterung and leaves it at 0, while hoehe keeps the 40
    // from the previous call.
    studio.ok("set_canvas_config", json::Value::object({{"breite", 64}, {"polsterung", nullptr}}));
    EXPECT_EQ(canvas_of(studio), (model::CanvasConfig{64, 40, 0, {}}));
    studio.ok("set_canvas_config", json::Value::object({{"polsterung", 3}}));
    EXPECT_EQ(studio.ok("get_canvas_config"),
              json::Value::object({{"breite", 64}, {"hoehe", 40}, {"polsterung", 3}, {"platzierungen", json::Value::object()}}));
    // rfind with start position 0 matches only at the beginning, so this is a prefix test and the
    // detail after the colon may change freely.
    EXPECT_EQ(studio.error("set_canvas_config", json::Value::object({{"breite", -1}}))
                  .rfind("invalid args `breite` for command `set_canvas_config`: ", 0),
              0u);
    EXPECT_EQ(studio.updates(), 0u);  // the canvas commands emit nothing
}

TEST(CanvasCommands, PlacementsNeedACanvas) {
    Studio studio;
    EXPECT_EQ(studio.error("set_canvas_fixture_position", place("f", 1, 2)), "Kein Canvas konfiguriert");
    // Without arguments the command still creates a canvas, which is all that placing needs.
    studio.ok("set_canvas_config");
    studio.ok("set_canvas_fixture_position", place("f", -5, -7));
    json::Value turned = place("g", 3, 4);
    turned.set("rotation", 450);
    studio.ok("set_canvas_fixture_position", turned);
    studio.ok("set_canvas_fixture_position", place("g", 9, 9));  // replaces, rotation back to 0
    json::Value canvas = studio.ok("get_canvas_config");
    EXPECT_EQ(canvas["platzierungen"],
              json::Value::object({{"f", json::Value::object({{"x", -5}, {"y", -7}, {"rotation", 0}})},
                                   {"g", json::Value::object({{"x", 9}, {"y", 9}, {"rotation", 0}})}}));

    studio.ok("remove_canvas_fixture", json::Value::object({{"fixtureId", "f"}}));
    // Removing an unknown id succeeds and changes nothing, so only "g" is left to count.
    studio.ok("remove_canvas_fixture", json::Value::object({{"fixtureId", "never-placed"}}));
    EXPECT_EQ(canvas_of(studio)->platzierungen.size(), 1u);

    studio.ok("clear_canvas");
    EXPECT_TRUE(studio.ok("get_canvas_config").is_null());
    EXPECT_EQ(studio.error("set_canvas_fixture_position", place("f", 1, 2)), "Kein Canvas konfiguriert");
    // Unlike placing, removing succeeds even when there is no canvas.
    studio.ok("remove_canvas_fixture", json::Value::object({{"fixtureId", "f"}}));
}

TEST(CanvasCommands, ClearCanvasKeepsPositionsAndThePreviewFlag) {
    Studio studio;
    // Fills every part of the layout, so that the checks below can tell clearing the canvas from
    // resetting the whole layout.
    studio.ok("set_led_layout",
              json::Value::object({{"layoutJson", R"({"fixture_positionen":{"a":{"x":0.5,"y":1}},"vorschau_sichtbar":false,
                                                     "canvas":{"breite":10,"hoehe":5,"polsterung":1,"platzierungen":{}}})"}}));
    studio.ok("clear_canvas");
    auto locked = studio.state->lock();
    EXPECT_FALSE(locked->led_layout.canvas);
    EXPECT_FALSE(locked->led_layout.vorschau_sichtbar);
    EXPECT_EQ(locked->led_layout.fixture_positionen.size(), 1u);
}

TEST(CanvasCommands, SetLedLayoutReplacesTheWholeLayout) {
    Studio studio;
    studio.ok("set_canvas_config", json::Value::object({{"breite", 12}}));
    // An empty object drops the canvas made above, because keys absent from the JSON take their
    // defaults instead of keeping old values.
    studio.ok("set_led_layout", json::Value::object({{"layoutJson", "{}"}}));
    {
        // The block releases the lock before the next command needs the state.
        auto locked = studio.state->lock();
        EXPECT_EQ(locked->led_layout, model::LedLayout{});
    }
    // Older key names are read.
    studio.ok("set_led_layout", json::Value::object({{"layoutJson", R"({"preview_visible":false,"fixture_positions":{}})"}}));
    {
        auto locked = studio.state->lock();
        EXPECT_FALSE(locked->led_layout.vorschau_sichtbar);
    }
    // Covers valid JSON that is not an object, a negative width, trailing text after a complete
    // object, and empty input.
    for (const char* bad : {"null", "42", "{\"canvas\":{\"breite\":-1}}", "{} x", ""}) {
        std::string error = studio.error("set_led_layout", json::Value::object({{"layoutJson", bad}}));
        EXPECT_EQ(error.rfind("Layout-Deserialisierung fehlgeschlagen: ", 0), 0u) << bad << ": " << error;
    }
    auto locked = studio.state->lock();
    // Still false from the last accepted layout, so the rejected ones did not overwrite it.
    EXPECT_FALSE(locked->led_layout.vorschau_sichtbar);
}

}  // namespace
}  // namespace lumavant::commands
