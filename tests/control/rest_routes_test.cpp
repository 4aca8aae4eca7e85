/*
 * Drives the complete REST router without a network: Routes builds it over a test harness, and
 * call() hands it requests directly. Status requests may come back as deferred answers that wait
 * for the render loop, so a test either plays that loop with finish() or waits with await() while
 * nobody reads the channel. Other commands are checked by what arrives in the harness's channel,
 * by the shared state and by the emitted events. The cases also cover a missing render loop, a
 * full channel and a token set after the router was built.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "actions/control_actions.h"
#include "control/rest.h"
#include "control/status_batcher.h"
#include "control/control_harness.h"
#include "json/writer.h"

namespace lumavant::control {
namespace {

using testing::ControlHarness;
using namespace std::chrono_literals;

// The router with what it works on. The settings handle is shared with the router, so a test can
// replace the settings later and the next request sees them.
struct Routes {
    // Without a render loop, commands fail as "not started". `last_state_age` limits how old the
    // loop's last answer may be and still serve a status request when the channel is full.
    explicit Routes(bool render_loop = true, std::chrono::milliseconds last_state_age = kLastStateAge)
        : h(render_loop) {
        settings = std::make_shared<state::SharedControlConfig>(state::ControlConfig{});
        batcher = std::make_shared<StatusBatcher>(h.state, 2s, last_state_age);
        router = build_rest_router(RestState{h.events, h.state, settings}, batcher);
    }

    http::Response call(std::string method, std::string target) {
        http::Request request;
        request.method = std::move(method);
        request.target = target;
        std::size_t question = target.find('?');
        // Without a "?" the position is npos and substr returns the whole target, so the path is
        // right in both cases. "/api/brightness?value=2" gives the query "value=2".
        request.path = target.substr(0, question);
        if (question != std::string::npos) request.query = target.substr(question + 1);
        request.remote_address = "127.0.0.1";
        // A local Host together with the loopback sender is what the same-site check asks for
        // while no token is set; without it a request would be refused with 403.
        request.headers.add("Host", "127.0.0.1:9848");
        return router.handle(request);
    }

    // A deferred answer as it comes, with nobody taking from the render loop's channel.
    static http::Response await(http::Response response) {
        if (!response.deferred) return response;
        std::promise<http::Response> answer;
        response.deferred([&answer](http::Response a) { answer.set_value(std::move(a)); });
        return answer.get_future().get();
    }

    // A deferred answer, with a stand-in render loop answering every status round trip.
    http::Response finish(http::Response response, engine::PlaybackSnapshot snapshot = {}) {
        if (!response.deferred) return response;
        std::promise<http::Response> answer;
        auto done = answer.get_future();
        response.deferred([&answer](http::Response r) { answer.set_value(std::move(r)); });
        // Waits at most 1 ms for the answer, then looks for one command, until the answer is
        // there. GetPlaybackState gets the given snapshot as its reply; other commands are taken
        // from the channel and dropped, so read them with h.sent() before calling this.
        while (done.wait_for(1ms) != std::future_status::ready) {
            std::optional<engine::RenderCommand> command;
            if (h.receiver.try_receive(command) != util::ReceiveStatus::Received) continue;
            if (auto* ask = std::get_if<engine::cmd::GetPlaybackState>(&*command)) ask->reply.send(snapshot);
        }
        return done.get();
    }

    // Declared first because the constructor builds the batcher and the router from its state and
    // events. It is also destroyed last, after the members that use them.
    ControlHarness h;
    state::ControlConfigHandle settings;
    std::shared_ptr<StatusBatcher> batcher;
    http::Router router;
};

TEST(RestRoutes, StatusReportsTheRenderLoopAndTheState) {
    Routes r;
    http::Response idle = r.finish(r.call("GET", "/api/status"));
    EXPECT_EQ(idle.status, 200);
    EXPECT_EQ(idle.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(idle.body, R"({"active_cue":null,"active_segment_ids":[],"duration_ms":0,"has_sequence":false,)"
                         R"("loop_active":false,"master_brightness":1.0,"position_ms":0,"state":"Stopped"})");

    engine::PlaybackSnapshot playing;
    // The presence of a sequence is what turns has_sequence to true; the duration and the loop
    // flag come from it as well.
    playing.sequence.emplace();
    playing.sequence->duration_ms = 9000;
    playing.sequence->loop_active = true;
    playing.position_ms = 1234;
    playing.state = engine::PlaybackState::Running;
    playing.active_segment_ids = {"seg-a"};
    // The lock is a temporary that ends with the statement, so the state is free again when the
    // status request reads it.
    r.h.state->lock()->active_cue = model::ActiveCue{"3", "Finale", "show"};
    r.h.state->lock()->master_brightness = 0.3f;
    http::Response busy = r.finish(r.call("GET", "/api/status"), playing);
    // The cue and the brightness come from the shared state, the rest from the snapshot. 0.3f is
    // widened to a double before printing, which shows its exact neighbour 0.30000001192092896.
    EXPECT_EQ(busy.body, R"({"active_cue":{"kind":"show","label":"Finale","number":"3"},)"
                         R"("active_segment_ids":["seg-a"],"duration_ms":9000,"has_sequence":true,)"
                         R"("loop_active":true,"master_brightness":0.30000001192092896,"position_ms":1234,)"
                         R"("state":"Running"})");
}

TEST(RestRoutes, StatusWithoutARenderLoopAnswers500) {
    Routes no_loop(false);
    http::Response missing = no_loop.finish(no_loop.call("GET", "/api/status"));
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body, R"({"error":"Render loop not started"})");
}

// Other clients' commands fill the render loop's channel: the status comes from the loop's last
// answer while that is recent, else the client is told to come back; never 500.
TEST(RestRoutes, AStatusReadThatAFullChannelHoldsBackIsAnsweredFromTheLastAnswerOrLater) {
    const std::string busy_body = R"({"error":"Send failed: no available capacity"})";
    {
        // No status has been answered yet, so there is nothing to fall back on and the client gets
        // 503 with Retry-After.
        Routes never_answered;
        never_answered.h.fill_channel();
        http::Response busy = Routes::await(never_answered.call("GET", "/api/status"));
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(busy.headers.get("Retry-After").value_or(""), "1");
        EXPECT_EQ(busy.body, busy_body);
    }
    engine::PlaybackSnapshot playing;
    playing.sequence.emplace();
    playing.sequence->duration_ms = 9000;
    playing.position_ms = 1234;
    playing.state = engine::PlaybackState::Running;
    playing.active_segment_ids = {"seg-a"};
    {
        // 60 s is far longer than the test takes, so a slow machine cannot let the stored answer
        // grow too old.
        Routes recent(true, 60s);
        // This round trip provides the stored answer. It has to run before the channel is filled,
        // as finish() would empty the channel again.
        EXPECT_EQ(recent.finish(recent.call("GET", "/api/status"), playing).status, 200);
        // Changed after the round trip, so a body with 0.5 proves that the brightness is read anew
        // and not stored with the transport.
        recent.h.state->lock()->master_brightness = 0.5f;
        recent.h.fill_channel();
        http::Response last = Routes::await(recent.call("GET", "/api/status"));
        EXPECT_EQ(last.status, 200);
        // The transport as the render loop last told it; the brightness as it is now.
        EXPECT_EQ(last.body, R"({"active_cue":null,"active_segment_ids":["seg-a"],"duration_ms":9000,)"
                             R"("has_sequence":true,"loop_active":false,"master_brightness":0.5,)"
                             R"("position_ms":1234,"state":"Running"})");
    }
    {
        Routes stale(true, 0ms);
        EXPECT_EQ(stale.finish(stale.call("GET", "/api/status"), playing).status, 200);
        stale.h.fill_channel();
        // With a limit of 0 ms the stored answer is too old once the clock has moved on; the pause
        // makes sure that it has.
        std::this_thread::sleep_for(5ms);
        http::Response busy = Routes::await(stale.call("GET", "/api/status"));
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(busy.headers.get("Retry-After").value_or(""), "1");
        EXPECT_EQ(busy.body, busy_body);
    }
}

TEST(RestRoutes, OneRoundTripAnswersEveryWaitingStatusRequest) {
    Routes r;
    std::vector<std::future<http::Response>> answers;
    // Created at full size because the callbacks keep references to the elements, which a growing
    // vector would move.
    std::vector<std::promise<http::Response>> promises(8);
    for (auto& promise : promises) {
        answers.push_back(promise.get_future());
        r.call("GET", "/api/status").deferred([&promise](http::Response a) { promise.set_value(std::move(a)); });
    }
    std::size_t round_trips = 0;
    // Ends the polling if some answer never arrives, instead of looping for ever.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (auto& answer : answers) all = all && answer.wait_for(0s) == std::future_status::ready;
        if (all) break;
        std::optional<engine::RenderCommand> command;
        if (r.h.receiver.try_receive(command) != util::ReceiveStatus::Received) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        EXPECT_EQ(r.h.receiver.queued(), 0u);  // never more than one round trip waiting
        ++round_trips;
        std::get<engine::cmd::GetPlaybackState>(*command).reply.send({});
    }
    for (auto& answer : answers) EXPECT_EQ(answer.get().status, 200);
    // Eight requests may cost two round trips at most: one started by the first request and one
    // more for those that came too late to join it.
    EXPECT_LE(round_trips, 2u);
}

TEST(RestRoutes, BrightnessClampsStoresAndAnswersWidened) {
    Routes r;
    struct Case {
        const char* query;
        int status;
        const char* body;
    };
    // Values outside 0 to 1 are clamped and still answered with 200, even 1e50, which the query
    // reader turns into infinity. A query that does not parse gets 400 with the reader's text as
    // the plain body.
    const std::vector<Case> cases = {
        {"?value=0.3", 200, R"({"ok":true,"value":0.30000001192092896})"},
        {"?value=2", 200, R"({"ok":true,"value":1.0})"},
        {"?value=-1", 200, R"({"ok":true,"value":0.0})"},
        {"?value=1e50", 200, R"({"ok":true,"value":1.0})"},
        {"?value=0.5", 200, R"({"ok":true,"value":0.5})"},
        {"", 400, "Failed to deserialize query string: missing field `value`"},
        {"?value=abc", 400, "Failed to deserialize query string: value: invalid float literal"},
        {"?value=nan", 400, "Failed to deserialize query string: value: invalid float literal"},
    };
    for (const Case& c : cases) {
        http::Response response = r.call("POST", std::string("/api/brightness") + c.query);
        EXPECT_EQ(response.status, c.status) << c.query;
        EXPECT_EQ(response.body, c.body) << c.query;
    }
    // The three refused queries came after 0.5, so this also shows that they left the stored value
    // alone.
    EXPECT_EQ(r.call("GET", "/api/brightness").body, R"({"value":0.5})");
    EXPECT_EQ(r.h.state->lock()->master_brightness, 0.5f);
    auto events = r.h.events->named("master-brightness");
    // One event for each of the five accepted values and none for the three refused ones.
    ASSERT_EQ(events.size(), 5u);
    // The event carries the float itself, so the same 0.3 that the response body shows widened is
    // printed here as "0.3".
    EXPECT_EQ(json::to_compact(events[0].payload), "0.3");  // the f32's own shortest text
    EXPECT_EQ(json::to_compact(events[1].payload), "1.0");
}

TEST(RestRoutes, TransportCuesAndTheRouterAnswers) {
    Routes r;
    // GET works for commands too, not just POST, which is why the Allow header below lists both.
    EXPECT_EQ(r.call("GET", "/api/playback/stop").body, R"({"ok":true})");
    EXPECT_EQ(r.call("POST", "/api/playback/play").body, R"({"ok":true})");
    EXPECT_EQ(r.call("POST", "/api/playback/position?ms=%2B250").body, R"({"ok":true})");
    http::Response negative = r.call("POST", "/api/playback/position?ms=-5");
    EXPECT_EQ(negative.status, 400);
    EXPECT_EQ(negative.body, "Failed to deserialize query string: ms: invalid digit found in string");
    auto sent = r.h.sent();
    // Stop, Play and Seek; the refused position of -5 sent no command. "%2B250" decodes to "+250"
    // and arrives as 250.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<engine::cmd::Stop>(sent[0]));
    EXPECT_TRUE(std::holds_alternative<engine::cmd::Play>(sent[1]));
    EXPECT_EQ(std::get<engine::cmd::Seek>(sent[2]).position_ms, 250u);

    http::Response put = r.call("PUT", "/api/playback/stop");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.headers.get("Allow").value_or(""), "GET, HEAD, POST");
    http::Response unknown = r.call("GET", "/api/nothing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "");

    http::Response cue = r.call("POST", "/api/cue/7/go");
    EXPECT_EQ(cue.status, 404);
    EXPECT_EQ(cue.body, R"({"error":"Cue '7' not found","ok":false})");
    // The byte 0xFF cannot occur in UTF-8, so the id is refused as a bad request before it is
    // looked up as a cue.
    EXPECT_EQ(r.call("GET", "/api/cue/%ff/go").status, 400);
    EXPECT_EQ(r.call("GET", "/api/cues").body, R"({"cues":[]})");

    http::Response page = r.call("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.get("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(r.call("GET", "/index.html").status, 200);

    Routes no_loop(false);
    http::Response play = no_loop.call("POST", "/api/playback/play");
    // A command without a render loop is answered with 400, while the status request answers 500
    // for the same cause.
    EXPECT_EQ(play.status, 400);
    EXPECT_EQ(play.body, R"({"error":"Render loop not started","ok":false})");
}

TEST(RestRoutes, ATokenGuardsTheApiButNotThePage) {
    Routes r;
    state::ControlConfig config;
    // Has the shape of a stored hash, 32 digits, a colon and 64 digits. Its value does not matter,
    // because the requests below send no token.
    config.rest.password_hash = "00112233445566778899aabbccddeeff:" + std::string(64, '0');
    // Replaced after the router was built, so the guard has to read the settings on each request
    // and not once at the start.
    r.settings->replace(config);
    EXPECT_EQ(r.call("GET", "/api/cues").status, 401);
    // An unknown path and a wrong method also give 401 and not 404 or 405: the guard comes before
    // these answers, so they tell nothing about the API to a client without a token.
    EXPECT_EQ(r.call("GET", "/api/nothing").status, 401);
    EXPECT_EQ(r.call("PUT", "/api/playback/stop").status, 401);
    EXPECT_EQ(r.call("GET", "/").status, 200);
}

}  // namespace
}  // namespace lumavant::control
