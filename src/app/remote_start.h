#pragma once
// The control start-up task: spawned once by the set-up step right after state::AppState exists, it starts
// the remote transports in the order MCP, REST, OSC, each according to its settings, and ends.
// Nothing waits for it and nothing stops the transports; a settings change applies at the next
// start of the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "state/app_state.h"
#include "engine/event_sink.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::app {

// The transports whose subsystems plug in here; an empty hook starts nothing.
struct ControlTransports {
    // Spawned always; the MCP server reads its own settings.
    std::function<void(boost::asio::io_context&, std::shared_ptr<engine::EventSink>,
                       std::shared_ptr<state::SharedAppState>)>
        mcp;
    // Started on a thread of its own when OSC is enabled, with the bind text and the port.
    std::function<void(std::shared_ptr<engine::EventSink>, std::shared_ptr<state::SharedAppState>, std::string,
                       std::uint16_t)>
        osc;
};

// The transports this build has.
ControlTransports default_control_transports();

// Puts control_startup on `io` and returns at once.
void spawn_control_startup(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                           std::shared_ptr<state::SharedAppState> state,
                           ControlTransports transports = default_control_transports());

// The task body (target "lumavant_studio_lib::control"): logs "REST control API disabled via
// settings, not starting" and "OSC control server disabled via settings, not starting" for what is
// off.
void control_startup(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                     std::shared_ptr<state::SharedAppState> state, const ControlTransports& transports);

}  // namespace lumavant::app
