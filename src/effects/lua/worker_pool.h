#pragma once
// A persistent pool of worker threads for the pieces of a parallel frame, so a frame is not
// charged the start-up of its threads. Threads are started on first use, as many as the largest
// batch has needed so far (at most kMaxThreads), and live as long as the process.
//
// The calling thread works on its own batch too, so a batch always completes, also while the
// pool's threads are busy with another caller's (the render thread and an export may both render).
//
// A thread of the pool runs a piece at the priority of the batch's caller (scheduling class,
// real-time priority and nice value), where the system lets it take that priority: the pieces of
// a frame of the render thread run ahead of ordinary work as the render thread does.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace lumavant::effects::lua {

class WorkerPool {
public:
    // Runs one index of a batch. Must not throw.
    using Job = void (*)(void* context, std::size_t index);

    static constexpr std::size_t kMaxThreads = 7;

    static WorkerPool& shared();

    // Runs job(context, i) exactly once for each i in [0, count), on the pool's threads and the
    // calling thread; returns when all have finished. Everything the jobs wrote is visible then.
    void run(std::size_t count, Job job, void* context);

    std::size_t thread_count() const;

private:
    // A thread's scheduling class, real-time priority and nice value.
    struct Priority {
        int policy = 0;
        int rt_priority = 0;
        int nice = 0;
        bool operator==(const Priority&) const = default;
    };
    static Priority current_priority();
    // Asks for `wanted` unless the calling thread asked for it last; a refusal keeps what it has.
    static void take_priority(const Priority& wanted, Priority& asked);

    struct Batch {
        Job job;
        void* context;
        std::size_t count;
        Priority priority;  // the caller's
        std::size_t next = 0;      // first unclaimed index
        std::size_t finished = 0;
    };

    WorkerPool() = default;
    void ensure_threads(std::size_t wanted);  // with mutex_ held
    void worker_loop();
    // With mutex_ held: the next index of `batch`, removing the batch from open_ once all are claimed.
    std::size_t claim(Batch& batch);
    static void run_job(const Batch& batch, std::size_t index);

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::vector<Batch*> open_;  // batches with unclaimed indices, oldest first
    std::vector<std::thread> threads_;
};

}  // namespace lumavant::effects::lua
