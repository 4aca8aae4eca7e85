#include "engine/output_worker.h"

#include <utility>

#include "util/thread.h"

namespace lumavant::engine {

OutputWorker::OutputWorker(Run run) : run_(std::move(run)) {}

util::Result<std::unique_ptr<OutputWorker>> OutputWorker::start(Run run) {
    std::unique_ptr<OutputWorker> worker(new OutputWorker(std::move(run)));
    auto thread = util::spawn_named_thread("render-output", [raw = worker.get()] { raw->body(); });
    if (!thread) return util::err(thread.error());
    worker->thread_ = std::move(thread).value();
    return worker;
}

OutputWorker::~OutputWorker() {
    stopping_.store(true, std::memory_order_release);
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void OutputWorker::post() {
    ++posted_;
    signal_.store(posted_, std::memory_order_release);
    signal_.notify_one();
}

void OutputWorker::wait_idle() const {
    for (std::uint64_t done = finished_.load(std::memory_order_acquire); done != posted_;
         done = finished_.load(std::memory_order_acquire)) {
        finished_.wait(done, std::memory_order_acquire);
    }
}

void OutputWorker::body() {
    std::uint64_t seen = 0;
    for (;;) {
        signal_.wait(seen, std::memory_order_acquire);
        seen = signal_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        run_(job_);
        finished_.store(seen, std::memory_order_release);
        finished_.notify_all();
    }
}

}  // namespace lumavant::engine
