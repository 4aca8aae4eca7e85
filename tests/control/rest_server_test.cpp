/*
 * Starts the REST control server on real loopback sockets and checks what a client and the log
 * see. Each test makes its own IoPool and ControlHarness, builds the server's state from the
 * harness, starts on port 0 and asks the service which port it got. Requests go out from the test
 * thread while the pool's threads serve them. At the end the service is stopped before the pool
 * whose context it was started with.
 */
#include <gtest/gtest.h>

#include "control/rest.h"
#include "control/control_harness.h"
#include "http/client.h"
#include "http/io_pool.h"
#include "http/slow_senders.h"
#include "logging/capture.h"

namespace lumavant::control {
namespace {

using logging::Level;
using testing::ControlHarness;

RestState rest_state_on(ControlHarness& h, std::string bind, std::uint16_t port) {
    state::ControlConfig config;
    config.rest.enabled = true;
    config.rest.bind = std::move(bind);
    config.rest.port = port;
    return RestState{h.events, h.state, std::make_shared<state::SharedControlConfig>(config)};
}

TEST(RestServer, ResolvesItsBindTextAndReportsAPortInUse) {
    logging::ScopedCapture capture;
    http::IoPool pool(1, "rest-test");
    ControlHarness h;
    auto first = run_rest_server(pool.context(), rest_state_on(h, "localhost", 0));
    ASSERT_TRUE(first) << first.error();
    std::uint16_t port = (*first)->port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(capture.contains(Level::Info, "REST control API started on http://localhost:" + std::to_string(port) +
                                                  "/api"));

    http::Request request;
    request.method = "GET";
    request.target = "/api/brightness";
    auto answer = http::fetch("127.0.0.1", port, request);
    ASSERT_TRUE(answer) << answer.error();
    // Compared as text, so the trailing ".0" of the number counts too.
    EXPECT_EQ(answer->body, R"({"value":1.0})");

    // The first service still holds the port, so this start must fail, with exactly one matching
    // error record.
    auto second = run_rest_server(pool.context(), rest_state_on(h, "127.0.0.1", port));
    ASSERT_FALSE(second);
    auto failures = capture.find(Level::Error, "REST control API failed to bind 127.0.0.1:" + std::to_string(port) + ": ");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].target, "lumavant_studio_lib::control::rest");
    (*first)->stop();
    pool.stop();
}

TEST(RestServer, SlowBodiesDoNotLockOutANewClient) {
    http::IoPool pool(2, "rest-test");
    ControlHarness h;
    auto service = run_rest_server(pool.context(), rest_state_on(h, "127.0.0.1", 0));
    ASSERT_TRUE(service) << service.error();
    std::uint16_t port = (*service)->port();
    // The senders live until the test ends, so the GET below has to be answered beside their POSTs
    // by two pool threads.
    http::testing::SlowSenders senders(port, 300, "POST /api/brightness?value=1");
    http::Request request;
    request.method = "GET";
    request.target = "/api/brightness";
    auto answer = http::fetch("127.0.0.1", port, request, std::chrono::seconds(3));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    (*service)->stop();
    pool.stop();
}

}  // namespace
}  // namespace lumavant::control
