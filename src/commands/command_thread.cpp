/*
 * Passes jobs from the posting threads through a mutex-guarded queue to one worker, which sleeps
 * on a condition variable while the queue is empty.
 */
#include "commands/command_thread.h"

#include "logging/panic.h"
#include "util/thread.h"

namespace lumavant::commands {

CommandThread::CommandThread(std::string name) {
    auto thread = util::spawn_named_thread(std::move(name), [this] { run(); });
    if (!thread) logging::panic("unable to start the command thread: " + thread.error());
    thread_ = std::move(*thread);
}

CommandThread::~CommandThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void CommandThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void CommandThread::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Tests the queue rather than stopping_, so a stop with two jobs left still runs both
            // before the thread ends.
            if (jobs_.empty()) return;
            // Moved out so that the job runs after the lock is released and can itself call post()
            // without deadlock.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        (void)logging::catch_panic(job);
    }
}

}  // namespace lumavant::commands
