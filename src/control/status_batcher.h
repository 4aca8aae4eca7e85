#pragma once
// StatusBatcher: how GET /api/status answers later (http::Response::deferred). One waiting thread
// asks the render loop, and a single GetPlaybackState answers every status request that came before
// it was sent, so no io thread waits and at most one such request sits in the render loop's
// channel. Before a round trip it waits up to 5 ms for as many requests as the last one answered.
//
// When the channel is full (other clients' commands crowd it), the batch is answered from the
// render loop's last answer if that is at most kLastStateAge old (the transport then shown is that
// recent; the cue and the brightness are read now), else 503 {"error": "Send failed: no available
// capacity"} with "Retry-After: 1": a read under load is never answered 500. A render loop that is
// missing, gone, silent or drops the reply is still 500 {"error": text}.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback.h"
#include "http/message.h"
#include "state/app_state.h"

namespace lumavant::control {

// How old the render loop's last answer may be to stand in for one the full channel did not let
// through: a few of its frames, well under the half second at which the Live Control page asks.
inline constexpr std::chrono::milliseconds kLastStateAge{250};

// Answers status requests in batches (see above). Its thread lives as long as the object.
class StatusBatcher {
public:
    // `limit`: how long a round trip may take; `last_state_age`: see kLastStateAge.
    explicit StatusBatcher(std::shared_ptr<state::SharedAppState> state,
                           std::chrono::milliseconds limit = std::chrono::seconds(5),
                           std::chrono::milliseconds last_state_age = kLastStateAge);
    ~StatusBatcher();
    StatusBatcher(const StatusBatcher&) = delete;
    StatusBatcher& operator=(const StatusBatcher&) = delete;

    // Answers `done` once, from the batcher's thread.
    void request(std::function<void(http::Response)> done);

private:
    // What a status reply shows of a round trip's answer (not the sequence itself).
    struct Transport {
        bool has_sequence = false;
        std::uint64_t duration_ms = 0;
        bool loop_active = false;
        std::vector<std::string> active_segment_ids;
        std::uint64_t position_ms = 0;
        engine::PlaybackState state = engine::PlaybackState::Stopped;
    };

    void run();
    http::Response answer_batch();
    http::Response status_reply(const Transport& transport);

    std::shared_ptr<state::SharedAppState> state_;
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds last_state_age_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void(http::Response)>> pending_;
    std::size_t last_batch_ = 1;  // how many requests the last round trip answered
    // The render loop's last answer and when it came; only the batcher's thread touches them.
    std::optional<Transport> last_transport_;
    std::chrono::steady_clock::time_point last_transport_at_{};
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lumavant::control
