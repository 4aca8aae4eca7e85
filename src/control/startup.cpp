/*
 * Starts the control servers the settings ask for and waits for none of them.
 * spawn_control_startup posts control_startup to the io_context, which calls the MCP transport,
 * reads the settings and then starts REST and OSC if enabled. REST runs on the io_context, OSC on
 * a detached thread. MCP and OSC come in as functions that a caller can replace or leave empty.
 * The io_context is held by reference and must outlive the posted tasks.
 */
#include "control/startup.h"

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

namespace lumavant::control {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::control";

// The REST servers run until the process ends.
void keep_running(std::shared_ptr<RestService> service) {
    static std::mutex mutex;
    // Allocated and never freed, so no service is destroyed by static cleanup at exit.
    static std::vector<std::shared_ptr<RestService>>* running = new std::vector<std::shared_ptr<RestService>>();
    std::lock_guard lock(mutex);
    running->push_back(std::move(service));
}

}  // namespace

ControlTransports default_control_transports() {
    ControlTransports transports;
    transports.mcp = [](boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                        std::shared_ptr<app::SharedAppState> state) {
        // An independent task: nothing waits for the MCP server or holds on to it.
        boost::asio::post(io, [&io, events = std::move(events), state = std::move(state)] {
            mcp::run_mcp_server(io, events, state);
        });
    };
    transports.osc = osc_thread_main;
    return transports;
}

void spawn_control_startup(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                           std::shared_ptr<app::SharedAppState> state, ControlTransports transports) {
    boost::asio::post(io, [&io, events = std::move(events), state = std::move(state),
                           transports = std::move(transports)] { control_startup(io, events, state, transports); });
}

void control_startup(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                     std::shared_ptr<app::SharedAppState> state, const ControlTransports& transports) {
    if (transports.mcp) transports.mcp(io, events, state);

    ControlConfigHandle settings;
    {
        // The lock is held only to copy the handle. REST gets that handle and follows later
        // changes, while `config` is a snapshot that decides what starts now.
        auto locked = state->lock();
        settings = locked->control_config;
    }
    ControlConfig config = settings->copy();

    if (config.rest.enabled) {
        // Posted as a task of its own, so a slow name lookup does not delay the OSC start below. A
        // failure is already logged by run_rest_server and leaves the rest running.
        boost::asio::post(io, [&io, events, state, settings] {
            auto service = run_rest_server(io, RestState{events, state, settings});
            if (service) keep_running(std::move(*service));
        });
    } else {
        LV_LOG_INFO(kLogTarget, "REST control API disabled via settings, not starting");
    }

    if (config.osc.enabled) {
        if (transports.osc) {
            // std::thread copies its arguments, so the bind text outlives `config`.
            std::thread(transports.osc, events, state, config.osc.bind, config.osc.port).detach();
        }
    } else {
        LV_LOG_INFO(kLogTarget, "OSC control server disabled via settings, not starting");
    }
}

}  // namespace lumavant::control
