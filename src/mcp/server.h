#pragma once
// run_mcp_server: brings up the MCP endpoint for AI assistants. It reads the MCP settings once and,
// when they enable it, serves "/mcp" on 127.0.0.1:{port} with a server of its own for as long as
// the returned service is held. Every request passes the Host check, the Origin check and the
// bearer check, in that order, whatever its path; "/mcp" and everything below it go to the transport, any other path is 404.
//
// Log lines (target "lumavant_studio_lib::mcp"):
//   Info  "MCP server disabled via settings, not starting"
//   Error "MCP server failed to bind port {}: {}"
//   Info  "MCP server started on http://127.0.0.1:{}/mcp (auth: password|none)" (the port bound)
// The server does not stop on an error of its own: a failed accept is retried.
#include <cstdint>
#include <memory>

#include "state/app_state.h"
#include "engine/event_sink.h"
#include "http/router.h"
#include "http/server.h"
#include "state/mcp_settings.h"
#include "mcp/transport.h"
#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::mcp {

// The guards around the transport and the 404 fallback.
http::Router build_mcp_router(std::shared_ptr<StreamableHttpTransport> transport, state::McpConfigHandle settings);

// A running MCP server.
class McpService {
public:
    std::uint16_t port() const { return server_->port(); }
    StreamableHttpTransport& transport() { return *transport_; }
    void stop() { server_->stop(); }

private:
    friend util::Result<std::shared_ptr<McpService>> start_mcp_server(boost::asio::io_context&, state::McpConfigHandle,
                                                                    SessionFactory, TransportOptions);
    std::shared_ptr<StreamableHttpTransport> transport_;
    std::unique_ptr<http::Server> server_;
};

// Binds 127.0.0.1 at the settings' port and serves; logs the start line or the bind failure.
util::Result<std::shared_ptr<McpService>> start_mcp_server(boost::asio::io_context& io, state::McpConfigHandle settings,
                                                           SessionFactory sessions, TransportOptions options = {});

// Reads the settings from AppState, logs and ends when they disable the server, else starts it. The
// caller keeps the service for as long as it should serve (the remote start-up: until the process
// ends); none when it did not start.
std::shared_ptr<McpService> run_mcp_server(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                                           std::shared_ptr<state::SharedAppState> state);

}  // namespace lumavant::mcp
