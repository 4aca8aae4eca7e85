/*
 * Starts the remote-control servers from the saved settings without making the caller wait.
 * spawn_control_startup posts control_startup to the io context, which calls the MCP hook, posts
 * the REST start and gives OSC a thread of its own. MCP and REST services that did start are
 * handed to keep_running, which holds them for the rest of the process.
 */
#include "app/remote_start.h"

#include <utility>  // before Asio

#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "control/osc_server.h"
#include "control/rest.h"
#include "logging/log.h"
#include "mcp/server.h"

namespace lumavant::app {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::control";

// The remote servers run until the process ends: their services are never released (nor destroyed
// at exit, while a worker may still serve).
void keep_running(std::shared_ptr<void> service) {
    static std::mutex mutex;
    // Only the pointer is static, so no destructor runs for the vector at exit. The mutex is there
    // because handlers may add services from several threads.
    static auto* running = new std::vector<std::shared_ptr<void>>();
    std::lock_guard lock(mutex);
    running->push_back(std::move(service));
}

}  // namespace

ControlTransports default_control_transports() {
    ControlTransports transports;
    transports.mcp = [](boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                        std::shared_ptr<state::SharedAppState> state) {
        // An independent task: nothing waits for the MCP server or holds on to it.
        boost::asio::post(io, [&io, events = std::move(events), state = std::move(state)] {
            // No service means there is nothing to keep.
            if (auto service = mcp::run_mcp_server(io, events, state)) keep_running(std::move(service));
        });
    };
    transports.osc = control::osc_thread_main;
    return transports;
}

void spawn_control_startup(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                           std::shared_ptr<state::SharedAppState> state, ControlTransports transports) {
    // The handler owns the transports, so the reference that control_startup receives stays valid
    // for the whole call.
    boost::asio::post(io, [&io, events = std::move(events), state = std::move(state),
                           transports = std::move(transports)] { control_startup(io, events, state, transports); });
}

void control_startup(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                     std::shared_ptr<state::SharedAppState> state, const ControlTransports& transports) {
    // Calling an empty std::function would throw, hence the test here and for OSC below.
    if (transports.mcp) transports.mcp(io, events, state);

    state::ControlConfigHandle settings;
    {
        // The state lock is held just long enough to take the handle; the settings are copied
        // after it is released.
        auto locked = state->lock();
        settings = locked->control_config;
    }
    // REST and OSC are both decided from this one copy, so a change made meanwhile cannot split
    // the two decisions. The REST server gets the shared handle instead.
    state::ControlConfig config = settings->copy();

    if (config.rest.enabled) {
        boost::asio::post(io, [&io, events, state, settings] {
            auto service = control::run_rest_server(io, control::RestState{events, state, settings});
            if (service) keep_running(std::move(*service));
        });
    } else {
        LV_LOG_INFO(kLogTarget, "REST control API disabled via settings, not starting");
    }

    if (config.osc.enabled) {
        if (transports.osc) {
            // std::thread copies its arguments, so the detached thread does not depend on the
            // local config, which is gone when this function returns.
            std::thread(transports.osc, events, state, config.osc.bind, config.osc.port).detach();
        }
    } else {
        LV_LOG_INFO(kLogTarget, "OSC control server disabled via settings, not starting");
    }
}

}  // namespace lumavant::app
