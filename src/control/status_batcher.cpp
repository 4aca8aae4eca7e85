/*
 * Answers status requests in batches, so that many clients share one round trip to the render
 * loop. request() queues a callback and wakes the worker thread, which gathers briefly, takes the
 * whole queue, asks for one snapshot and gives the same response to each callback. When the render
 * loop's channel is full, a recent earlier snapshot is used instead. mutex_ guards the queue and
 * the stop flag; the remembered snapshot belongs to the worker and is used without it.
 */
#include "control/status_batcher.h"

#include "actions/control_actions.h"
#include "actions/render_sender.h"
#include "engine/playback.h"
#include "json/writer.h"
#include "model/cue.h"
#include "util/channel.h"

namespace lumavant::control {

namespace {

constexpr std::chrono::milliseconds kGatherTime{5};

http::Response json_reply(int status, const json::Value& body) { return http::json_response(status, json::to_compact(body)); }

}  // namespace

// The thread starts during construction, and members are initialised in the order of their
// declaration, so thread_ must be declared after everything run() uses.
StatusBatcher::StatusBatcher(std::shared_ptr<state::SharedAppState> state, std::chrono::milliseconds limit,
                             std::chrono::milliseconds last_state_age)
    : state_(std::move(state)), limit_(limit), last_state_age_(last_state_age), thread_([this] { run(); }) {}

// The flag is set under the mutex so that the worker cannot miss it between its test and its wait.
// Requests already queued are still answered before the join returns.
StatusBatcher::~StatusBatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// May be called from any thread and does not wait for the answer; `done` runs later on the worker
// thread.
void StatusBatcher::request(std::function<void(http::Response)> done) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(done));
    }
    wake_.notify_one();
}

void StatusBatcher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, nothing left to answer
        // The render loop answers at the start of its next frame, so a short wait costs nothing
        // but lets the clients of the last batch come back and share this round trip.
        wake_.wait_for(lock, kGatherTime, [this] { return stopping_ || pending_.size() >= last_batch_; });
        // This size is the next round's target: after a batch of 3 the worker stops gathering once
        // 3 requests are queued, or after 5 ms if fewer come.
        last_batch_ = pending_.size();
        std::vector<std::function<void(http::Response)>> batch;
        batch.swap(pending_);
        // Released for the round trip and the callbacks, so request() is not blocked meanwhile and
        // a callback may call it itself. Such newcomers land in the emptied queue and form the
        // next batch.
        lock.unlock();
        // Everything in `batch` arrived before this round trip is sent.
        http::Response answer = answer_batch();
        for (auto& done : batch) done(answer);
        lock.lock();
    }
}

http::Response StatusBatcher::answer_batch() {
    static constexpr actions::AskTexts kTexts{actions::kSendFailedPrefix, "Render loop dropped the reply",
                                              "Timeout waiting for snapshot"};
    // A full channel is recognised by its error text alone, so this must match what
    // ask_render_loop builds. If the two drifted apart, a full channel would be answered with 500
    // and the remembered snapshot never used.
    static const std::string kChannelFull =
        std::string(actions::kSendFailedPrefix) + std::string(util::send_error_text(util::SendError::Full));
    auto sender = actions::render_sender(*state_, actions::kRenderLoopNotStarted);
    if (!sender) return json_reply(500, json::Value::object({{"error", sender.error()}}));
    auto snapshot = actions::ask_render_loop<engine::PlaybackSnapshot>(
        *sender, [](auto reply) { return engine::cmd::GetPlaybackState{std::move(reply), false}; }, limit_, kTexts);
    const auto now = std::chrono::steady_clock::now();
    if (snapshot) {
        Transport transport;
        transport.has_sequence = snapshot->sequence.has_value();
        // Without a sequence the duration is 0 and the loop flag false.
        transport.duration_ms = transport.has_sequence ? snapshot->sequence->duration_ms : 0;
        transport.loop_active = transport.has_sequence && snapshot->sequence->loop_active;
        transport.active_segment_ids = std::move(snapshot->active_segment_ids);
        transport.position_ms = snapshot->position_ms;
        transport.state = snapshot->state;
        last_transport_ = std::move(transport);
        last_transport_at_ = now;
    } else if (snapshot.error() != kChannelFull) {
        // Other failures, such as a timeout or a dropped reply, are reported even when a recent
        // snapshot is at hand.
        return json_reply(500, json::Value::object({{"error", snapshot.error()}}));
    } else if (!last_transport_ || now - last_transport_at_ > last_state_age_) {
        // The channel is full and there is no snapshot yet, or only one older than
        // last_state_age_. The client is told to come back in a second.
        http::Response busy = json_reply(503, json::Value::object({{"error", snapshot.error()}}));
        busy.headers.set("Retry-After", "1");
        return busy;
    }
    return status_reply(*last_transport_);
}

http::Response StatusBatcher::status_reply(const Transport& transport) {
    json::Value active_cue;
    float brightness = 1.0f;
    {
        // The cue and the brightness are read from the state at this moment, so they are current
        // even when the transport values come from an earlier snapshot.
        auto locked = state_->lock();
        if (locked->active_cue) active_cue = model::active_cue_value(*locked->active_cue);
        brightness = locked->master_brightness;
    }
    json::Array segments;
    for (const std::string& id : transport.active_segment_ids) segments.emplace_back(id);
    return json_reply(200, json::Value::object({{"active_cue", std::move(active_cue)},
                                                {"active_segment_ids", json::Value(std::move(segments))},
                                                {"duration_ms", transport.duration_ms},
                                                {"has_sequence", transport.has_sequence},
                                                {"loop_active", transport.loop_active},
                                                {"master_brightness", brightness},
                                                {"position_ms", transport.position_ms},
                                                {"state", engine::playback_state_name(transport.state)}}));
}

}  // namespace lumavant::control
