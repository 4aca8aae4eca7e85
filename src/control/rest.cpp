/*
 * Turns REST requests into control actions and cue triggers, and their results into replies.
 * build_rest_router nests two routers: the page router is tried first, and its fallback hands
 * everything else to the API router with its two guards. run_rest_server resolves the configured
 * address, creates the StatusBatcher, starts the listener and returns both in a RestService, which
 * the caller must keep for as long as the server is to run. Handlers hold shared pointers by copy,
 * so what they use lives as long as the router does.
 */
#include "control/rest.h"

#include <netdb.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "actions/control_actions.h"
#include "control/query.h"
#include "control/rest_guard.h"
#include "actions/cue_trigger.h"
#include "actions/render_sender.h"
#include "json/writer.h"
#include "logging/log.h"
#include "util/oneshot.h"

namespace lumavant::control {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::control::rest";
constexpr std::size_t kMaxBodyBytes = 64 * 1024;

http::Response json_reply(int status, const json::Value& body) { return http::json_response(status, json::to_compact(body)); }

http::Response error_reply(int status, std::string_view text) {
    return json_reply(status, json::Value::object({{"error", text}, {"ok", false}}));
}

// For actions that return no value: a failure becomes a 400 with the action's own text, whatever
// its cause.
http::Response action_reply(const util::Status& status) {
    if (!status) return error_reply(400, status.error());
    return json_reply(200, json::Value::object({{"ok", true}}));
}

http::Response list_cues(const RestState& rest) {
    json::Array entries;
    {
        // The lock covers only the building of the entries. The JSON text is written after it is
        // released, so a long cue list does not hold up other users of the state for that time.
        auto locked = rest.state->lock();
        entries.reserve(locked->cues.size());
        for (const model::Cue& cue : locked->cues) {
            entries.push_back(json::Value::object({{"kind", model::cue_kind(cue)}, {"label", cue.label}, {"number", cue.number}}));
        }
    }
    return json_reply(200, json::Value::object({{"cues", json::Value(std::move(entries))}}));
}

// The status is chosen from the error text: one that contains "not found" gives 404, any other
// 400. Rewording that error in the cue trigger would therefore change the status clients see. The
// event sink may be null and is passed on as it is.
http::Response cue_go(const RestState& rest, const std::string& id) {
    auto name = actions::trigger_cue(*rest.state, rest.events.get(), id);
    if (!name) return error_reply(name.error().find("not found") != std::string::npos ? 404 : 400, name.error());
    return json_reply(200, json::Value::object({{"cue", *name}, {"ok", true}}));
}

// A bad query is answered with the bare error text, a failed seek with a JSON error object, so
// clients meet two shapes of 400 on this route.
http::Response playback_position(const RestState& rest, const http::Request& request) {
    auto ms = query_u64(request.query, "ms");
    if (!ms) return http::text_response(400, ms.error());
    return action_reply(actions::control_seek(*rest.state, *ms));
}

// The value may be infinite here, as for "value=1e50", since query_f32 leaves limits to its
// caller. The reply carries the value the action returns, which need not be the one sent.
http::Response set_brightness(const RestState& rest, const http::Request& request) {
    auto value = query_f32(request.query, "value");
    if (!value) return http::text_response(400, value.error());
    auto stored = actions::control_set_brightness(*rest.state, rest.events.get(), *value);
    if (!stored) return error_reply(400, stored.error());
    return json_reply(200, json::Value::object({{"ok", true}, {"value", *stored}}));
}

// GET and POST alike (HEAD comes with GET).
void get_and_post(http::Router& router, const std::string& pattern, const http::Handler& handler) {
    router.get(pattern, handler);
    router.post(pattern, handler);
}

// bind:port, as written in the log lines.
std::string address_text(std::string_view bind, std::uint16_t port) { return fmt::format("{}:{}", bind, port); }

// The first address `bind` resolves to, as numeric text.
util::Result<std::string> resolve_bind(const std::string& bind) {
    addrinfo hints{};
    // One socket type keeps the lookup from listing an address once per type. The family stays
    // unspecified, so the first result may be IPv4 or IPv6.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int error = ::getaddrinfo(bind.c_str(), nullptr, &hints, &found);
    if (error != 0) return util::err(::gai_strerror(error));
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST writes the address itself and asks for no host name. The list is freed before
    // the error is looked at, so both outcomes release it.
    error = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (error != 0) return util::err(::gai_strerror(error));
    return std::string(text);
}

}  // namespace


http::Router build_rest_router(const RestState& rest, std::shared_ptr<StatusBatcher> batcher) {
    http::Router api;
    // Must be added before the bearer check to stay the outer layer: a request refused here never
    // reaches the token comparison and so does not count as a wrong guess.
    api.use(require_rest_same_site(rest.settings));
    api.use(require_rest_bearer_auth(rest.settings));
    api.get("/api/cues", [rest](http::Request&) { return list_cues(rest); });
    get_and_post(api, "/api/cue/{id}/go", [rest](http::Request& request) { return cue_go(rest, request.params["id"]); });
    get_and_post(api, "/api/playback/play", [rest](http::Request&) { return action_reply(actions::control_play(*rest.state)); });
    get_and_post(api, "/api/playback/pause",
                 [rest](http::Request&) { return action_reply(actions::control_pause(*rest.state)); });
    get_and_post(api, "/api/playback/stop", [rest](http::Request&) { return action_reply(actions::control_stop(*rest.state)); });
    get_and_post(api, "/api/playback/position",
                 [rest](http::Request& request) { return playback_position(rest, request); });
    // Unlike the playback routes, GET and POST differ here: GET only reads the brightness and POST
    // sets it, so get_and_post would not do.
    api.get("/api/brightness", [rest](http::Request&) {
        return json_reply(200, json::Value::object({{"value", actions::read_master_brightness(*rest.state)}}));
    });
    api.post("/api/brightness", [rest](http::Request& request) { return set_brightness(rest, request); });
    // The handler returns at once and the batcher calls `done` later from its own thread, so no
    // server thread waits for the render loop. The captured pointer keeps the batcher alive for
    // the router and for the deferred call.
    api.get("/api/status", [batcher](http::Request&) {
        return http::deferred_response([batcher](std::function<void(http::Response)> done) {
            batcher->request(std::move(done));
        });
    });
    api.fallback([](http::Request&) {
        http::Response response;
        response.status = 404;
        return response;
    });

    http::Router pages;
    auto page = [](http::Request&) {
        http::Response response = http::text_response(200, live_control_page(), "text/html; charset=utf-8");
        response.headers.set("Content-Security-Policy", live_control_page_csp());
        response.headers.set("X-Content-Type-Options", "nosniff");
        return response;
    };
    pages.get("/", page);
    pages.get("/index.html", page);
    pages.fallback(api.as_handler());
    return pages;
}

util::Result<std::shared_ptr<RestService>> run_rest_server(boost::asio::io_context& io, RestState rest) {
    // A copy taken once: a later change of bind or port does not move this listener. The guards
    // get the live handle instead and do see a changed token.
    state::ControlConfig config = rest.settings->copy();
    std::string address = address_text(config.rest.bind, config.rest.port);
    auto resolved = resolve_bind(config.rest.bind);
    if (!resolved) {
        LV_LOG_ERROR(kLogTarget, "REST control API failed to bind {}: {}", address, resolved.error());
        return util::err(resolved.error());
    }

    auto service = std::make_shared<RestService>();
    // The batcher starts its thread right here. If the server then fails to start, the early
    // return drops the service, and the thread is joined when the batcher's last owner goes.
    service->batcher_ = std::make_shared<StatusBatcher>(rest.state);
    http::ServerOptions options;
    options.address = *resolved;
    options.port = config.rest.port;
    options.max_body_bytes = kMaxBodyBytes;
    // Every route takes its arguments from the path and query: none waits for a body.
    options.reads_bodies = false;
    auto server = http::Server::start(io, options, build_rest_router(rest, service->batcher_).as_handler());
    if (!server) {
        LV_LOG_ERROR(kLogTarget, "REST control API failed to bind {}: {}", address, server.error());
        return util::err(server.error());
    }
    service->server_ = std::move(*server);
    // The port is asked of the server because a configured port of 0 lets the system pick one.
    LV_LOG_INFO(kLogTarget, "REST control API started on http://{}/api",
                address_text(config.rest.bind, service->server_->port()));
    if (!is_loopback_address(*resolved) && config.rest.password_hash.empty()) {
        LV_LOG_WARN(kLogTarget,
                    "REST control API listens on {} without an access token; other machines are refused until "
                    "a token is set",
                    address);
    }
    return service;
}

}  // namespace lumavant::control
