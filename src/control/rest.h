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
// require_rest_bearer_auth. Request bodies are never read.
//
// The status route answers later (http::Response::deferred): one waiting thread asks the render
// loop, and a single GetPlaybackState answers every status request that came before it was sent,
// so no io thread waits and at most one such request sits in the render loop's channel. Before a
// round trip it waits up to 5 ms for as many requests as the last one answered.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/app_state.h"
#include "state/control_settings.h"
#include "engine/event_sink.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"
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

// Answers status requests in batches (see above). Its thread lives as long as the object.
class StatusBatcher {
public:
    explicit StatusBatcher(std::shared_ptr<state::SharedAppState> state,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));
    ~StatusBatcher();
    StatusBatcher(const StatusBatcher&) = delete;
    StatusBatcher& operator=(const StatusBatcher&) = delete;

    // Answers `done` once, from the batcher's thread.
    void request(std::function<void(http::Response)> done);

private:
    void run();
    http::Response answer_batch();

    std::shared_ptr<state::SharedAppState> state_;
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void(http::Response)>> pending_;
    std::size_t last_batch_ = 1;  // how many requests the last round trip answered
    bool stopping_ = false;
    std::thread thread_;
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
