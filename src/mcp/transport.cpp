/*
 * Serves JSON-RPC over HTTP in sessions: a POST brings messages, a GET holds a session's event
 * stream and a DELETE ends the session. A POST is validated, matched to a new, live or parked
 * session and given a reservation for its requests. It is then answered at once, or through a
 * worker pool with a deferred response when it contains a tool call. The transport's mutex_ guards
 * the session map, the places and the list of streams, while each session's mutex guards its
 * counters and flags. Where both are needed, mutex_ comes first. A sweeper thread retires idle
 * sessions.
 */
#include "mcp/transport.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "effects/lua/script_run.h"
#include "json/record.h"
#include "json/writer.h"
#include "logging/log.h"
#include "util/crypto.h"
#include "util/text.h"
#include "util/thread.h"

namespace lumavant::mcp {

// One message already checked by read_message. The id stays null for a notification, and method
// and params stay empty for a response, so kind has to be looked at first.
struct RpcMessage {
    enum class Kind { Request, Notification, Response } kind = Kind::Request;
    json::Value id;
    std::string method;
    json::Value params;
};

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::mcp";
// Hex encoding doubles this, so an id is 32 characters long.
constexpr std::size_t kSessionIdBytes = 16;
// Counted from the moment a GET claims the stream until the server hands over the stream object.
constexpr std::chrono::seconds kStreamOpenLimit{60};

json::Value error_object(int code, std::string_view message) {
    return json::Value::object({{"code", code}, {"message", message}});
}

// Echoes the request's id so the client can match the answer, and sets either error or result,
// never both.
std::string answer_text(const json::Value& id, const RpcOutcome& outcome) {
    json::Value answer = json::Value::object({{"jsonrpc", "2.0"}, {"id", id}});
    if (const auto* failure = std::get_if<RpcError>(&outcome)) {
        answer.set("error", error_object(failure->code, failure->message));
    } else {
        answer.set("result", std::get<json::Value>(outcome));
    }
    return json::to_compact(answer);
}

// A refusal of the transport: the status with a JSON-RPC error body that has no id.
http::Response refusal(int status, int code, std::string_view message) {
    json::Value body =
        json::Value::object({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", error_object(code, message)}});
    return http::json_response(status, json::to_compact(body));
}

constexpr int kServerError = -32000;
constexpr std::string_view kSessionNotFound = "Session not found";
constexpr std::string_view kTooManySessions = "Service Unavailable: too many MCP sessions";

// The media type of a Content-Type value, without parameters and blanks.
std::string_view media_type(std::string_view value) {
    // Without a semicolon find gives npos and substr keeps the whole value. "application/json;
    // charset=utf-8" yields "application/json".
    return util::trim(value.substr(0, value.find(';')), util::kBlanks);
}

bool accepts_event_stream(const http::Request& request) {
    for (std::string_view accept : request.headers.get_all("Accept")) {
        std::size_t start = 0;
        // The equal case matters after a trailing comma: start then equals the size, substr gives
        // an empty item, and the loop ends at the missing comma.
        while (start <= accept.size()) {
            std::size_t comma = accept.find(',', start);
            std::string_view item = accept.substr(start, comma == std::string_view::npos ? accept.npos : comma - start);
            if (http::iequals(media_type(item), "text/event-stream")) return true;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return false;
}

// Null and fractional ids are refused, so each request carries an id its answer can repeat.
bool is_valid_id(const json::Value& id) { return id.is_string() || id.is_integer(); }

// The presence of a method separates calls from responses, and the presence of an id then
// separates requests from notifications. Anything that fits none of these gives nullopt, which
// makes read_messages reject the whole body.
std::optional<RpcMessage> read_message(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const std::string* version = value["jsonrpc"].get_string();
    if (!version || *version != "2.0") return std::nullopt;
    RpcMessage message;
    const json::Value* method = value.find("method");
    const json::Value* id = value.find("id");
    if (method) {
        if (!method->is_string()) return std::nullopt;
        message.method = method->as_string();
        const json::Value& params = value["params"];
        if (!params.is_null() && !params.is_object() && !params.is_array()) return std::nullopt;
        message.params = params;
        // Tests whether the key is there, not its value: an explicit null id is refused as invalid
        // instead of passing as a notification.
        if (id) {
            if (!is_valid_id(*id)) return std::nullopt;
            message.kind = RpcMessage::Kind::Request;
            message.id = *id;
        } else {
            message.kind = RpcMessage::Kind::Notification;
        }
        return message;
    }
    if (!id || (!value.contains("result") && !value.contains("error"))) return std::nullopt;
    message.kind = RpcMessage::Kind::Response;
    message.id = *id;
    return message;
}

// The messages of a body, or none when one of them is not a JSON-RPC message.
std::optional<std::vector<RpcMessage>> read_messages(const json::Value& body) {
    std::vector<RpcMessage> messages;
    // A batch is taken whole or not at all. If the third of four items is malformed, the first two
    // are discarded too, before any handler has run. An empty batch is refused as well.
    if (const json::Array* batch = body.get_array()) {
        if (batch->empty()) return std::nullopt;
        for (const json::Value& item : *batch) {
            auto message = read_message(item);
            if (!message) return std::nullopt;
            messages.push_back(std::move(*message));
        }
        return messages;
    }
    auto message = read_message(body);
    if (!message) return std::nullopt;
    messages.push_back(std::move(*message));
    return messages;
}

// The kind is checked too, so a notification that happens to be called "initialize" cannot open a
// session.
bool is_initialize(const RpcMessage& message) {
    return message.kind == RpcMessage::Kind::Request && message.method == "initialize";
}

// An empty string means that no random bytes were available; post turns it into a 500 rather than
// open a session under a guessable or repeated id.
std::string new_session_id() {
    auto bytes = util::random_bytes(kSessionIdBytes);
    if (!bytes) return {};
    return util::hex_encode(std::span<const std::uint8_t>(*bytes));
}

}  // namespace

// Shared by the map, the list of streams, the requests at work and the queued jobs, so it can
// outlive its map entry. The ended flag tells those holders that the session was closed after they
// had found it.
struct StreamableHttpTransport::Session {
    std::string id;
    std::string client;  // the peer address of its initialize
    std::shared_ptr<McpHandler> handler;
    // Guarded by `mutex`.
    std::mutex mutex;
    Clock::time_point last_activity;
    // Counts messages, not connections: a POST with three requests, one of them a tool call, adds
    // 3 here but only 1 to calls_awaited.
    std::size_t requests_in_work = 0;
    std::size_t calls_awaited = 0;  // requests in work whose connection waits for the answer
    std::uint64_t work_us = 0;       // worker time of its calls run so far
    bool last_call_heavy = false;  // its last call kept a worker kHeavyCall or longer
    bool stream_claimed = false;  // a GET has been answered and its stream not yet ended
    Clock::time_point claimed_at;
    // Null between the claim of a GET and the opening of its stream, so stream_claimed, not this
    // pointer, says whether the place is taken.
    std::shared_ptr<http::EventStream> stream;
    Clock::time_point next_keep_alive;
    // Set once and never cleared; a parked session that returns gets a new object instead.
    bool ended = false;
    // The stop request of the scripts its calls run; replaced once it has been given.
    std::shared_ptr<effects::lua::RunCancel> cancel = std::make_shared<effects::lua::RunCancel>();

    // False when the session ended after the request had found it.
    bool touch() {
        std::lock_guard lock(mutex);
        last_activity = Clock::now();
        return !ended;
    }
    enum class Reservation { taken, over_limit, ended };
    // Checks and counts under one lock, so two POSTs cannot both take the last room. With a limit
    // of 8 and 6 in work, a batch of 3 would make 9 and is refused whole, with nothing counted.
    Reservation reserve(std::size_t count, std::size_t limit) {
        std::lock_guard lock(mutex);
        if (ended) return Reservation::ended;
        if (requests_in_work + count > limit) return Reservation::over_limit;
        requests_in_work += count;
        last_activity = Clock::now();
        return Reservation::taken;
    }
    // Must be given the count that reserve accepted, exactly once: the counter is unsigned and
    // would wrap below zero, after which the session could neither idle out nor accept requests.
    void release(std::size_t count) {
        std::lock_guard lock(mutex);
        requests_in_work -= count;
        last_activity = Clock::now();
    }
    // Connections that may still take an answer: the calls' and the stream's.
    std::size_t connections() const { return calls_awaited + (stream_claimed ? 1 : 0); }
};

namespace {

using Session = StreamableHttpTransport::Session;

// Answers the requests among `messages` in order; calls of the tools are answered busy when
// `calls_refused`.
std::string answer_requests(Session& session, const std::vector<RpcMessage>& messages, std::chrono::milliseconds retry,
                            bool calls_refused) {
    std::string body = http::format_sse_retry(retry);
    for (const RpcMessage& message : messages) {
        // Notifications and responses get no event, so the body holds one event for each request,
        // in the order sent.
        if (message.kind != RpcMessage::Kind::Request) continue;
        RpcOutcome outcome;
        // Only tool calls are turned away; other requests in the same batch are still handled when
        // the pool has no room.
        if (calls_refused && message.method == "tools/call") {
            outcome = RpcError{rpc_code::internal_error, std::string(kServerBusy)};
        } else {
            // An exception becomes the error of its own request, so the rest of the batch is still
            // answered and the caller goes on to give back its reservation. The details go to the
            // log, while the client sees only a general text.
            try {
                outcome = session.handler->handle_request(message.method, message.params);
            } catch (const std::exception& failure) {
                LV_LOG_ERROR(kLogTarget, "MCP request {} failed: {}", message.method, failure.what());
                outcome = RpcError{rpc_code::internal_error, "Internal error"};
            } catch (...) {
                LV_LOG_ERROR(kLogTarget, "MCP request {} failed", message.method);
                outcome = RpcError{rpc_code::internal_error, "Internal error"};
            }
        }
        body += http::format_sse_event("message", answer_text(message.id, outcome), "");
    }
    return body;
}

// A null session_id leaves the session header out; post names the session only in answers to an
// initialize.
http::Response event_stream_answer(std::string body, const std::string* session_id) {
    http::Response response;
    response.status = 200;
    response.headers.set("Content-Type", "text/event-stream");
    response.headers.set("Cache-Control", "no-cache");
    if (session_id) response.headers.set(std::string(kSessionHeader), *session_id);
    response.body = std::move(body);
    return response;
}

}  // namespace

// Two pools with threads of their own keep long scripts from occupying the workers that serve the
// other tools. The queue length and the per-session limit are the same for both.
StreamableHttpTransport::StreamableHttpTransport(SessionFactory factory, TransportOptions options)
    : factory_(std::move(factory)),
      options_(std::move(options)),
      places_(SessionLimits{options_.max_sessions, options_.max_served_weight, options_.max_unused_sessions,
                            options_.max_unused_weight, options_.initialized_within,
                            options_.max_parked_sessions}),
      script_pool_(options_.call_threads, options_.call_queue, options_.max_calls_per_session, "mcp-call"),
      tool_pool_(options_.tool_threads, options_.call_queue, options_.max_calls_per_session, "mcp-tool") {
    if (!options_.runs_script) options_.runs_script = tool_runs_script;
    // Started in the body because run_sweeper uses the lock, the places and the session map at
    // once, so they must be constructed by then. If no thread can be had, the transport still
    // serves, but idle sessions stay.
    auto sweeper = util::spawn_named_thread("mcp-sessions", [this] { run_sweeper(); });
    if (sweeper) {
        sweeper_ = std::move(*sweeper);
    } else {
        LV_LOG_ERROR(kLogTarget, "MCP sessions will not expire: {}", sweeper.error());
    }
}

// The sweeper is joined first, so nothing walks the map while the sessions are being ended.
StreamableHttpTransport::~StreamableHttpTransport() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the sweeper cannot check the flag, miss the notification and then
        // sleep through a whole interval.
        stopping_ = true;
    }
    stop_wake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    std::vector<std::shared_ptr<http::EventStream>> streams;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, session] : sessions_) {
            std::lock_guard session_lock(session->mutex);
            session->ended = true;
            if (session->stream) streams.push_back(session->stream);
        }
    }
    // Closed after both locks are released, since the close callback takes the session's mutex. It
    // may also reach the pools, which still exist at this point.
    for (auto& stream : streams) stream->close();
}

std::size_t StreamableHttpTransport::session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void StreamableHttpTransport::run_sweeper() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The predicate lets a stop end the wait early and absorbs spurious wake-ups, so a sweep
        // comes after a full interval.
        stop_wake_.wait_for(lock, options_.sweep_interval, [this] { return stopping_; });
        if (stopping_) break;
        // sweep locks mutex_ itself and the mutex is not recursive, so it must be free during the
        // call.
        lock.unlock();
        sweep(Clock::now());
        lock.lock();
    }
}

void StreamableHttpTransport::sweep(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& session = *it->second;
        std::lock_guard session_lock(session.mutex);
        // A stream that the server never opened (its header could not be written) frees its place.
        if (session.stream_claimed && !session.stream && now - session.claimed_at >= kStreamOpenLimit) {
            session.stream_claimed = false;
        }
        // Taken from the claim, so a stream still waiting to be opened protects its session just
        // like an open one.
        bool streaming = session.stream_claimed;
        if (session.stream && session.stream->is_open() && now >= session.next_keep_alive) {
            session.stream->send_comment("keep-alive");
            // Counted from now instead of from the time that was due, so a late sweep sends one
            // comment and not several to catch up. The real spacing is rounded up to the next
            // sweep.
            session.next_keep_alive = now + options_.keep_alive;
        }
        // A session unused but for a stream that has ended goes as early as one never used; a
        // served one is parked, its place free for another.
        auto step = places_.step(session.id);
        // The further a session has come, the more its own limit applies: park_after once it was
        // served, session_idle when it has only posted, unused_session_idle otherwise.
        auto idle_limit = step == SessionStep::served   ? options_.park_after
                          : step == SessionStep::posted ? options_.session_idle
                                                        : options_.unused_session_idle;
        // All three conditions are needed. A long call refreshes last_activity only at its start
        // and end, so the count of requests is what protects it in between.
        if (!streaming && session.requests_in_work == 0 && now - session.last_activity >= idle_limit) {
            // A false result means that the session is not kept as parked. It is then ended for
            // good, and a request that already holds it is told so by touch or reserve.
            if (!places_.park(session.id, now)) {
                session.ended = true;
                places_.remove(session.id);
            }
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    // Once a parked id is forgotten here, find_session answers it with 404 and the client has to
    // initialize again.
    places_.forget_parked(now - options_.served_silence);
}

http::Response StreamableHttpTransport::handle(http::Request& request) {
    if (request.method == "POST") return post(request);
    if (request.method == "GET") return get(request);
    if (request.method == "DELETE") return remove(request);
    http::Response response = refusal(405, kServerError, "Method not allowed");
    // HTTP requires a 405 to list the methods that are allowed.
    response.headers.set("Allow", "GET, POST, DELETE");
    return response;
}

// The caller holds mutex_. The sessions are handed back instead of being closed here, because
// end_dropped closes streams and has to run after that lock is released.
std::vector<std::shared_ptr<Session>> StreamableHttpTransport::take_dropped(const std::vector<std::string>& giving_way) {
    std::vector<std::shared_ptr<Session>> dropped;
    for (const std::string& id : giving_way) {
        auto found = sessions_.find(id);
        if (found == sessions_.end()) continue;
        {
            std::lock_guard lock(found->second->mutex);
            // Set before the entry leaves the map, so a request that found the session earlier
            // gets a 404 from touch or reserve instead of starting work in it.
            found->second->ended = true;
        }
        dropped.push_back(std::move(found->second));
        sessions_.erase(found);
    }
    return dropped;
}

// The returned function reads sessions_ and locks the session it is asked about. It must therefore
// be called with mutex_ held and no session mutex held.
SessionPlaces::Busy StreamableHttpTransport::busy_check() const {
    // A live connection: a request in work, or a stream held.
    return [this](const std::string& id) {
        auto found = sessions_.find(id);
        // An id without a live session, such as a parked one, has no connection and counts as not
        // busy.
        if (found == sessions_.end()) return false;
        std::lock_guard session_lock(found->second->mutex);
        return found->second->requests_in_work > 0 || found->second->stream_claimed;
    };
}

// The caller holds mutex_. In contrast to take_dropped, ended stays false and the id stays known
// to places_, which is what lets find_session revive it.
void StreamableHttpTransport::take_parked(const std::vector<std::string>& parked) {
    // Idle, with no connection left: nothing to end but the handler. A request that found the
    // session a moment before is still answered by it; the next one brings it back.
    for (const std::string& id : parked) sessions_.erase(id);
}

// Must run without mutex_ or the session's lock. Calls are withdrawn from both pools, because a
// session may have script calls in one and plain tool calls in the other.
void StreamableHttpTransport::end_dropped(const std::shared_ptr<Session>& session) {
    if (!session) return;
    std::shared_ptr<http::EventStream> stream;
    {
        std::lock_guard lock(session->mutex);
        stream = session->stream;
    }
    if (stream) stream->close();  // its close callback takes the session's lock
    script_pool_.withdraw(session->id);
    tool_pool_.withdraw(session->id);
}

// Records the POST with the places and makes room for it if needed. False means there was no
// place, which post reports as 503. The sessions that gave way are only marked under the lock and
// are closed after it.
bool StreamableHttpTransport::admit_post(const std::shared_ptr<Session>& session, bool serves, std::size_t weight) {
    std::vector<std::shared_ptr<Session>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (!sessions_.contains(session->id)) return true;  // ended meanwhile: the request finds out
        auto admission = places_.post(session->id, serves, weight, Clock::now(), busy_check());
        if (!admission.admitted) return false;
        dropped = take_dropped(admission.giving_way);
        take_parked(admission.parked);
    }
    for (const auto& gone : dropped) end_dropped(gone);
    return true;
}

// Stops work whose answer nobody can receive any more. While another call is still awaited or the
// stream is claimed, it does nothing, so one lost connection does not cancel the calls of the
// others.
void StreamableHttpTransport::connection_gone(const std::shared_ptr<Session>& session) {
    std::shared_ptr<effects::lua::RunCancel> stop;
    {
        std::lock_guard lock(session->mutex);
        if (session->connections() > 0 || session->requests_in_work == 0) return;
        // Calls already queued or running hold this same object and are stopped through it. The
        // fresh one keeps the next call from being cancelled before it begins.
        stop = std::move(session->cancel);
        session->cancel = std::make_shared<effects::lua::RunCancel>();
    }
    // Done with the session's mutex released, since the callbacks of its jobs lock it.
    script_pool_.withdraw(session->id);
    tool_pool_.withdraw(session->id);
    stop->cancel();
}

// Returns null when the request goes no further, with answer saying why. The exception is a parked
// session looked up with revive false: answer is then left as the caller prepared it.
std::shared_ptr<Session> StreamableHttpTransport::find_session(const http::Request& request, http::Response& answer,
                                                               bool revive) {
    std::optional<std::string_view> id = request.headers.get(kSessionHeader);
    if (!id || id->empty()) {
        answer = refusal(400, kServerError, "Bad Request: Mcp-Session-Id header is required");
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(std::string(*id));
    if (found != sessions_.end()) return found->second;
    if (!places_.is_parked(std::string(*id))) {
        answer = refusal(404, kServerError, kSessionNotFound);
        return nullptr;
    }
    // A parked session has no handler or stream to shut down, so giving up its place is all that
    // ending it takes.
    if (!revive) {
        places_.remove(std::string(*id));
        return nullptr;
    }
    // A session that gave way while idle comes back as it left: served, with a handler of its own.
    auto now = Clock::now();
    auto admission = places_.revive(std::string(*id), kSessionWeight, now, busy_check());
    if (!admission.admitted) {
        answer = refusal(503, kServerError, kTooManySessions);
        return nullptr;
    }
    take_parked(admission.parked);
    auto session = std::make_shared<Session>();
    session->id = std::string(*id);
    // Taken from the reviving request, since the object that held the earlier address is gone.
    session->client = client_address(request.remote_address);
    // Runs with mutex_ held, as it does in post, so a factory that called back into this
    // transport, for instance session_count, would deadlock.
    session->handler = factory_();
    session->last_activity = now;
    sessions_.emplace(session->id, session);
    return session;
}

// The checks run from cheap to costly: headers, JSON, message form, and only then the session. A
// malformed POST therefore neither opens a session nor counts as activity of one.
http::Response StreamableHttpTransport::post(http::Request& request) {
    std::optional<std::string_view> content_type = request.headers.get("Content-Type");
    if (!content_type || !http::iequals(media_type(*content_type), "application/json"))
        return refusal(415, kServerError, "Unsupported Media Type: Content-Type must be application/json");
    if (!accepts_event_stream(request))
        return refusal(406, kServerError, "Not Acceptable: Client must accept text/event-stream");
    auto body = json::parse_value(request.body);
    if (!body) return refusal(400, rpc_code::parse_error, "Parse error");
    auto messages = read_messages(*body);
    if (!messages) return refusal(400, rpc_code::invalid_request, "Invalid Request");

    bool initializing = false;
    for (const RpcMessage& message : *messages) initializing = initializing || is_initialize(message);
    // In a batch, the messages beside the initialize would belong to a session that does not exist
    // yet.
    if (initializing && messages->size() > 1)
        return refusal(400, rpc_code::invalid_request, "Invalid Request: initialize must be sent alone");

    std::size_t requests = 0;
    bool serves = false;  // a request that asks for real work
    bool calls = false;
    bool scripts = false;
    for (const RpcMessage& message : *messages) {
        if (message.kind != RpcMessage::Kind::Request) continue;
        ++requests;
        serves = serves || serves_work(message.method);
        if (message.method != "tools/call") continue;
        calls = true;
        const std::string* tool = message.params["name"].get_string();
        // A single script call sends the whole POST to the script pool. A missing or non-string
        // tool name counts as no script.
        scripts = scripts || (tool && options_.runs_script(*tool));
    }
    // Only an initialize adds weight, as its body carries what the client says about itself. The
    // share of the body is capped: a 200-byte body adds 200, a huge one only kPeerInfoBytes.
    std::size_t weight = initializing ? kSessionWeight + std::min(request.body.size(), kPeerInfoBytes) : 0;

    std::shared_ptr<Session> session;
    bool opened = false;
    // With a session header, even an empty one, an initialize takes the other branch and goes to
    // the existing session, or is refused there.
    if (initializing && !request.headers.get(kSessionHeader)) {
        std::string id = new_session_id();
        if (id.empty()) return refusal(500, rpc_code::internal_error, "no random source for a session id");
        std::vector<std::shared_ptr<Session>> dropped;
        {
            // Admission, removal of those giving way and insertion happen under one lock, so no
            // other thread sees a place taken without its session in the map.
            std::lock_guard lock(mutex_);
            auto now = Clock::now();
            std::string client = client_address(request.remote_address);
            auto admission = places_.open(id, client, weight, now);
            dropped = take_dropped(admission.giving_way);
            if (admission.admitted) {
                session = std::make_shared<Session>();
                session->id = id;
                session->client = std::move(client);
                session->handler = factory_();
                session->last_activity = now;
                sessions_.emplace(id, session);
                opened = true;
            }
        }
        // Comes before the refusal below, so sessions already taken from the map are closed
        // whether or not the new one was admitted.
        for (const auto& gone : dropped) end_dropped(gone);
        if (!opened) return refusal(503, kServerError, kTooManySessions);
    } else {
        http::Response answer;
        session = find_session(request, answer);
        if (!session) return answer;
        if (!admit_post(session, serves, weight)) return refusal(503, kServerError, kTooManySessions);
    }

    // Notifications and responses alone refresh the session's activity and get an empty 202; they
    // are not passed to the handler.
    if (requests == 0) {
        if (!session->touch()) return refusal(404, kServerError, kSessionNotFound);
        http::Response accepted;
        accepted.status = 202;
        return accepted;
    }
    // Points into the session, which the local shared pointer keeps alive; run_calls makes a copy
    // for its callbacks.
    const std::string* named = opened || initializing ? &session->id : nullptr;
    auto reservation = session->reserve(requests, options_.max_requests_per_session);
    if (reservation == Session::Reservation::ended) return refusal(404, kServerError, kSessionNotFound);
    // The refusal is a normal event stream with an error for each request, so the client can match
    // it by id. Nothing was reserved, so nothing is released.
    if (reservation == Session::Reservation::over_limit) {
        std::string text = http::format_sse_retry(options_.retry);
        for (const RpcMessage& message : *messages) {
            if (message.kind != RpcMessage::Kind::Request) continue;
            text += http::format_sse_event(
                "message", answer_text(message.id, RpcError{rpc_code::internal_error, std::string(kServerBusy)}), "");
        }
        return event_stream_answer(std::move(text), named);
    }
    // Without a tool call the answers are computed on the calling thread and the reservation is
    // returned right after.
    if (!calls) {
        std::string text = answer_requests(*session, *messages, options_.retry, false);
        session->release(requests);
        return event_stream_answer(std::move(text), named);
    }
    // The messages become shared because the deferred callback and the queued job run after post
    // has returned.
    return run_calls(session, std::make_shared<std::vector<RpcMessage>>(std::move(*messages)), named, requests,
                     scripts);
}

// Takes over the reservation made by post. It is given back either in the answer function, for a
// run or a refused call, or in the branch for a connection that went away before the start.
http::Response StreamableHttpTransport::run_calls(std::shared_ptr<Session> session,
                                                  std::shared_ptr<std::vector<RpcMessage>> messages,
                                                  const std::string* named, std::size_t requests, bool scripts) {
    // Guarded by the session's mutex. Settled once: by the answer, or by the connection that waited
    // for it going away, which the server may learn of on another thread before it has started
    // the call.
    struct CallState {
        bool started = false;
        bool settled = false;
    };
    auto call = std::make_shared<CallState>();
    std::optional<std::string> session_id;
    if (named) session_id = *named;
    CallPool& pool = scripts ? script_pool_ : tool_pool_;
    auto retry = options_.retry;
    // The connection waits for the answer without holding an io thread.
    http::Response response = http::deferred_response([this, &pool, session, messages, session_id, retry, requests,
                                                       call](std::function<void(http::Response)> done) {
        auto answer = [session, messages, session_id, retry, requests, call, done](bool refused) {
            std::string text = answer_requests(*session, *messages, retry, refused);
            {
                std::lock_guard lock(session->mutex);
                // The exchange lets only the first of answer and abandonment lower the count. If
                // the connection left during the call, on_abandoned has already done it and this
                // line changes nothing.
                if (!std::exchange(call->settled, true)) --session->calls_awaited;
                session->requests_in_work -= requests;
                session->last_activity = Clock::now();
            }
            // Sent after the counters are updated and with the lock released, so a client that
            // reacts at once does not find its finished requests still counted against the limit.
            done(event_stream_answer(std::move(text), session_id ? &*session_id : nullptr));
        };
        std::uint64_t served_before = 0;
        bool heavy = false;
        // The call's cancel is the session's as it is queued: a caller gone while the call still
        // waits (or is being handed to a worker) cancels it before its script begins, while the
        // session's calls after that get a fresh one.
        std::shared_ptr<effects::lua::RunCancel> stop;
        bool gone = false;
        {
            std::lock_guard lock(session->mutex);
            // If the abandonment came first, calls_awaited was never raised, and on_abandoned,
            // seeing started false, did not lower it either. Reading and setting both flags under
            // one lock keeps these two sides in agreement.
            gone = call->settled;
            call->started = true;
            if (gone) {
                session->requests_in_work -= requests;
            } else {
                ++session->calls_awaited;
                served_before = session->work_us;
                heavy = session->last_call_heavy;
                stop = session->cancel;
            }
        }
        if (gone) {  // its connection went before the call began: nothing runs for nobody
            // Called after this POST's requests are subtracted, so it acts only if the session has
            // other work left with no connection to receive it.
            connection_gone(session);
            done(http::text_response(503, "Service Unavailable"));
            return;
        }
        CallPool::Job job;
        job.run = [answer, stop, session] {
            // Held for the whole job, so scripts run while answering are tied to the stop request
            // captured at queueing.
            effects::lua::RunCancelScope scope(stop);
            // What the answer costs, its serialising included, counts against its session.
            const auto began = Clock::now();
            answer(false);
            const auto took = Clock::now() - began;
            std::lock_guard lock(session->mutex);
            // Adds up over the life of this session object: a call of 2.5 ms adds 2500. The pool
            // is given the total as it stood when a call is submitted.
            session->work_us += static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(took).count());
            // Replaced by each call instead of accumulated, so one short call clears the mark left
            // by a long one.
            session->last_call_heavy = took >= kHeavyCall;
        };
        job.refuse = [answer] { answer(true); };
        // When the pool does not take the job, the refusal below runs on this thread, and the
        // client gets a busy error instead of waiting.
        if (pool.try_submit(CallOwner{session->client, session->id}, served_before, heavy, job)) return;
        job.refuse();
    });
    response.on_abandoned = [this, session, call] {
        {
            std::lock_guard lock(session->mutex);
            // An answer that settled the call first leaves nothing to undo, and the session's
            // other work goes on.
            if (std::exchange(call->settled, true)) return;
            if (call->started) --session->calls_awaited;
        }
        connection_gone(session);
    };
    return response;
}

// Claims the session's single stream now, while the stream object arrives later through the
// event_stream callback. The session is looked up first, so a parked one can be brought back by
// this request.
http::Response StreamableHttpTransport::get(http::Request& request) {
    if (!accepts_event_stream(request))
        return refusal(406, kServerError, "Not Acceptable: Client must accept text/event-stream");
    http::Response answer;
    std::shared_ptr<Session> session = find_session(request, answer);
    if (!session) return answer;
    std::vector<std::shared_ptr<Session>> dropped;
    {
        // Held from the clean-up of the list to the new entry, so two GETs cannot both pass the
        // max_streams check with one place left.
        std::lock_guard lock(mutex_);
        // The sessions holding streams, oldest stream first; those whose stream has ended leave.
        std::erase_if(streaming_, [](const std::shared_ptr<Session>& holder) {
            std::lock_guard holder_lock(holder->mutex);
            return holder->ended || !holder->stream_claimed;
        });
        {
            // Scoped so that it is released before take_dropped locks another session: two session
            // mutexes are never held together here. No other GET can claim the stream in between,
            // because mutex_ stays held.
            std::lock_guard session_lock(session->mutex);
            if (session->ended) return refusal(404, kServerError, kSessionNotFound);
            if (session->stream_claimed)
                return refusal(409, kServerError, "Conflict: Only one SSE stream is allowed per session");
        }
        // When the streams are used up, the oldest one whose session has not been served gives
        // way. If all holders are served, the newcomer is refused.
        if (streaming_.size() >= options_.max_streams) {
            auto unserved = std::find_if(streaming_.begin(), streaming_.end(), [this](const auto& holder) {
                return places_.step(holder->id) != SessionStep::served;
            });
            if (unserved == streaming_.end()) return refusal(503, kServerError, kTooManySessions);
            // Both uses of the holder's id come before the erase, which invalidates the iterator.
            places_.remove((*unserved)->id);
            dropped = take_dropped({(*unserved)->id});
            streaming_.erase(unserved);
        }
        std::lock_guard session_lock(session->mutex);
        // Claimed before the stream exists, so a second GET arriving in the gap gets the 409.
        session->stream_claimed = true;
        session->claimed_at = Clock::now();
        session->last_activity = session->claimed_at;
        streaming_.push_back(session);
    }
    for (const auto& gone : dropped) end_dropped(gone);
    http::Response response;
    response.status = 200;
    response.headers.set(std::string(kSessionHeader), session->id);
    // The session holds the stream and the stream holds its close callback; a strong pointer in
    // that callback would close the circle and keep both alive.
    std::weak_ptr<Session> weak = session;
    auto retry = options_.retry;
    auto keep_alive = options_.keep_alive;
    response.event_stream = [this, weak, retry, keep_alive](std::shared_ptr<http::EventStream> stream) {
        auto session = weak.lock();
        if (!session) {
            stream->close();
            return;
        }
        {
            std::lock_guard lock(session->mutex);
            // The session may have been ended between the claim and this call. No close callback
            // is set yet, so closing under the lock cannot come back for the same mutex.
            if (session->ended) {
                stream->close();
                return;
            }
            session->stream = stream;
            session->next_keep_alive = Clock::now() + keep_alive;
        }
        stream->send_retry(retry);
        stream->on_close([this, weak] {
            auto session = weak.lock();
            if (!session) return;
            {
                // Clearing the claim lets the client open a new stream. The lock ends before
                // connection_gone, which takes it again and stops the work if no awaited call
                // remains.
                std::lock_guard lock(session->mutex);
                session->stream.reset();
                session->stream_claimed = false;
                session->last_activity = Clock::now();
            }
            connection_gone(session);
        });
    };
    return response;
}

// A live session leaves the map first and is marked ended afterwards, so new requests no longer
// find it and those already holding it are refused when they touch or reserve.
http::Response StreamableHttpTransport::remove(http::Request& request) {
    http::Response answer;
    answer.status = 200;  // a parked session: ended without coming back
    std::shared_ptr<Session> session = find_session(request, answer, false);
    if (!session) return answer;
    {
        std::lock_guard lock(mutex_);
        // The place is given up only by the thread that really took the entry out of the map.
        if (sessions_.erase(session->id) > 0) places_.remove(session->id);
    }
    std::shared_ptr<http::EventStream> stream;
    {
        std::lock_guard lock(session->mutex);
        session->ended = true;
        stream = session->stream;
    }
    if (stream) stream->close();  // outside the lock: its close callback takes it
    http::Response ended;
    ended.status = 200;
    return ended;
}

}  // namespace lumavant::mcp
