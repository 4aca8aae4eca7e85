#include "effects/lua/worker_pool.h"

#include <algorithm>

namespace lumavant::effects::lua {

WorkerPool& WorkerPool::shared() {
    // Never destroyed: its threads block on work_ until the process ends.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::ensure_threads(std::size_t wanted) {
    wanted = std::min(wanted, kMaxThreads);
    while (threads_.size() < wanted) {
        try {
            threads_.emplace_back([this] { worker_loop(); });
        } catch (...) {
            return;  // fewer helpers: the caller does the rest of its batch itself
        }
    }
}

std::size_t WorkerPool::claim(Batch& batch) {
    const std::size_t index = batch.next++;
    if (batch.next == batch.count) open_.erase(std::find(open_.begin(), open_.end(), &batch));
    return index;
}

void WorkerPool::run_job(const Batch& batch, std::size_t index) {
    try {
        batch.job(batch.context, index);
    } catch (...) {
    }
}

void WorkerPool::run(std::size_t count, Job job, void* context) {
    if (count == 0) return;
    if (count == 1) {
        job(context, 0);
        return;
    }
    Batch batch{job, context, count};
    {
        std::lock_guard lock(mutex_);
        ensure_threads(count - 1);
        open_.push_back(&batch);
    }
    work_.notify_all();

    std::unique_lock lock(mutex_);
    while (batch.next < batch.count) {
        const std::size_t index = claim(batch);
        lock.unlock();
        run_job(batch, index);
        lock.lock();
        ++batch.finished;
    }
    finished_.wait(lock, [&] { return batch.finished == batch.count; });
}

void WorkerPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return !open_.empty(); });
        Batch& batch = *open_.front();
        const std::size_t index = claim(batch);
        lock.unlock();
        run_job(batch, index);
        lock.lock();
        // The caller may return as soon as it sees the count complete, so this is the last touch.
        if (++batch.finished == batch.count) finished_.notify_all();
    }
}

}  // namespace lumavant::effects::lua
