#include "commands/device_config.h"

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "logging/capture.h"

namespace lumavant::commands {
namespace {

using testing::Studio;

struct Piece {
    std::uint16_t universe;
    std::uint16_t start_channel;
    std::size_t first_led;
    std::size_t led_count;
    std::size_t skip_channels;

    bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& p) {
    return out << "{u" << p.universe << " @" << p.start_channel << " first " << p.first_led << " n " << p.led_count
               << " skip " << p.skip_channels << "}";
}

struct SplitCase {
    const char* name;
    model::LedType type;
    std::uint64_t led_count;
    std::uint16_t universe;
    std::uint16_t start_address;
    bool channel_align;
    bool reverse;
    std::size_t base;
    std::vector<Piece> expected;
};

model::LedFixture fixture_of(const SplitCase& c) {
    model::LedFixture fixture;
    fixture.id = "f";
    fixture.name = "F";
    fixture.led_type = c.type;
    fixture.led_count = c.led_count;
    fixture.universe = c.universe;
    fixture.start_address = c.start_address;
    fixture.channel_align = c.channel_align;
    fixture.reverse = c.reverse;
    return fixture;
}

TEST(SplitFixtureSlices, CutsFixturesIntoUniverses) {
    using model::LedType;
    const std::vector<SplitCase> cases = {
        {"200 RGB, whole LEDs", LedType::RGB, 200, 0, 1, false, false, 0, {{0, 1, 0, 170, 0}, {1, 1, 170, 30, 0}}},
        {"200 RGB at base 40", LedType::RGB, 200, 0, 1, false, false, 40, {{0, 1, 40, 170, 0}, {1, 1, 210, 30, 0}}},
        {"200 RGB, channel-aligned", LedType::RGB, 200, 0, 1, true, false, 0, {{0, 1, 0, 171, 0}, {1, 1, 170, 30, 2}}},
        {"200 RGB, aligned and reversed", LedType::RGB, 200, 0, 1, true, true, 10, {{0, 1, 39, 171, 0}, {1, 1, 10, 30, 2}}},
        {"200 RGB, reversed", LedType::RGB, 200, 0, 1, false, true, 0, {{0, 1, 30, 170, 0}, {1, 1, 0, 30, 0}}},
        {"170 RGB fill a universe exactly", LedType::RGB, 170, 4, 1, false, false, 0, {{4, 1, 0, 170, 0}}},
        {"128 RGBW end on channel 512", LedType::RGBW, 128, 0, 1, false, false, 0, {{0, 1, 0, 128, 0}}},
        {"start address 0 begins in the next universe", LedType::RGB, 10, 2, 0, false, false, 0, {{3, 1, 0, 10, 0}}},
        {"start address 513 begins in the next universe", LedType::RGB, 10, 2, 513, false, false, 0, {{3, 1, 0, 10, 0}}},
        {"300 RGBCCT, whole LEDs", LedType::RGBCCT, 300, 0, 1, false, false, 0,
         {{0, 1, 0, 102, 0}, {1, 1, 102, 102, 0}, {2, 1, 204, 96, 0}}},
        {"300 RGBCCT, channel-aligned", LedType::RGBCCT, 300, 0, 1, true, false, 0,
         {{0, 1, 0, 103, 0}, {1, 1, 102, 103, 2}, {2, 1, 204, 96, 4}}},
        {"no LEDs", LedType::RGB, 0, 0, 1, false, false, 0, {}},
        {"two channels left move the LED on", LedType::RGB, 2, 0, 511, false, false, 0, {{1, 1, 0, 2, 0}}},
        {"two channels left, aligned", LedType::RGB, 2, 0, 511, true, false, 0, {{0, 511, 0, 1, 0}, {1, 1, 0, 2, 2}}},
        {"the last universe stays the last", LedType::RGB, 200, 65535, 1, false, false, 0,
         {{65535, 1, 0, 170, 0}, {65535, 1, 170, 30, 0}}},
        {"CCT at address 500", LedType::CCT, 10, 7, 500, false, false, 0, {{7, 500, 0, 6, 0}, {8, 1, 6, 4, 0}}},
    };
    for (const SplitCase& c : cases) {
        model::LedFixture fixture = fixture_of(c);
        std::vector<Piece> got;
        for (const UniverseSlice& piece : split_fixture_slices(fixture, c.base, c.channel_align)) {
            got.push_back({piece.universe, piece.slice.start_channel, piece.slice.first_led, piece.slice.led_count,
                           piece.slice.skip_channels});
            EXPECT_EQ(piece.slice.fixture_id, "f") << c.name;
            EXPECT_EQ(piece.slice.reverse, c.reverse) << c.name;
            ASSERT_TRUE(piece.slice.mapper) << c.name;
            EXPECT_EQ(piece.slice.mapper->channel_count(), model::channels_per_led(c.type)) << c.name;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(SplitFixtureSlices, CopiesTheFixtureFieldsIntoEverySlice) {
    model::LedFixture fixture;
    fixture.id = "m";
    fixture.led_type = model::LedType::RGBCCT;
    fixture.color_temperature_kelvin = 2700;
    fixture.led_count = 400;
    fixture.color_order = {4, 3, 2, 1, 0};
    fixture.matrix_breite = 20;
    fixture.matrix_serpentin = false;
    fixture.matrix_vertikal = true;
    fixture.matrix_start = model::MatrixStart::UntenRechts;
    auto pieces = split_fixture_slices(fixture, 0, false);
    ASSERT_EQ(pieces.size(), 4u);
    for (const UniverseSlice& piece : pieces) {
        EXPECT_EQ(piece.slice.color_order, fixture.color_order);
        EXPECT_EQ(piece.slice.matrix_breite, 20u);
        EXPECT_FALSE(piece.slice.matrix_serpentin);
        EXPECT_TRUE(piece.slice.matrix_vertikal);
        EXPECT_EQ(piece.slice.matrix_start, model::MatrixStart::UntenRechts);
    }
    EXPECT_NE(pieces[0].slice.mapper.get(), pieces[1].slice.mapper.get());
}

TEST(SplitFixtureSlices, LogsOnceForAFixtureThatSpansUniverses) {
    logging::ScopedCapture capture;
    model::LedFixture fixture;
    fixture.name = "Dach";
    fixture.led_count = 200;
    (void)split_fixture_slices(fixture, 0, false);
    fixture.channel_align = true;
    fixture.led_count = 500;
    (void)split_fixture_slices(fixture, 0, true);
    fixture.led_count = 170;
    (void)split_fixture_slices(fixture, 0, true);

    auto lines = capture.find(logging::Level::Info, "exceeds universe");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "lumavant_studio_lib::commands::device_commands");
    EXPECT_EQ(lines[0].message,
              "Fixture 'Dach' (RGB, 200 LEDs, 3 ch/LED) exceeds universe 0 from addr 1 \u2192 split across multiple "
              "universes");
    EXPECT_EQ(lines[1].message,
              "Fixture 'Dach' (RGB, 500 LEDs, 3 ch/LED) exceeds universe 0 from addr 1 \u2192 split across multiple "
              "universes (channel-aligned)");
}

TEST(LayoutBoundingBox, BoxesThePlacedFixturesWithPadding) {
    model::CanvasConfig canvas;
    canvas.polsterung = 2;
    canvas.platzierungen = {{"a", {-5, 3, 0}}, {"b", {10, -4, 90}}, {"c", {0, 0, 450}}};
    struct Case {
        const char* name;
        std::vector<PlacedExtent> extents;
        std::optional<std::array<std::int64_t, 4>> box;  // width, height, offset x, offset y
    };
    const std::vector<Case> cases = {
        {"nothing given", {}, std::nullopt},
        {"nothing placed", {{"z", 4, 4}}, std::nullopt},
        {"one strip", {{"a", 30, 1}}, std::array<std::int64_t, 4>{34, 5, -7, 1}},
        // b turned by 90 degrees: 8 wide and 6 high becomes 6 wide and 8 high.
        {"a strip and a turned matrix", {{"a", 30, 1}, {"b", 8, 6}, {"z", 100, 100}},
         std::array<std::int64_t, 4>{34, 12, -7, -6}},
        {"450 degrees count as 90", {{"c", 8, 6}}, std::array<std::int64_t, 4>{10, 12, -2, -2}},
    };
    for (const Case& c : cases) {
        auto box = layout_bounding_box(canvas, c.extents);
        ASSERT_EQ(box.has_value(), c.box.has_value()) << c.name;
        if (!box) continue;
        EXPECT_EQ(box->canvas_width, (*c.box)[0]) << c.name;
        EXPECT_EQ(box->canvas_height, (*c.box)[1]) << c.name;
        EXPECT_EQ(box->offset_x, (*c.box)[2]) << c.name;
        EXPECT_EQ(box->offset_y, (*c.box)[3]) << c.name;
    }
}

TEST(ApplyDeviceConfig, WithoutDevicesSendsAnEmptyRouting) {
    Studio studio;
    EXPECT_EQ(studio.ok("apply_device_config"), json::Value("[]"));
    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    EXPECT_TRUE(routing->artnet_outputs.empty());
    EXPECT_TRUE(routing->udp_outputs.empty());
    EXPECT_TRUE(routing->sacn_outputs.empty());
    EXPECT_EQ(routing->led_count, 0u);
    EXPECT_FALSE(routing->layout);
    EXPECT_FALSE(routing->bind_interface);
    EXPECT_EQ(studio.updates(), 1u);
}

TEST(ApplyDeviceConfig, ArtNetOutputsPerDeviceAndAscendingUniverse) {
    Studio studio;
    std::string first = studio.add_device("A", "10.0.0.5", 6454);
    studio.add_fixture(first, 10, 3);
    studio.add_fixture(first, 20, 1);
    studio.add_fixture(first, 30, 1);
    std::string second = studio.add_device("B", "10.0.0.5", 6454);
    studio.add_fixture(second, 5, 1);
    studio.add_device("empty", "10.0.0.7", 6454);
    studio.ok("apply_device_config");

    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    ASSERT_EQ(routing->artnet_outputs.size(), 3u);
    const auto& outputs = routing->artnet_outputs;
    EXPECT_EQ(outputs[0].universe, 1u);
    EXPECT_EQ(outputs[1].universe, 3u);
    EXPECT_EQ(outputs[2].universe, 1u);
    for (const auto& output : outputs) EXPECT_EQ(output.target, "10.0.0.5:6454");
    ASSERT_EQ(outputs[0].slices.size(), 2u);
    EXPECT_EQ(outputs[0].slices[0].first_led, 10u);  // fixture order within the universe
    EXPECT_EQ(outputs[0].slices[1].first_led, 30u);
    EXPECT_EQ(outputs[1].slices[0].first_led, 0u);
    EXPECT_EQ(outputs[2].slices[0].first_led, 60u);
    EXPECT_EQ(routing->led_count, 65u);
}

TEST(ApplyDeviceConfig, SacnTargetsAreUnicastOrTheUniverseGroup) {
    Studio studio;
    struct Case {
        std::string ip;
        std::uint16_t universe;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"", 258, "239.255.1.2:5568"},
        {"  \t", 1, "239.255.0.1:5568"},
        {"", 65535, "239.255.255.255:5568"},
        {" 10.0.0.9 ", 258, "10.0.0.9:5568"},
    };
    for (const Case& c : cases) {
        std::string id = studio.add_udp_device("Sacn", c.ip, 5568);
        studio.add_fixture(id, 1, c.universe);
        studio.ok("set_sacn_priority", json::Value::object({{"deviceId", id}, {"priority", 150}}));
    }
    studio.ok("apply_device_config");
    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    ASSERT_EQ(routing->sacn_outputs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(routing->sacn_outputs[i].target, cases[i].target) << i;
        EXPECT_EQ(routing->sacn_outputs[i].universe, cases[i].universe) << i;
        EXPECT_EQ(routing->sacn_outputs[i].priority, 150u) << i;
    }
}

TEST(ApplyDeviceConfig, Tpm2DeviceIsOneStreamOfWholeFixtures) {
    Studio studio;
    std::string artnet = studio.add_device();
    studio.add_fixture(artnet, 100);
    std::string tpm2 = studio.add_udp_device("Tpm2", "10.0.0.6", 65506);
    studio.add_fixture(tpm2, 400, 0, "RGB", 7);
    studio.add_fixture(tpm2, 50, 9, "RGBW");
    studio.add_udp_device("Tpm2", "10.0.0.8", 65506);  // no fixtures, no output
    std::string sacn = studio.add_udp_device("Sacn", "", 5568);
    studio.add_fixture(sacn, 10);
    studio.ok("apply_device_config");

    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    ASSERT_EQ(routing->udp_outputs.size(), 1u);
    const auto& stream = routing->udp_outputs[0];
    EXPECT_EQ(stream.target, "10.0.0.6:65506");
    EXPECT_EQ(stream.protocol, model::DeviceProtocol::Tpm2);
    ASSERT_EQ(stream.slices.size(), 2u);
    EXPECT_EQ(stream.slices[0].first_led, 100u);
    EXPECT_EQ(stream.slices[0].led_count, 400u);
    EXPECT_EQ(stream.slices[0].start_channel, 7u);
    EXPECT_EQ(stream.slices[0].skip_channels, 0u);
    EXPECT_EQ(stream.slices[1].first_led, 500u);
    EXPECT_EQ(stream.slices[1].mapper->channel_count(), 4u);
    ASSERT_EQ(routing->sacn_outputs.size(), 1u);
    EXPECT_EQ(routing->sacn_outputs[0].slices[0].first_led, 550u);
    EXPECT_EQ(routing->led_count, 560u);
}

TEST(ApplyDeviceConfig, WritesPixelOffsetsBackAndAnswersTheDeviceList) {
    Studio studio;
    std::string artnet = studio.add_device();
    studio.add_fixture(artnet, 60);
    studio.add_fixture(artnet, 40);
    std::string sacn = studio.add_udp_device("Sacn", "", 5568);
    studio.add_fixture(sacn, 7);
    json::Value answer = studio.ok("apply_device_config");
    ASSERT_TRUE(answer.is_string());
    EXPECT_EQ(answer.as_string(), model::write_device_list_compact(studio.devices()));

    json::Value listed = studio.ok("list_devices");
    EXPECT_EQ(listed[0]["fixtures"][0]["pixel_offset"], json::Value(0));
    EXPECT_EQ(listed[0]["fixtures"][1]["pixel_offset"], json::Value(60));
    EXPECT_EQ(listed[1]["fixtures"][0]["pixel_offset"], json::Value(100));
}

TEST(ApplyDeviceConfig, CopiesTheChosenInterface) {
    Studio studio;
    studio.ok("set_network_interface", json::Value::object({{"ip", "192.168.1.20"}}));
    studio.ok("apply_device_config");
    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    EXPECT_EQ(routing->bind_interface, std::optional<std::string>("192.168.1.20"));
}

TEST(ApplyDeviceConfig, LaysOutPlacedFixturesShiftedToThePadding) {
    Studio studio;
    std::string id = studio.add_device();
    std::string strip = studio.add_fixture(id, 30);
    std::string matrix = studio.add_fixture(id, 50);
    std::string unplaced = studio.add_fixture(id, 5);
    studio.ok("update_fixture", json::Value::object({{"deviceId", id},
                                                     {"fixtureId", matrix},
                                                     {"universe", 0},
                                                     {"name", "M"},
                                                     {"ledType", "RGB"},
                                                     {"startAddress", 1},
                                                     {"ledCount", 50},
                                                     {"pixelOffset", 0},
                                                     {"matrixBreite", 8},
                                                     {"matrixStart", "UntenLinks"}}));
    studio.ok("set_canvas_config", json::Value::object({{"polsterung", 1}}));
    studio.ok("set_canvas_fixture_position", json::Value::object({{"fixtureId", strip}, {"x", -10}, {"y", 5}}));
    studio.ok("set_canvas_fixture_position",
              json::Value::object({{"fixtureId", matrix}, {"x", 4}, {"y", -2}, {"rotation", 270}}));
    studio.ok("set_canvas_fixture_position", json::Value::object({{"fixtureId", "no-such-fixture"}, {"x", -99}, {"y", -99}}));
    studio.ok("apply_device_config");

    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    ASSERT_TRUE(routing->layout);
    const auto& layout = *routing->layout;
    // x from -10 to 20 (the strip), y from -2 to 6 (the turned matrix is 6 wide, 8 high), padding 1.
    EXPECT_EQ(layout.canvas_width, 32u);
    EXPECT_EQ(layout.canvas_height, 10u);
    ASSERT_EQ(layout.placements.size(), 2u);
    const auto& s = layout.placements[0];
    EXPECT_EQ(s.fixture_id, strip);
    EXPECT_EQ(s.width, 30u);
    EXPECT_EQ(s.height, 1u);
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.y, 8);
    const auto& m = layout.placements[1];
    EXPECT_EQ(m.fixture_id, matrix);
    EXPECT_EQ(m.width, 8u);
    EXPECT_EQ(m.height, 6u);
    EXPECT_EQ(m.pixel_offset, 30u);
    EXPECT_EQ(m.led_count, 50u);
    EXPECT_EQ(m.x, 15);
    EXPECT_EQ(m.y, 1);
    EXPECT_EQ(m.rotation, 270u);
    EXPECT_EQ(m.matrix_start, model::MatrixStart::UntenLinks);
    (void)unplaced;
}

TEST(ApplyDeviceConfig, NoLayoutWithoutACanvasOrWithoutPlacements) {
    Studio studio;
    std::string id = studio.add_device();
    std::string fixture = studio.add_fixture(id, 3);
    studio.ok("set_led_layout", json::Value::object({{"layoutJson", "{\"canvas\":{\"platzierungen\":{}}}"}}));
    studio.ok("apply_device_config");
    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    EXPECT_FALSE(routing->layout);

    studio.ok("set_canvas_fixture_position", json::Value::object({{"fixtureId", fixture}, {"x", 0}, {"y", 0}}));
    studio.ok("clear_canvas");
    studio.ok("apply_device_config");
    routing = studio.take_routing();
    ASSERT_TRUE(routing);
    EXPECT_FALSE(routing->layout);
}

TEST(ApplyDeviceConfig, WithoutRenderLoopKeepsTheNewOffsets) {
    Studio studio(false);
    std::string id = studio.add_device();
    studio.add_fixture(id, 10);
    studio.add_fixture(id, 10);
    std::size_t before = studio.updates();
    EXPECT_EQ(studio.error("apply_device_config"), "Render-Schleife ist nicht gestartet");
    EXPECT_EQ(studio.updates(), before);
    EXPECT_EQ(studio.ok("list_devices")[0]["fixtures"][1]["pixel_offset"], json::Value(10));
}

TEST(ApplyDeviceConfig, AFullOrClosedChannelIsReported) {
    Studio studio;
    {
        auto locked = studio.state->lock();
        for (std::size_t i = 0; i < engine::kRenderChannelCapacity; ++i) {
            ASSERT_TRUE(engine::try_send_render_command(*locked->render_tx, engine::cmd::SetTargetFps{30}));
        }
    }
    EXPECT_EQ(studio.error("apply_device_config"), "Senden der Geraete-Konfiguration fehlgeschlagen: no available capacity");
    studio.render_rx.close();
    EXPECT_EQ(studio.error("apply_device_config"), "Senden der Geraete-Konfiguration fehlgeschlagen: channel closed");
    EXPECT_EQ(studio.updates(), 0u);
}

// A device list from a project may hold more LEDs than a routing can carry; nothing is sent and
// nothing changes.
TEST(ApplyDeviceConfig, RefusesALedTotalAboveTheCap) {
    Studio studio;
    std::string id = studio.add_device();
    studio.add_fixture(id, engine::kMaxRoutingLeds);
    {
        auto locked = studio.state->lock();
        model::LedFixture huge;
        huge.id = "huge";
        huge.led_count = std::numeric_limits<std::uint64_t>::max();
        huge.pixel_offset = 77;
        locked->devices[0].fixtures.push_back(huge);
    }
    EXPECT_EQ(studio.error("apply_device_config"),
              "Zusammen 18446744073709551615 LEDs ueberschreiten die Grenze von 4194304 LEDs");
    EXPECT_FALSE(studio.take_routing());
    EXPECT_EQ(studio.devices()[0].fixtures[1].pixel_offset, 77u);
}

}  // namespace
}  // namespace lumavant::commands
