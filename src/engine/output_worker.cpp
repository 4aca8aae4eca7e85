/*
 * Passes jobs between one posting thread and one running thread by swapping slot indexes. The
 * mailbox word holds an index in its low two bits and the flags above them; post() trades back_
 * for it, body() trades front_ for it, so the three indexes stay different. Destruction sets the
 * stop flag, which body() tests before it looks for a job.
 */
#include "engine/output_worker.h"

#include <utility>

#include "util/thread.h"

namespace lumavant::engine {

OutputWorker::OutputWorker(Run run) : run_(std::move(run)) {}

util::Result<std::unique_ptr<OutputWorker>> OutputWorker::start(Run run, std::function<void()> first) {
    std::unique_ptr<OutputWorker> worker(new OutputWorker(std::move(run)));
    // The thread keeps a bare pointer to the worker, which stays valid because the worker lives on
    // the heap and its destructor joins before the slots go.
    auto thread = util::spawn_named_thread("render-output", [raw = worker.get(), first = std::move(first)] {
        if (first) first();
        raw->body();
    });
    if (!thread) return util::err(thread.error());
    worker->thread_ = std::move(thread).value();
    return worker;
}

OutputWorker::~OutputWorker() {
    mailbox_.fetch_or(kStopping, std::memory_order_acq_rel);
    mailbox_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool OutputWorker::post() {
    std::uint32_t old = mailbox_.load(std::memory_order_relaxed);
    // The flags of the running thread must survive the swap. From the initial word 2 with back_ 0,
    // the word becomes 4 (slot 0, posted) and back_ becomes 2.
    while (!mailbox_.compare_exchange_weak(old, back_ | kPosted | (old & (kRunning | kStopping)),
                                           std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    back_ = old & kSlot;
    mailbox_.notify_all();
    return (old & kPosted) != 0;
}

std::array<OutputJob*, 2> OutputWorker::handed_over() {
    const std::uint32_t waiting = mailbox_.load(std::memory_order_acquire) & kSlot;
    // The indexes add up to 3, so the thread's slot follows without reading front_, which that
    // thread writes: back_ 2 and waiting 0 give 1.
    const std::uint32_t other = 3 - back_ - waiting;  // the slots are 0, 1 and 2
    return {&slots_[other], &slots_[waiting]};
}

void OutputWorker::wait_idle() const {
    for (std::uint32_t m = mailbox_.load(std::memory_order_acquire); (m & (kPosted | kRunning)) != 0;
         m = mailbox_.load(std::memory_order_acquire)) {
        mailbox_.wait(m, std::memory_order_acquire);
    }
}

void OutputWorker::body() {
    for (;;) {
        std::uint32_t old = mailbox_.load(std::memory_order_acquire);
        if ((old & kStopping) != 0) return;
        if ((old & kPosted) == 0) {
            mailbox_.wait(old, std::memory_order_acquire);
            continue;
        }
        // Take the posted slot; the one just sent goes back into the mailbox for the render thread.
        if (!mailbox_.compare_exchange_weak(old, front_ | kRunning, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
            continue;
        }
        front_ = old & kSlot;
        run_(slots_[front_]);
        // Only this bit is cleared, since a post() during the run may have put a new slot and
        // kPosted in the word.
        mailbox_.fetch_and(~kRunning, std::memory_order_acq_rel);
        mailbox_.notify_all();
    }
}

}  // namespace lumavant::engine
