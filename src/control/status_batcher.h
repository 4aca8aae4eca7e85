#pragma once
// StatusBatcher: how GET /api/status answers later (http::Response::deferred). One waiting thread
// asks the render loop, and a single GetPlaybackState answers every status request that came before
// it was sent, so no io thread waits and at most one such request sits in the render loop's
// channel. Before a round trip it waits up to 5 ms for as many requests as the last one answered.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/message.h"
#include "state/app_state.h"

namespace lumavant::control {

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

}  // namespace lumavant::control
