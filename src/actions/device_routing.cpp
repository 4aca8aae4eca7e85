/*
 * Checks the LED total, builds the routing and queues it under a single lock, and can answer with
 * the device list as JSON. The check comes first because the build writes pixel offsets into the
 * devices.
 */
#include "actions/device_routing.h"

#include "engine/render_command.h"
#include "engine/routing_builder.h"
#include "model/device.h"

namespace lumavant::actions {

util::Result<AppliedRouting> apply_device_config(state::SharedAppState& shared, const SendTexts& texts,
                                                 DeviceListAnswer answer) {
    auto state = shared.lock();
    if (auto checked = engine::check_total_led_count(engine::total_led_count(state->devices)); !checked)
        return util::err(checked.error());
    engine::DeviceRouting routing =
        engine::build_device_routing(state->devices, state->network_interface, state->led_layout);
    AppliedRouting applied;
    // Read before the routing is moved into the command below.
    applied.led_count = routing.led_count;
    if (!state->render_tx) return util::err(std::string(texts.not_started));
    engine::RenderCommand command = engine::cmd::ApplyDeviceConfig{std::move(routing)};
    if (auto sent = engine::try_send_render_command(*state->render_tx, command); !sent)
        return util::err(std::string(texts.send_failed_prefix) + sent.error());
    // Written after the build and still under the lock, so the text carries the offsets just
    // queued.
    if (answer == DeviceListAnswer::Compact) applied.devices_json = model::write_device_list_compact(state->devices);
    return applied;
}

}  // namespace lumavant::actions
