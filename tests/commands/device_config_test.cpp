/*
 * Checks the routing that apply_device_config makes from the device list and puts into the render
 * channel, where the test takes it out with take_routing. LEDs are numbered through the devices in
 * list order, so a fixture's first LED is the sum of the LED counts before it, and that number is
 * also written back as its pixel offset. The tests build devices, fixtures and canvas positions
 * mostly through commands, then apply and compare outputs, slices and layout. The last three look
 * at failures and at which changes stay in the state after them.
 */
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "logging/capture.h"

namespace lumavant::commands {
namespace {

using testing::Studio;

TEST(ApplyDeviceConfig, WithoutDevicesSendsAnEmptyRouting) {
    Studio studio;
    // The answer is a text that holds a JSON array, not an array value.
    EXPECT_EQ(studio.ok("apply_device_config"), json::Value("[]"));
    auto routing = studio.take_routing();
    // An empty configuration is still sent as a routing, and it still raises one update event.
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
    // The LED counts 10, 20 and 30 put the first fixtures at LEDs 0, 10 and 30, and the second
    // device goes on at 60 with 5 more, which makes 65. Universe 3 comes first here to show that
    // outputs are sorted by universe while LEDs keep the fixture order.
    studio.add_fixture(first, 10, 3);
    studio.add_fixture(first, 20, 1);
    studio.add_fixture(first, 30, 1);
    std::string second = studio.add_device("B", "10.0.0.5", 6454);
    studio.add_fixture(second, 5, 1);
    studio.add_device("empty", "10.0.0.7", 6454);
    studio.ok("apply_device_config");

    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    // Device A gives one output for universe 1 and one for universe 3. Device B gets its own for
    // universe 1 although the target is the same, and the device without fixtures gets none.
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
    // A blank address means multicast, with the universe's high and low byte as the last two
    // parts: 258 is 1 * 256 + 2 and gives 239.255.1.2. An address that is not blank is used
    // without the blanks around it.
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
    // The outputs come in device order, so the index of a case is also the index of its output.
    // The assertion on the sizes keeps this loop within both lists.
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
    // 400 RGB LEDs need 1200 channels, more than the 512 of one DMX universe, and still stay one
    // slice, as the stream is not split by universe. The universe 9 of the next fixture does not
    // start another output either.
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
    // The Art-Net device holds LEDs 0 to 99, so the stream's fixtures start at 100 and 500, and
    // the sACN fixture at 550.
    EXPECT_EQ(stream.slices[0].first_led, 100u);
    EXPECT_EQ(stream.slices[0].led_count, 400u);
    EXPECT_EQ(stream.slices[0].start_channel, 7u);
    EXPECT_EQ(stream.slices[0].skip_channels, 0u);
    EXPECT_EQ(stream.slices[1].first_led, 500u);
    // RGBW takes four channels for each LED.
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
    // The answer equals the list as it is in the state afterwards, so it already has the new
    // offsets.
    EXPECT_EQ(answer.as_string(), model::write_device_list_compact(studio.devices()));

    json::Value listed = studio.ok("list_devices");
    // The fixtures were added with an offset of 0. The counts 60 and 40 give 0, 60 and 100, and
    // the numbering runs on into the next device.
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
    // Turns the 50 LEDs into a matrix 8 wide, which gives 6 full rows. The offset of 0 sent here
    // does not last: applying sets it to 30, behind the strip.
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
    // The command takes the unknown id, but the position must not count: at -99 it would stretch
    // the canvas far to the left.
    studio.ok("set_canvas_fixture_position", json::Value::object({{"fixtureId", "no-such-fixture"}, {"x", -99}, {"y", -99}}));
    studio.ok("apply_device_config");

    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    ASSERT_TRUE(routing->layout);
    const auto& layout = *routing->layout;
    // x from -10 to 20 (the strip), y from -2 to 6 (the turned matrix is 6 wide, 8 high), padding 1.
    EXPECT_EQ(layout.canvas_width, 32u);
    EXPECT_EQ(layout.canvas_height, 10u);
    // The third fixture has LEDs but no position, so it gets no placement.
    ASSERT_EQ(layout.placements.size(), 2u);
    const auto& s = layout.placements[0];
    EXPECT_EQ(s.fixture_id, strip);
    EXPECT_EQ(s.width, 30u);
    EXPECT_EQ(s.height, 1u);
    // The smallest x of -10 and y of -2 move to the padding of 1, so x shifts by 11 and y by 3:
    // the strip goes from (-10, 5) to (1, 8) and the matrix from (4, -2) to (15, 1).
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.y, 8);
    const auto& m = layout.placements[1];
    EXPECT_EQ(m.fixture_id, matrix);
    // Width and height are those before turning; the rotation is passed on beside them, and just
    // the canvas size uses the turned 6 by 8.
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
    // A canvas exists here but has no placements, which gives no layout.
    studio.ok("set_led_layout", json::Value::object({{"layoutJson", "{\"canvas\":{\"platzierungen\":{}}}"}}));
    studio.ok("apply_device_config");
    auto routing = studio.take_routing();
    ASSERT_TRUE(routing);
    EXPECT_FALSE(routing->layout);

    // The position gives the canvas a placement first, so that clear_canvas has something to
    // remove.
    studio.ok("set_canvas_fixture_position", json::Value::object({{"fixtureId", fixture}, {"x", 0}, {"y", 0}}));
    studio.ok("clear_canvas");
    studio.ok("apply_device_config");
    routing = studio.take_routing();
    ASSERT_TRUE(routing);
    EXPECT_FALSE(routing->layout);
}

TEST(ApplyDeviceConfig, WithoutRenderLoopKeepsTheNewOffsets) {
    // Without a render channel the sending fails, but by then the offsets are already in the
    // state, and they stay.
    Studio studio(false);
    std::string id = studio.add_device();
    studio.add_fixture(id, 10);
    studio.add_fixture(id, 10);
    // The setup raises events of its own, so the count is compared with this value and not with
    // zero.
    std::size_t before = studio.updates();
    EXPECT_EQ(studio.error("apply_device_config"), "Render-Schleife ist nicht gestartet");
    EXPECT_EQ(studio.updates(), before);
    EXPECT_EQ(studio.ok("list_devices")[0]["fixtures"][1]["pixel_offset"], json::Value(10));
}

TEST(ApplyDeviceConfig, AFullOrClosedChannelIsReported) {
    Studio studio;
    {
        // Fills the channel to its last place, so the next command finds no room. The block ends
        // the lock before apply_device_config needs the state.
        auto locked = studio.state->lock();
        for (std::size_t i = 0; i < engine::kRenderChannelCapacity; ++i) {
            ASSERT_TRUE(engine::try_send_render_command(*locked->render_tx, engine::cmd::SetTargetFps{30}));
        }
    }
    EXPECT_EQ(studio.error("apply_device_config"), "Senden der Geraete-Konfiguration fehlgeschlagen: no available capacity");
    // None of the queued commands was taken out, yet the error now names the closed channel and
    // not the missing room.
    studio.render_rx.close();
    EXPECT_EQ(studio.error("apply_device_config"), "Senden der Geraete-Konfiguration fehlgeschlagen: channel closed");
    EXPECT_EQ(studio.updates(), 0u);
}

// A device list from a project may hold more LEDs than a routing can carry; nothing is sent and
// nothing changes.
TEST(ApplyDeviceConfig, RefusesALedTotalAboveTheCap) {
    Studio studio;
    std::string id = studio.add_device();
    // This fixture alone reaches the cap of 4194304 exactly and is still accepted.
    studio.add_fixture(id, engine::kMaxRoutingLeds);
    {
        // The fixture goes straight into the state, past the commands. A plain 64-bit sum would
        // wrap around to 4194303 and slip under the cap; the message shows that the total stops at
        // the largest value instead.
        auto locked = studio.state->lock();
        model::LedFixture huge;
        huge.id = "huge";
        huge.led_count = std::numeric_limits<std::uint64_t>::max();
        // A marker value: had the offsets been written back, it would have become 4194304.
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
