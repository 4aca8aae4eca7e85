/*
 * Starts the MCP endpoint and wires its request path. run_mcp_server takes the settings handle out
 * of the app state, ends there when the settings disable the server, and otherwise gives
 * start_mcp_server a factory that makes a new McpHandler on each call. start_mcp_server creates
 * the transport first, because the router's "/mcp" handler shares it with the service, and then
 * binds the HTTP server around that router.
 */
#include "mcp/server.h"

#include "logging/log.h"
#include "mcp/guards.h"

namespace lumavant::mcp {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::mcp";
constexpr const char* kLoopback = "127.0.0.1";

}  // namespace

http::Router build_mcp_router(std::shared_ptr<StreamableHttpTransport> transport, state::McpConfigHandle settings) {
    http::Router router;
    router.use(check_host_header());
    router.use(check_origin_header());
    router.use(require_bearer_auth(std::move(settings)));
    // The handler's own shared_ptr keeps the transport alive for as long as the router holds the
    // handler.
    router.mount("/mcp", [transport](http::Request& request) { return transport->handle(request); });
    router.fallback([](http::Request&) {
        http::Response not_found;
        not_found.status = 404;
        return not_found;
    });
    return router;
}

util::Result<std::shared_ptr<McpService>> start_mcp_server(boost::asio::io_context& io, state::McpConfigHandle settings,
                                                           SessionFactory sessions, TransportOptions options) {
    // A snapshot, used for the port alone; the bearer check is given the handle itself.
    state::McpConfig config = settings->copy();
    auto service = std::make_shared<McpService>();
    service->transport_ = std::make_shared<StreamableHttpTransport>(std::move(sessions), options);
    http::ServerOptions server_options;
    server_options.address = kLoopback;
    server_options.port = config.port;
    server_options.max_body_bytes = 1024 * 1024;
    // Standing event streams hold their connections; calls may wait for the render loop or a script.
    server_options.max_connections = 256;
    server_options.deferred_timeout = std::chrono::seconds(120);
    auto server =
        http::Server::start(io, server_options, build_mcp_router(service->transport_, settings).as_handler());
    if (!server) {
        LV_LOG_ERROR(kLogTarget, "MCP server failed to bind port {}: {}", config.port, server.error());
        return util::err(server.error());
    }
    service->server_ = std::move(*server);
    bool password = !settings->password_hash().empty();
    LV_LOG_INFO(kLogTarget, "MCP server started on http://{}:{}/mcp (auth: {})", kLoopback,
                service->server_->port(), password ? "password" : "none");
    return service;
}

std::shared_ptr<McpService> run_mcp_server(boost::asio::io_context& io, std::shared_ptr<engine::EventSink> events,
                                           std::shared_ptr<state::SharedAppState> state) {
    state::McpConfigHandle settings;
    {
        // The lock is held only to take the handle; this scope ends it before the settings are
        // read or the server starts.
        auto locked = state->lock();
        settings = locked->mcp_config;
    }
    if (!settings->copy().enabled) {
        LV_LOG_INFO(kLogTarget, "MCP server disabled via settings, not starting");
        return nullptr;
    }
    SessionFactory sessions = [events, state] { return std::make_shared<McpHandler>(ToolContext{events, state}); };
    auto service = start_mcp_server(io, settings, std::move(sessions));
    // start_mcp_server has already logged the error, so the caller gets the same null as for a
    // disabled server.
    if (!service) return nullptr;
    return *service;
}

}  // namespace lumavant::mcp
