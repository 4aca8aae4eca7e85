#include "control/status_batcher.h"

#include "actions/control_actions.h"
#include "actions/render_sender.h"
#include "engine/playback.h"
#include "json/writer.h"
#include "model/cue.h"

namespace lumavant::control {

namespace {

constexpr std::chrono::milliseconds kGatherTime{5};

http::Response json_reply(int status, const json::Value& body) { return http::json_response(status, json::to_compact(body)); }

}  // namespace

StatusBatcher::StatusBatcher(std::shared_ptr<state::SharedAppState> state, std::chrono::milliseconds limit)
    : state_(std::move(state)), limit_(limit), thread_([this] { run(); }) {}

StatusBatcher::~StatusBatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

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
        last_batch_ = pending_.size();
        std::vector<std::function<void(http::Response)>> batch;
        batch.swap(pending_);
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
    auto sender = actions::render_sender(*state_, actions::kRenderLoopNotStarted);
    if (!sender) return json_reply(500, json::Value::object({{"error", sender.error()}}));
    auto snapshot = actions::ask_render_loop<engine::PlaybackSnapshot>(
        *sender, [](auto reply) { return engine::cmd::GetPlaybackState{std::move(reply)}; }, limit_, kTexts);
    if (!snapshot) return json_reply(500, json::Value::object({{"error", snapshot.error()}}));
    json::Value active_cue;
    float brightness = 1.0f;
    {
        auto locked = state_->lock();
        if (locked->active_cue) active_cue = model::active_cue_value(*locked->active_cue);
        brightness = locked->master_brightness;
    }
    json::Array segments;
    for (const std::string& id : snapshot->active_segment_ids) segments.emplace_back(id);
    const bool has_sequence = snapshot->sequence.has_value();
    return json_reply(
        200, json::Value::object({{"active_cue", std::move(active_cue)},
                                  {"active_segment_ids", json::Value(std::move(segments))},
                                  {"duration_ms", has_sequence ? snapshot->sequence->duration_ms : 0},
                                  {"has_sequence", has_sequence},
                                  {"loop_active", has_sequence && snapshot->sequence->loop_active},
                                  {"master_brightness", brightness},
                                  {"position_ms", snapshot->position_ms},
                                  {"state", engine::playback_state_name(snapshot->state)}}));
}

}  // namespace lumavant::control
