#include "mcp/call_pool.h"

#include <algorithm>

#include <fmt/format.h>

#include "logging/log.h"
#include "util/thread.h"

namespace lumavant::mcp {

CallPool::CallPool(std::size_t threads, std::size_t capacity, std::size_t per_owner, std::string name)
    : capacity_(capacity), per_owner_(std::max<std::size_t>(per_owner, 1)) {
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

bool CallPool::try_submit(const std::string& owner, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || workers_.empty() || jobs_.size() >= capacity_) return false;
        Load& load = loads_[owner];
        if (load.in_pool >= per_owner_) return false;  // never empty here: an entry made now has 0
        ++load.in_pool;
        jobs_.push_back(Waiting{owner, std::move(job)});
    }
    // Every worker looks: the one woken by notify_one might find only jobs of running owners.
    wake_.notify_all();
    return true;
}

std::deque<CallPool::Waiting>::iterator CallPool::next_runnable() {
    auto chosen = jobs_.end();
    std::size_t chosen_load = 0;
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        const Load& load = loads_[it->owner];
        if (load.running > 0) continue;
        if (chosen != jobs_.end() && load.in_pool >= chosen_load) continue;  // the older of equals
        chosen = it;
        chosen_load = load.in_pool;
    }
    return chosen;
}

void CallPool::run() {
    for (;;) {
        Waiting taken;
        {
            std::unique_lock lock(mutex_);
            auto next = jobs_.end();
            wake_.wait(lock, [&] {
                if (stopping_) return true;
                next = next_runnable();
                return next != jobs_.end();
            });
            if (stopping_) return;
            taken = std::move(*next);
            jobs_.erase(next);
            ++loads_[taken.owner].running;
        }
        try {
            taken.job();
        } catch (...) {
            LV_LOG_ERROR("lumavant_studio_lib::mcp", "an MCP call failed with an exception");
        }
        bool more = false;
        {
            std::lock_guard lock(mutex_);
            auto load = loads_.find(taken.owner);
            if (load != loads_.end()) {
                --load->second.running;
                if (--load->second.in_pool == 0) loads_.erase(load);
            }
            more = !jobs_.empty();
        }
        // The owner's next job may be runnable now, and this worker takes only one.
        if (more) wake_.notify_all();
    }
}

}  // namespace lumavant::mcp
