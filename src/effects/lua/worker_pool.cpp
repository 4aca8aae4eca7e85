/*
 * Splits a batch of indexed jobs between the calling thread and long-lived workers. run() queues a
 * batch that lives on its own stack, then claims indices beside the workers until none is left and
 * waits for those still running elsewhere. One mutex guards the queue, the thread list and the
 * counters of each batch, and is released while a queued job runs.
 */
#include "effects/lua/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumavant::effects::lua {

WorkerPool& WorkerPool::shared() {
    // Never destroyed: its threads block on work_ until the process ends.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

WorkerPool::Priority WorkerPool::current_priority() {
    Priority p;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &p.policy, &param) == 0) p.rt_priority = param.sched_priority;
    // A nice value of -1 is valid and also the error return, so only errno, cleared beforehand,
    // tells them apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno == 0) p.nice = nice;
    return p;
}

void WorkerPool::take_priority(const Priority& wanted, Priority& asked) {
    // Compares with the last request, not its outcome, so a refused priority costs no system calls
    // on every job.
    if (wanted == asked) return;
    asked = wanted;
    sched_param param{};
    param.sched_priority = wanted.rt_priority;
    (void)pthread_setschedparam(pthread_self(), wanted.policy, &param);
    // setpriority on a thread id changes that thread alone.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), wanted.nice);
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
    // The search succeeds because a batch stays queued until its last claim: with count 3, the
    // claim returning 2 removes it.
    if (batch.next == batch.count) open_.erase(std::find(open_.begin(), open_.end(), &batch));
    return index;
}

void WorkerPool::run_job(const Batch& batch, std::size_t index) {
    // An escaping exception would end a worker's process or skip the finished count that run()
    // waits for.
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
    Batch batch{job, context, count, current_priority()};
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
    // Workers may still hold claimed indices, and leaving earlier would destroy the batch they
    // point to.
    finished_.wait(lock, [&] { return batch.finished == batch.count; });
}

void WorkerPool::worker_loop() {
    Priority asked = current_priority();
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return !open_.empty(); });
        Batch& batch = *open_.front();
        const std::size_t index = claim(batch);
        const Priority wanted = batch.priority;
        lock.unlock();
        take_priority(wanted, asked);
        run_job(batch, index);
        lock.lock();
        // The caller may return as soon as it sees the count complete, so this is the last touch.
        if (++batch.finished == batch.count) finished_.notify_all();
    }
}

}  // namespace lumavant::effects::lua
