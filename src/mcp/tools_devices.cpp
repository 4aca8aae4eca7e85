// The device tools: the device list in AppState (the same list the user interface's device
// commands change) and the routing handed to the render loop.
#include <algorithm>

#include <fmt/format.h>

#include "actions/device_routing.h"
#include "engine/routing_builder.h"
#include "json/record.h"
#include "json/writer.h"
#include "mcp/tool_support.h"
#include "mcp/tools.h"
#include "model/device.h"
#include "model/fixture.h"
#include "util/uuid.h"

namespace lumavant::mcp {

namespace {

ToolError device_not_found(std::string_view id) { return invalid_params(fmt::format("Device '{}' not found", id)); }

}  // namespace

ToolOutcome list_devices(const ToolContext& context) {
    auto locked = context.state->lock();
    // The text is written while the lock is still held, because the list may change as soon as it
    // is released. `locked` lives until the return expression has been evaluated.
    return text_result(model::write_device_list_pretty(locked->devices));
}

// Builds the whole device before taking the lock, so the lock covers just the append. Nothing goes
// to the render loop here; the new device reaches the routing through apply_device_config.
ToolOutcome add_device(const ToolContext& context, AddDeviceRequest request) {
    model::Device device;
    device.id = util::uuid_v4();
    device.name = std::move(request.name);
    device.protocol = model::DeviceProtocol::ArtNet;
    // `request.ip` and `request.name` are moved from by now; the answer below therefore reads
    // `device`, not the request.
    device.connection = model::ConnectionInfo{std::move(request.ip), request.port};
    device.status = model::DeviceStatus::disconnected();
    device.sacn_priority = 100;
    {
        auto locked = context.state->lock();
        // Stores a copy. The local device is what the answer is written from, so no reference into
        // the shared list is needed once the lock is gone, when another call could already have
        // changed or removed the entry.
        locked->devices.push_back(device);
    }
    emit_devices_updated(context);
    std::string text;
    json::Writer w(text, json::Style::Indented);
    model::write_device_pretty(w, device);
    return text_result(std::move(text));
}

// Removes the device with the fixtures stored inside it. Ids are compared exactly, so removing the
// same id twice answers the second call with "Device '...' not found".
ToolOutcome remove_device(const ToolContext& context, RemoveDeviceRequest request) {
    {
        auto locked = context.state->lock();
        auto& devices = locked->devices;
        auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const model::Device& device) { return device.id == request.device_id; });
        // Returning from inside the block releases the lock and skips the event, so listeners hear
        // of a change only when the list did change.
        if (found == devices.end()) return device_not_found(request.device_id);
        devices.erase(found);
    }
    emit_devices_updated(context);
    return text_result(fmt::format("Device '{}' removed", request.device_id));
}

// Checks run in a fixed order: LED type, LED count, then the device under the lock. A request with
// both an unknown LED type and an unknown device is therefore answered with the LED type error,
// and a failed request stores nothing.
ToolOutcome add_fixture(const ToolContext& context, AddFixtureRequest request) {
    auto led_type = json::enum_table<model::LedType>().from_name(request.led_type);
    if (!led_type) {
        return invalid_params(
            fmt::format("Unknown LED type: '{}'. Allowed: RGB, RGBW, RGBCCT, CCT", request.led_type));
    }
    // The routing cannot hold more LEDs than its cap; a larger fixture is refused before it is stored.
    if (auto checked = engine::check_fixture_led_count(request.led_count); !checked)
        return invalid_params(checked.error());

    model::LedFixture fixture;
    fixture.id = util::uuid_v4();
    fixture.name = std::move(request.name);
    fixture.led_type = *led_type;
    fixture.start_address = request.start_address;
    fixture.universe = request.universe;
    fixture.led_count = request.led_count;
    fixture.pixel_offset = request.pixel_offset;
    fixture.color_order.clear();
    fixture.color_temperature_kelvin = 4000;
    // Absent matrix fields become width 0, serpentine on and vertical off; a value that is given
    // is stored as it stands.
    fixture.matrix_breite = request.matrix_breite.value_or(0);
    fixture.matrix_serpentin = request.matrix_serpentin.value_or(true);
    fixture.matrix_vertikal = request.matrix_vertikal.value_or(false);
    // This start corner stays when the request names none or when the name is not in the table.
    // `led_type` differs: there an unknown name fails the call.
    fixture.matrix_start = model::MatrixStart::ObenLinks;
    if (request.matrix_start) {
        if (auto start = json::enum_table<model::MatrixStart>().from_name(*request.matrix_start))
            fixture.matrix_start = *start;
    }
    fixture.channel_align = false;
    fixture.reverse = false;
    {
        auto locked = context.state->lock();
        auto& devices = locked->devices;
        auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const model::Device& device) { return device.id == request.device_id; });
        if (found == devices.end()) return device_not_found(request.device_id);
        // `found` points into the shared vector and is valid only under this lock, since another
        // call may add or erase devices afterwards. A copy is stored so that the answer can be
        // written from `fixture` later.
        found->fixtures.push_back(fixture);
    }
    emit_devices_updated(context);
    std::string text;
    json::Writer w(text, json::Style::Indented);
    model::write_led_fixture_pretty(w, fixture);
    return text_result(std::move(text));
}

// Routes every device of the list whatever its protocol (Art-Net, sACN and TPM2.net outputs, the
// canvas layout), as the user interface's own apply does, so that an assistant's apply does not
// end outputs the user set up.
ToolOutcome apply_device_config(const ToolContext& context) {
    // Passing this module's own texts makes a missing render loop or a refused send read the same
    // here as in the other tools. The event follows only a successful apply.
    auto applied = actions::apply_device_config(*context.state, {kRenderLoopNotStarted, kSendFailedPrefix});
    if (!applied) return internal_error(applied.error());
    emit_devices_updated(context);
    return text_result(fmt::format("Device config applied: {} total pixels", applied->led_count));
}

}  // namespace lumavant::mcp
