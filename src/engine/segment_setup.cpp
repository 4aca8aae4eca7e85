#include "engine/segment_setup.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>

#include "engine/live_effects.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "util/thread.h"

namespace lumavant::engine {

namespace {

// Threads inherit their maker's scheduling, and the render thread may run ahead of ordinary work
// (raise_priority): a script's top level must not, or a stuck one would starve the machine's other
// threads for its whole time limit. Going back to the process's own priority is always allowed.
void run_at_ordinary_priority() {
    sched_param ordinary{};
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    const int process_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));  // the first thread's
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), process_nice);
}

}  // namespace

util::Result<effects::EffectInstancePtr> make_segment_effect(const effects::EffectRegistry& registry,
                                                             const model::EffectDefinition& definition) {
    try {
        return effects::instantiate_effect(registry, model::clone_effect_definition(definition));
    } catch (...) {
        return util::err(logging::panic_payload(std::current_exception()));
    }
}

bool set_up_runs_script(const model::EffectDefinition& definition) {
    return definition.computation.as_lua() != nullptr;
}

struct SegmentSetups::Job {
    Job(model::EffectDefinition definition, effects::EffectRegistry registry)
        : definition(std::move(definition)), registry(std::move(registry)) {}

    const model::EffectDefinition definition;
    const effects::EffectRegistry registry;  // a copy: the render loop may replace its own meanwhile
    // Written by the thread before it releases `done`; read by the render thread after acquiring it.
    std::optional<util::Result<effects::EffectInstancePtr>> result;
    std::binary_semaphore done{0};
    std::atomic<bool> dropped{false};  // nobody waits for it any more: not begun, it is skipped
};

struct SegmentSetups::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;  // guarded by mutex
    bool stopping = false;                   // likewise
    std::thread thread;

    void run() {
        run_at_ordinary_priority();
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            if (!job->dropped.load(std::memory_order_relaxed))
                job->result = make_segment_effect(job->registry, job->definition);
            job->done.release();
            // A dropped job's effect is released here, on this thread.
        }
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
    }
};

SegmentSetups::SegmentSetups() = default;
SegmentSetups::~SegmentSetups() { clear(); }
SegmentSetups::SegmentSetups(SegmentSetups&&) noexcept = default;
SegmentSetups& SegmentSetups::operator=(SegmentSetups&&) noexcept = default;

std::optional<util::Result<effects::EffectInstancePtr>> SegmentSetups::take(
    const std::string& segment_id, const model::EffectDefinition& definition, const effects::EffectRegistry& registry,
    std::chrono::steady_clock::time_point wait_until) {
    auto found = jobs_.find(segment_id);
    if (found != jobs_.end() && found->second->definition != definition) {
        found->second->dropped.store(true, std::memory_order_relaxed);
        jobs_.erase(found);
        found = jobs_.end();
    }
    if (found == jobs_.end()) {
        if (!worker_ && !worker_failed_) {
            auto worker = std::make_unique<Worker>();
            util::Result<std::thread> thread =
                util::spawn_named_thread("segment-setup", [raw = worker.get()] { raw->run(); });
            if (thread) {
                worker->thread = std::move(*thread);
                worker_ = std::move(worker);
            } else {
                worker_failed_ = true;
                LV_LOG_WARN(kRenderLoopTarget, "Segment set-up thread not started ({}); segments are set up on the frame",
                            thread.error());
            }
        }
        if (!worker_) return make_segment_effect(registry, definition);
        auto job = std::make_shared<Job>(model::clone_effect_definition(definition), registry);
        {
            std::lock_guard lock(worker_->mutex);
            worker_->queue.push_back(job);
        }
        worker_->wake.notify_one();
        found = jobs_.emplace(segment_id, job).first;
        if (!job->done.try_acquire_until(wait_until)) return std::nullopt;
    } else if (!found->second->done.try_acquire()) {
        return std::nullopt;
    }
    std::optional<util::Result<effects::EffectInstancePtr>> result = std::move(found->second->result);
    jobs_.erase(found);
    return result;
}

void SegmentSetups::clear() {
    for (auto& [segment_id, job] : jobs_) job->dropped.store(true, std::memory_order_relaxed);
    jobs_.clear();
}

}  // namespace lumavant::engine
