#include <utility>  // before Asio

#include <future>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/remote_start.h"
#include "logging/capture.h"

namespace lumavant::app {
namespace {

using logging::Level;

std::shared_ptr<state::SharedAppState> state_with(state::ControlConfig config) {
    state::AppState record;
    record.control_config = std::make_shared<state::SharedControlConfig>(std::move(config));
    return state::new_app_state(std::move(record));
}

TEST(ControlStartup, StartsMcpFirstAndLogsWhatIsOff) {
    boost::asio::io_context io;  // never run: the REST task stays queued
    logging::ScopedCapture capture;
    std::vector<std::string> order;
    ControlTransports transports;
    transports.mcp = [&](boost::asio::io_context&, std::shared_ptr<engine::EventSink>,
                         std::shared_ptr<state::SharedAppState>) { order.push_back("mcp"); };

    // A default configuration has both servers off. MCP is started regardless and adds no log
    // record of its own.
    control_startup(io, nullptr, state_with(state::ControlConfig{}), transports);
    EXPECT_EQ(order, std::vector<std::string>{"mcp"});
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "REST control API disabled via settings, not starting");
    EXPECT_EQ(records[1].message, "OSC control server disabled via settings, not starting");
    EXPECT_EQ(records[0].level, Level::Info);
    EXPECT_EQ(records[0].target, "lumavant_studio_lib::control");

    capture.clear();
    state::ControlConfig both;
    both.rest.enabled = true;
    both.osc.enabled = true;
    both.osc.port = 9100;
    // The promise makes the test wait until the OSC function has been called, even if that happens
    // on another thread.
    std::promise<std::pair<std::string, std::uint16_t>> osc_started;
    transports.osc = [&](std::shared_ptr<engine::EventSink>, std::shared_ptr<state::SharedAppState>, std::string bind,
                         std::uint16_t port) { osc_started.set_value({bind, port}); };
    control_startup(io, nullptr, state_with(both), transports);
    EXPECT_EQ(osc_started.get_future().get(), std::make_pair(std::string("127.0.0.1"), std::uint16_t{9100}));
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace lumavant::app
