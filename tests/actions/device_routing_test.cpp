#include "actions/device_routing.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actions/state_harness.h"
#include "model/device.h"

namespace lumavant::actions {
namespace {

using testing::StateHarness;

constexpr SendTexts kTexts{"not started", "send failed: "};

model::Device device_with_leds(std::uint32_t leds) {
    model::Device device;
    device.id = "d";
    device.protocol = model::DeviceProtocol::ArtNet;
    device.connection.ip = "127.0.0.1";
    device.connection.port = 6454;
    model::LedFixture fixture;
    fixture.id = "f";
    fixture.led_count = leds;
    fixture.universe = 0;
    fixture.start_address = 1;
    device.fixtures.push_back(fixture);
    return device;
}

TEST(ApplyDeviceConfig, AnswersTheLedCountAndTheDeviceListWithItsOffsets) {
    StateHarness h;
    h.state->lock()->devices = {device_with_leds(10), device_with_leds(5)};
    auto applied = apply_device_config(*h.state, kTexts, DeviceListAnswer::Compact);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->led_count, 15u);
    EXPECT_NE(applied->devices_json.find("\"pixel_offset\":10"), std::string::npos) << applied->devices_json;
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<engine::cmd::ApplyDeviceConfig>(sent[0]).routing.led_count, 15u);

    auto quiet = apply_device_config(*h.state, kTexts);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->devices_json.empty());
}

TEST(ApplyDeviceConfig, UsesTheCallersTexts) {
    StateHarness no_loop(false);
    auto missing = apply_device_config(*no_loop.state, kTexts);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "not started");

    StateHarness full;
    full.fill_channel();
    auto refused = apply_device_config(*full.state, kTexts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "send failed: no available capacity");
}

// Applies from several threads, each after a change of its own to the device list: whatever the
// interleaving, the routing the render loop gets last is the one of the list as it stands at the
// end. An apply that built its routing under the lock but sent it after releasing it could land
// after a newer apply and leave the render loop on an older device list.
TEST(ApplyDeviceConfig, TheLastRoutingSentIsTheOneOfTheLastDeviceList) {
    StateHarness h;
    std::atomic<bool> done{false};
    std::size_t last_led_count = 0;
    std::thread render_loop([&] {
        for (;;) {
            std::optional<engine::RenderCommand> command;
            if (h.receiver.try_receive(command) == engine::ReceiveStatus::Received) {
                last_led_count = std::get<engine::cmd::ApplyDeviceConfig>(*command).routing.led_count;
            } else if (done) {
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> doors;
    for (std::uint32_t door = 0; door < 4; ++door) {
        doors.emplace_back([&, door] {
            for (std::uint32_t round = 1; round <= 300; ++round) {
                h.state->lock()->devices = {device_with_leds(door * 1000 + round)};
                while (!apply_device_config(*h.state, kTexts)) std::this_thread::yield();  // a full channel
            }
        });
    }
    for (std::thread& door : doors) door.join();
    done = true;
    render_loop.join();
    EXPECT_EQ(last_led_count, h.state->lock()->devices.front().fixtures.front().led_count);
}

}  // namespace
}  // namespace lumavant::actions
