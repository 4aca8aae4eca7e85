#pragma once
// The output thread "render-output": maps and sends frame N while the render thread renders frame
// N+1. The render thread hands over one frame at a time and never waits for it: it posts a job only
// while the worker is idle (busy() false) and touches nothing the job uses until the worker is idle
// again. The handshake is two counters, so neither side takes a lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "model/color.h"
#include "util/result.h"

namespace lumavant::engine {

// One frame for the output stage: its pixels (the render thread's other buffer), the number of
// frames that reached the output stage before it, and the output the DMX monitor captures in this
// frame (set only in frames where the monitor is due).
struct OutputJob {
    std::vector<model::LinRgba> pixels;
    std::uint64_t frame_counter = 0;
    std::optional<std::size_t> monitor_index;
};

class OutputWorker {
public:
    using Run = std::function<void(OutputJob&)>;

    // Starts the thread; fails with the system's cause when it cannot be created.
    static util::Result<std::unique_ptr<OutputWorker>> start(Run run);

    // Stops the thread after the job it runs (a job posted but not begun is dropped) and joins it.
    ~OutputWorker();
    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;

    // True from post() until the job has run. Render thread only.
    bool busy() const { return finished_.load(std::memory_order_acquire) != posted_; }

    // The job to fill before post(); only while not busy.
    OutputJob& job() { return job_; }

    // Hands the filled job to the thread. Never waits.
    void post();

    // Waits until the posted job has run. For tests and shutdown; the frame never calls it.
    void wait_idle() const;

private:
    explicit OutputWorker(Run run);
    void body();

    Run run_;
    OutputJob job_;
    std::uint64_t posted_ = 0;                 // written by the render thread only
    std::atomic<std::uint64_t> signal_{0};     // posted_, published to the thread
    std::atomic<std::uint64_t> finished_{0};   // the last job the thread has run
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace lumavant::engine
