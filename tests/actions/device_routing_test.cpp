#include "actions/device_routing.h"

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

// An apply that built its routing under the lock but sent it after releasing it could be overtaken
// by a newer change and apply, and leave the render loop on an older device list. Here a change and
// an apply run at the moment the first apply releases the lock: the routing the render loop gets
// last must be the one of the device list as it stands at the end.
TEST(ApplyDeviceConfig, ALaterChangeAndApplyCannotBeOvertakenByAnOlderRouting) {
    StateHarness h;
    h.state->lock()->devices = {device_with_leds(1)};
    bool armed = false;
    h.state->set_release_observer([&] {
        if (!armed) return;
        armed = false;
        h.state->lock()->devices = {device_with_leds(2)};
        ASSERT_TRUE(apply_device_config(*h.state, kTexts));
    });
    armed = true;
    ASSERT_TRUE(apply_device_config(*h.state, kTexts));
    h.state->set_release_observer(nullptr);

    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<engine::cmd::ApplyDeviceConfig>(sent.back()).routing.led_count, 2u);
}

}  // namespace
}  // namespace lumavant::actions
