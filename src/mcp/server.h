#pragma once
// run_mcp_server: brings up the MCP endpoint for AI assistants. It reads the MCP settings once and,
// when they enable it, serves "/mcp" on 127.0.0.1:{port} with a server of its own until the process
// ends. Every request passes the Host check, the Origin check and the bearer check, in that order,
// whatever its path; "/mcp" and everything below it go to the transport, any other path is 404.
//
// Log lines (target "lumavant_studio_lib::mcp"):
//   Info  "MCP server disabled via settings, not starting"
//   Error "MCP server failed to bind port {}: {}"
//   Info  "MCP server started on http://127.0.0.1:{}/mcp (auth: password|none)" (the port bound)
// The server does not stop on an error of its own: a failed accept is retried.
#include <cstdint>
#include <memory>

#include "app/app_state.h"
#include "engine/event_sink.h"
#include "http/router.h"
#include "http/server.h"
#include "mcp/config.h"
#include "mcp/transport.h"
#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::mcp {

// The guards around the transport and the 404 fallback.
http::Router build_mcp_router(std::shared_ptr<StreamableHttpTransport> transport, McpConfigHandle settings);

// A running MCP server.
class McpService {
public:
    std::uint16_t port() const { return server_->port(); }
    StreamableHttpTransport& transport() { return *transport_; }
    void stop() { server_->stop(); }

private:
    friend util::Result<std::shared_ptr<McpService>> start_mcp_server(boost::asio::io_context&, McpConfigHandle,
                                                                    SessionFactory, TransportOptions);
    std::shared_ptr<StreamableHttpTransport> transport_;
    std::unique_ptr<http::Server> server_;
};

// Binds 127.0.0.1 at the settings' port and serves; logs the start line or the bind failure.
util::Result<std::shared_ptr<McpService>> start_mcp_server(boost::asio::io_context& io, McpConfigHandle settings,
                                                           SessionFactory sessions, TransportOptions options = {});

// The task spawned by the control start-up: reads the settings from AppState, logs and ends when
// they disable the server, else starts it and keeps it until the process ends. The service is also
// returned (for tests); none when it did not start.
std::shared_ptr<McpService> run_mcp_server(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                                           std::shared_ptr<app::SharedAppState> state);

}  // namespace lumavant::mcp
