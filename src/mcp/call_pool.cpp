#include "mcp/call_pool.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "util/thread.h"

namespace lumavant::mcp {

CallPool::CallPool(std::size_t threads, std::size_t capacity, std::string name) : capacity_(capacity) {
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) {
        auto worker = util::spawn_named_thread(fmt::format("{}-{}", name, i), [this] { run(); });
        if (worker) {
            workers_.push_back(std::move(*worker));
        } else {
            LV_LOG_ERROR("lumavant_studio_lib::mcp", "no worker thread for MCP calls: {}", worker.error());
        }
    }
}

CallPool::~CallPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

bool CallPool::try_submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || workers_.empty() || jobs_.size() >= capacity_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void CallPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            LV_LOG_ERROR("lumavant_studio_lib::mcp", "an MCP call failed with an exception");
        }
    }
}

}  // namespace lumavant::mcp
