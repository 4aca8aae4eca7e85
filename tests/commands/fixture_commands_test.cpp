/*
 * Checks the commands that add, update and remove a fixture, with brief looks at the reverse and
 * channel-align switches. The tests build on a Studio, send JSON arguments by command name and
 * compare either the reply or the German error text, then read the stored devices back. Two small
 * builders supply a complete argument set that a test varies in one or two keys. The update
 * counter is checked as well: a successful change adds one and a refused command adds none, so the
 * expected totals include the setup calls.
 */
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "engine/routing.h"

namespace lumavant::commands {
namespace {

using testing::Studio;

// Sends only the required keys, so the optional ones fall back to their defaults on an add and
// stay untouched on an update. The numbers 2, 7, 10 and 33 differ from each other, so a value
// stored in the wrong field shows up.
json::Value fixture_args(const std::string& device_id, std::string led_type = "RGB", std::uint64_t led_count = 10) {
    return json::Value::object({{"deviceId", device_id},
                                {"universe", 2},
                                {"name", "Bar"},
                                {"ledType", led_type},
                                {"startAddress", 7},
                                {"ledCount", led_count},
                                {"pixelOffset", 33}});
}

// An update carries the whole required set again plus the fixture id, so a successful one also
// writes the name "Bar", universe 2, start address 7 and pixel offset 33.
json::Value update_args(const std::string& device_id, const std::string& fixture_id, std::string led_type = "RGB",
                        std::uint64_t led_count = 10) {
    json::Value args = fixture_args(device_id, std::move(led_type), led_count);
    args.set("fixtureId", fixture_id);
    return args;
}

// Takes the arguments by value, so the caller's object keeps its own entry and can be used again.
json::Value with(json::Value args, std::string_view key, json::Value value) {
    args.set(key, std::move(value));
    return args;
}

TEST(FixtureCommands, AddFixtureStoresTheArgumentsAndTheDefaults) {
    Studio studio;
    std::string device = studio.add_device();
    json::Value fixture = studio.ok("add_fixture", fixture_args(device));
    EXPECT_EQ(fixture["id"].as_string().size(), 36u);
    EXPECT_EQ(fixture["name"], json::Value("Bar"));
    EXPECT_EQ(fixture["led_type"], json::Value("RGB"));
    EXPECT_EQ(fixture["universe"], json::Value(2));
    EXPECT_EQ(fixture["start_address"], json::Value(7));
    EXPECT_EQ(fixture["led_count"], json::Value(10));
    EXPECT_EQ(fixture["pixel_offset"], json::Value(33));
    // An empty order stands for the natural order of the LED type.
    EXPECT_EQ(fixture["color_order"], json::Value(json::Array{}));
    EXPECT_EQ(fixture["color_temperature_kelvin"], json::Value(4000));
    EXPECT_EQ(fixture["matrix_breite"], json::Value(0));
    EXPECT_EQ(fixture["matrix_serpentin"], json::Value(true));
    EXPECT_EQ(fixture["matrix_vertikal"], json::Value(false));
    EXPECT_EQ(fixture["matrix_start"], json::Value("ObenLinks"));
    EXPECT_EQ(fixture["channel_align"], json::Value(false));
    EXPECT_EQ(fixture["reverse"], json::Value(false));

    // The same arguments a second time are accepted: neither the name nor the address range has to
    // be unique, and only the id tells the two apart.
    json::Value twin = studio.ok("add_fixture", fixture_args(device));
    EXPECT_NE(twin["id"], fixture["id"]);
    auto stored = studio.devices()[0].fixtures;
    // ASSERT stops the test here on a wrong size, so the indexing below can't run past the end.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, fixture["id"].as_string());
    // One update for the device and one for each of the two fixtures.
    EXPECT_EQ(studio.updates(), 3u);
}

TEST(FixtureCommands, LedTypeAndColourOrderAreCheckedBeforeTheDevice) {
    struct Case {
        const char* led_type;
        // Three states matter: no value leaves the key out, a JSON null sends it as null, and an
        // array sends an order.
        std::optional<json::Value> color_order;
        std::optional<std::string> error;  // none: added
    };
    // The type name is case-sensitive, and a non-empty order needs one entry per channel: 4 for
    // RGBW, 5 for RGBCCT, 2 for CCT.
    const std::vector<Case> cases = {
        {"rgb", std::nullopt, "Unbekannter LED-Typ: 'rgb'. Erlaubt: RGB, RGBW, RGBCCT, CCT"},
        {"RGBWW", std::nullopt, "Unbekannter LED-Typ: 'RGBWW'. Erlaubt: RGB, RGBW, RGBCCT, CCT"},
        {"RGBW", json::Value::array({0, 1, 2}), "color_order hat 3 Eintraege, aber RGBW braucht 4"},
        {"CCT", json::Value::array({1, 0, 2}), "color_order hat 3 Eintraege, aber CCT braucht 2"},
        {"RGBW", json::Value::array({}), std::nullopt},
        {"RGBW", json::Value(), std::nullopt},
        {"RGBCCT", json::Value::array({4, 3, 2, 1, 0}), std::nullopt},
        {"RGB", json::Value::array({9, 9, 9}), std::nullopt},  // only the length is checked
    };
    for (const Case& c : cases) {
        // A fresh Studio per case keeps devices()[0] and the update count independent of the cases
        // before.
        Studio studio;
        std::string device = studio.add_device();
        json::Value args = fixture_args(device, c.led_type);
        // Tests whether the optional is filled, not whether the JSON is null, so the null case
        // does send the key.
        if (c.color_order) args.set("colorOrder", *c.color_order);
        if (c.error) {
            EXPECT_EQ(studio.error("add_fixture", args), *c.error);
            // Refused before the device is looked up.
            EXPECT_EQ(studio.error("add_fixture", with(args, "deviceId", "missing")), *c.error);
            EXPECT_TRUE(studio.devices()[0].fixtures.empty());
            // The single update comes from add_device; the two refusals added nothing.
            EXPECT_EQ(studio.updates(), 1u);
        } else {
            json::Value fixture = studio.ok("add_fixture", args);
            EXPECT_EQ(fixture["led_type"], json::Value(c.led_type));
            // A missing key, a null and an empty array all end up stored as an empty order.
            EXPECT_EQ(fixture["color_order"], c.color_order && !c.color_order->is_null() ? *c.color_order
                                                                                        : json::Value(json::Array{}));
        }
    }
}

TEST(FixtureCommands, UnknownDeviceAndFixture) {
    Studio studio;
    std::string a = studio.add_device("A");
    std::string b = studio.add_device("B");
    // This fixture exists, but on B. Addressing it through A must fail, because a fixture id is
    // looked up only within the given device.
    std::string in_b = studio.add_fixture(b, 3);
    EXPECT_EQ(studio.error("add_fixture", fixture_args("x")), "Device mit ID 'x' nicht gefunden");
    EXPECT_EQ(studio.error("update_fixture", update_args(a, in_b)), "Fixture mit ID '" + in_b + "' nicht gefunden");
    EXPECT_EQ(studio.error("remove_fixture", json::Value::object({{"deviceId", a}, {"fixtureId", in_b}})),
              "Fixture mit ID '" + in_b + "' nicht gefunden");
    EXPECT_EQ(studio.error("set_fixture_reverse",
                           json::Value::object({{"deviceId", a}, {"fixtureId", in_b}, {"reverse", true}})),
              "Fixture mit ID '" + in_b + "' nicht gefunden");
    // The fixture id is a real one here, yet the error names the device, which is resolved first.
    EXPECT_EQ(studio.error("set_fixture_channel_align",
                           json::Value::object({{"deviceId", "y"}, {"fixtureId", in_b}, {"channelAlign", true}})),
              "Device mit ID 'y' nicht gefunden");
    EXPECT_EQ(studio.updates(), 3u);
}

TEST(FixtureCommands, LedCountsStayWithinTheRoutingCap) {
    Studio studio;
    std::string device = studio.add_device();
    // The cap applies twice: to one fixture's own count and to the sum over the fixtures.
    const std::uint64_t cap = engine::kMaxRoutingLeds;
    EXPECT_EQ(studio.error("add_fixture", fixture_args(device, "RGB", cap + 1)),
              "LED-Anzahl 4194305 ueberschreitet die Grenze von 4194304 LEDs");
    // Leaves room for exactly 10 more LEDs, so 11 gives 4194305 and is refused, while 10 fills the
    // cap exactly and is accepted.
    std::string big = studio.add_fixture(device, cap - 10);
    EXPECT_EQ(studio.error("add_fixture", fixture_args(device, "RGB", 11)),
              "Zusammen 4194305 LEDs ueberschreiten die Grenze von 4194304 LEDs");
    std::string small = studio.add_fixture(device, 10);
    // The fixture's old count is left out of the sum: 4194294 from the big one plus the new 11 is
    // 4194305, not 4194315.
    EXPECT_EQ(studio.error("update_fixture", update_args(device, small, "RGB", 11)),
              "Zusammen 4194305 LEDs ueberschreiten die Grenze von 4194304 LEDs");
    // The single count has to be checked before any adding: the largest 64-bit value plus the
    // other fixture's 10 would wrap round to 9 and pass as a small total.
    EXPECT_EQ(studio.error("update_fixture", update_args(device, big, "RGB", std::numeric_limits<std::uint64_t>::max())),
              "LED-Anzahl 18446744073709551615 ueberschreitet die Grenze von 4194304 LEDs");
    // Passes with the total exactly at the cap, which would fail if the old count were added to
    // the new one.
    studio.ok("update_fixture", update_args(device, big, "RGB", cap - 10));  // unchanged count
    studio.ok("update_fixture", update_args(device, small, "RGB", 5));
    auto fixtures = studio.devices()[0].fixtures;
    ASSERT_EQ(fixtures.size(), 2u);
    EXPECT_EQ(fixtures[0].led_count, cap - 10);
    EXPECT_EQ(fixtures[1].led_count, 5u);
    // The device, two adds and two accepted updates; the four refusals don't count.
    EXPECT_EQ(studio.updates(), 5u);
}

TEST(FixtureCommands, AFixtureWithoutLedsIsRefusedAndNothingChanges) {
    Studio studio;
    std::string device = studio.add_device();
    std::string strip = studio.add_fixture(device, 30);
    EXPECT_EQ(studio.error("add_fixture", fixture_args(device, "RGB", 0)), "LED-Anzahl muss mindestens 1 sein");
    EXPECT_EQ(studio.error("update_fixture", update_args(device, strip, "RGB", 0)), "LED-Anzahl muss mindestens 1 sein");
    auto fixtures = studio.devices()[0].fixtures;
    ASSERT_EQ(fixtures.size(), 1u);
    EXPECT_EQ(fixtures[0].led_count, 30u);
    EXPECT_EQ(studio.updates(), 2u);  // the device and the strip; a refusal sends no update
}

TEST(FixtureCommands, UpdateFixtureReplacesOnlyWhatIsGiven) {
    Studio studio;
    std::string device = studio.add_device();
    std::string id = studio.add_fixture(device, 10);
    // These two flags have commands of their own and no key in the update arguments, so they are
    // set first to show that later updates leave them alone.
    studio.ok("set_fixture_channel_align", json::Value::object({{"deviceId", device}, {"fixtureId", id}, {"channelAlign", true}}));
    studio.ok("set_fixture_reverse", json::Value::object({{"deviceId", device}, {"fixtureId", id}, {"reverse", true}}));

    // Gives each optional key a value other than its default, so a later fall back to the default
    // would be noticed.
    json::Value full = update_args(device, id, "RGB", 64);
    full.set("colorOrder", json::Value::array({2, 1, 0}));
    full.set("colorTemperatureKelvin", 2700);
    full.set("matrixBreite", 8);
    full.set("matrixSerpentin", false);
    full.set("matrixVertikal", true);
    full.set("matrixStart", "UntenRechts");
    studio.ok("update_fixture", full);

    // RGB to RGBW without colorOrder: the stored three-entry order and the matrix values stay.
    studio.ok("update_fixture", update_args(device, id, "RGBW", 64));
    model::LedFixture f = studio.devices()[0].fixtures[0];
    EXPECT_EQ(f.id, id);
    EXPECT_EQ(f.led_type, model::LedType::RGBW);
    EXPECT_EQ(f.led_count, 64u);
    EXPECT_EQ(f.universe, 2u);
    EXPECT_EQ(f.start_address, 7u);
    EXPECT_EQ(f.pixel_offset, 33u);
    // The length check concerns an order sent with the call, so three entries remain although RGBW
    // has four channels.
    EXPECT_EQ(f.color_order, (std::vector<std::uint8_t>{2, 1, 0}));
    EXPECT_EQ(f.color_temperature_kelvin, 2700u);
    EXPECT_EQ(f.matrix_breite, 8u);
    EXPECT_FALSE(f.matrix_serpentin);
    EXPECT_TRUE(f.matrix_vertikal);
    EXPECT_EQ(f.matrix_start, model::MatrixStart::UntenRechts);
    EXPECT_TRUE(f.channel_align);
    EXPECT_TRUE(f.reverse);

    // An empty order resets to the natural order; matrixBreite 0 makes a strip again.
    json::Value reset = update_args(device, id, "RGBW", 64);
    reset.set("colorOrder", json::Value::array({}));
    reset.set("matrixBreite", 0);
    // Null counts as not given, so the corner stays UntenRechts. For the colour order, only the
    // empty array clears the stored value.
    reset.set("matrixStart", nullptr);
    studio.ok("update_fixture", reset);
    f = studio.devices()[0].fixtures[0];
    EXPECT_TRUE(f.color_order.empty());
    EXPECT_EQ(f.matrix_breite, 0u);
    EXPECT_EQ(f.matrix_start, model::MatrixStart::UntenRechts);
}

TEST(FixtureCommands, AMatrixStartThatNamesNoCornerIsAnArgumentError) {
    Studio studio;
    std::string device = studio.add_device();
    std::string id = studio.add_fixture(device, 10);
    json::Value args = update_args(device, id);
    args.set("matrixStart", "Mitte");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // parser's wording after the colon is left open.
    EXPECT_EQ(studio.error("update_fixture", args).rfind("invalid args `matrixStart` for command `update_fixture`: ", 0),
              0u);
    // The arguments carried the name "Bar", so the old "F" shows that nothing was written before
    // the failure.
    EXPECT_EQ(studio.devices()[0].fixtures[0].name, "F");
}

TEST(FixtureCommands, UpdateFixtureReportsAnUnreadableArgumentBeforeTheValueChecks) {
    Studio studio;
    std::string device = studio.add_device();
    std::string id = studio.add_fixture(device, 10);
    const std::string kelvin_error = "invalid args `colorTemperatureKelvin` for command `update_fixture`: ";
    struct Case {
        const char* led_type;
        json::Value color_order;
        std::uint64_t led_count;
    };
    // Each row has a value error that would be reported on its own; the unreadable temperature
    // added below has to win over it, so all arguments are read before any value is judged.
    const std::vector<Case> cases = {
        {"rgb", json::Value(), 10},                          // unknown LED type
        {"RGBW", json::Value::array({0, 1, 2}), 10},         // colour order of the wrong length
        {"RGB", json::Value(), engine::kMaxRoutingLeds + 1},  // above the LED cap
    };
    for (const Case& c : cases) {
        json::Value args = update_args(device, id, c.led_type, c.led_count);
        args.set("colorOrder", c.color_order);
        args.set("colorTemperatureKelvin", "warm");
        EXPECT_EQ(studio.error("update_fixture", args).rfind(kelvin_error, 0), 0u) << c.led_type;
    }
    // The last row asked for one LED above the cap; the original 10 must still be there.
    EXPECT_EQ(studio.devices()[0].fixtures[0].led_count, 10u);
}

TEST(FixtureCommands, RemoveFixtureTakesItsIdOutOfTheDevicesGroups) {
    Studio studio;
    std::string a = studio.add_device("A");
    std::string b = studio.add_device("B");
    std::string keep = studio.add_fixture(a, 1);
    std::string gone = studio.add_fixture(a, 1);
    std::string last = studio.add_fixture(a, 1);
    {
        // The groups are planted directly in the state, which allows a duplicate id and an id from
        // another device's fixture. The inner block gives up the lock before the command runs.
        auto locked = studio.state->lock();
        locked->devices[0].fixture_gruppen = {{"g1", "G1", {gone, keep, gone, last}}, {"g2", "G2", {gone}}};
        locked->devices[1].fixture_gruppen = {{"g3", "G3", {gone}}};
    }
    studio.ok("remove_fixture", json::Value::object({{"deviceId", a}, {"fixtureId", gone}}));
    auto devices = studio.devices();
    ASSERT_EQ(devices[0].fixtures.size(), 2u);
    EXPECT_EQ(devices[0].fixtures[0].id, keep);
    EXPECT_EQ(devices[0].fixtures[1].id, last);
    // Both occurrences of the removed id are gone, and the remaining ids keep their order.
    EXPECT_EQ(devices[0].fixture_gruppen[0].fixture_ids, (std::vector<std::string>{keep, last}));
    // A group that loses its last fixture stays, with an empty list.
    EXPECT_TRUE(devices[0].fixture_gruppen[1].fixture_ids.empty());
    // Cleaning up is limited to the fixture's own device, so B's group keeps the id even though it
    // matches.
    EXPECT_EQ(devices[1].fixture_gruppen[0].fixture_ids, (std::vector<std::string>{gone}));
    (void)b;
}

}  // namespace
}  // namespace lumavant::commands
