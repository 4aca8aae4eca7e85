#pragma once
// apply_device_config: the one way the device setup reaches the render loop, for the IPC command,
// the MCP tool and every other caller.
//
// Under the AppState lock from the LED-total check to the send: the routing is built from the
// device list (pixel offsets written back into AppState.devices), the canvas and the bind
// interface, and queued without waiting. The send stays under the lock on purpose: two applies
// reach the render loop in the order they read the devices, so a slower apply can never leave the
// loop on an older routing than the device list holds. Emits nothing.
//
//   auto applied = actions::apply_device_config(*state, {"Render-Schleife ist nicht gestartet",
//                                                         "Senden der Geraete-Konfiguration fehlgeschlagen: "},
//                                               actions::DeviceListAnswer::Compact);
#include <cstddef>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "util/result.h"

namespace lumavant::actions {

// The caller's texts for a missing render loop and for a refused send (followed by the cause).
struct SendTexts {
    std::string_view not_started;
    std::string_view send_failed_prefix;
};

enum class DeviceListAnswer { None, Compact };

struct AppliedRouting {
    std::size_t led_count = 0;  // every LED of the routing
    std::string devices_json;   // the device list with its new offsets (DeviceListAnswer::Compact)
};

// Fails with the total-LED text of engine/routing_builder.h (then nothing changes), `not_started`
// (the offsets are already written) or the send failure.
util::Result<AppliedRouting> apply_device_config(state::SharedAppState& state, const SendTexts& texts,
                                                 DeviceListAnswer answer = DeviceListAnswer::None);

}  // namespace lumavant::actions
