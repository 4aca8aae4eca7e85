#pragma once
// The REST control API: its routes over the control actions and the cue trigger, the Live Control
// page, and the server that serves them on its own listener.
//
//   "/" and "/index.html"            the Live Control page (outside the guards)
//   GET     /api/cues                {"cues":[{"kind","label","number"}...]}
//   GET/POST /api/cue/{id}/go        {"cue":name,"ok":true} | 404/400 {"error","ok":false}
//   GET/POST /api/playback/play|pause|stop, /api/playback/position?ms=N
//   GET     /api/brightness          {"value":v};   POST /api/brightness?value=v
//   GET     /api/status              the playback status with the active cue and the brightness
//   anything else                    404, empty body
// Every API path, its 405 answers and the 404 go through require_rest_same_site and then
// require_rest_bearer_auth. Request bodies are never read. The status route answers later, from a
// StatusBatcher (control/status_batcher.h).
#include <cstdint>
#include <memory>
#include <string>

#include "state/app_state.h"
#include "state/control_settings.h"
#include "engine/event_sink.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"
#include "control/status_batcher.h"
#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::control {

// What every handler receives.
struct RestState {
    std::shared_ptr<engine::EventSink> events;  // may be null
    std::shared_ptr<state::SharedAppState> state;
    state::ControlConfigHandle settings;
};

// The whole router: page routes, then the guarded API router for everything else.
http::Router build_rest_router(const RestState& rest, std::shared_ptr<StatusBatcher> batcher);

// The Live Control page, and the Content-Security-Policy sent with it: its one inline script by
// hash, requests to its own origin only, never framed.
const std::string& live_control_page();
const std::string& live_control_page_csp();

// A running REST server.
class RestService {
public:
    std::uint16_t port() const { return server_->port(); }
    void stop() { server_->stop(); }

private:
    friend util::Result<std::shared_ptr<RestService>> run_rest_server(boost::asio::io_context&, RestState);
    std::shared_ptr<StatusBatcher> batcher_;
    std::unique_ptr<http::Server> server_;
};

// Reads bind and port from the settings, resolves the bind text, listens and logs
// "REST control API started on http://{bind}:{port}/api" (the port actually bound), or logs
// "REST control API failed to bind {address}: {reason}" and fails with the reason.
util::Result<std::shared_ptr<RestService>> run_rest_server(boost::asio::io_context& io, RestState rest);

}  // namespace lumavant::control
