#pragma once
// The output thread "render-output": maps and sends frame N while the render thread renders frame
// N+1. Three job slots, passed by one atomic word, so neither side takes a lock or waits for the
// other: the render thread fills its slot and posts it, getting back the slot of an older frame; the
// output thread takes the newest posted slot as soon as it is done with the one before. A frame
// posted while an older one still waits replaces it (the older is not sent): frames go out in order,
// the newest first when the output cannot keep up.
#include <atomic>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/shared_mapping.h"
#include "model/color.h"
#include "util/result.h"

namespace lumavant::engine {

// One frame for the output stage: its pixels, the number of frames that reached the output stage
// before it, the output the DMX monitor captures in this frame (set only in frames where the
// monitor is due), when the render thread handed it over, and its shared mapping (opened at the
// hand-over, so that the render thread can help with it before the output thread begins it).
struct OutputJob {
    std::vector<model::LinRgba> pixels;
    SharedMapping mapping;
    std::uint64_t frame_counter = 0;
    std::optional<std::size_t> monitor_index;
    std::chrono::steady_clock::time_point handed_over{};
};

class OutputWorker {
public:
    using Run = std::function<void(OutputJob&)>;

    // Starts the thread, which runs `first` (when set) before it takes any job; fails with the
    // system's cause when it cannot be created.
    static util::Result<std::unique_ptr<OutputWorker>> start(Run run, std::function<void()> first = {});

    // Stops the thread after the job it runs (a job posted but not begun is dropped) and joins it.
    ~OutputWorker();
    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;

    // True while a job runs or waits to run: what the jobs read must not change. Render thread only.
    bool busy() const { return (mailbox_.load(std::memory_order_acquire) & (kPosted | kRunning)) != 0; }

    // The render thread's slot, to fill before post().
    OutputJob& job() { return slots_[back_]; }

    // Hands the filled slot to the thread and makes the render thread's slot another one. Never
    // waits. True when it replaced a job the thread had not yet begun.
    bool post();

    // The jobs handed over that may still run or wait to run, the older first (the render thread's
    // own slot is not among them). Render thread only; by the time they are used either may have
    // been sent.
    std::array<OutputJob*, 2> handed_over();

    // Waits until no job runs or waits. For tests; the frame never calls it.
    void wait_idle() const;

private:
    static constexpr std::uint32_t kSlot = 3;      // the slot index in the mailbox
    static constexpr std::uint32_t kPosted = 4;    // the mailbox's slot waits to run
    static constexpr std::uint32_t kRunning = 8;   // the thread runs its slot
    static constexpr std::uint32_t kStopping = 16;

    explicit OutputWorker(Run run);
    void body();

    Run run_;
    std::array<OutputJob, 3> slots_;
    std::uint32_t back_ = 0;                  // the render thread's slot
    std::uint32_t front_ = 1;                 // the output thread's slot
    std::atomic<std::uint32_t> mailbox_{2};   // the third slot and the flags
    std::thread thread_;
};

}  // namespace lumavant::engine
