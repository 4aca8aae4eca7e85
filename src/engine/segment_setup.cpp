#include "engine/segment_setup.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "effects/lua/lua_state.h"
#include "effects/lua/processor_count.h"
#include "effects/lua/worker_pool.h"
#include "engine/live_effects.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "util/thread.h"

namespace lumavant::engine {

namespace {

// Threads inherit their maker's scheduling, and the render thread may run ahead of ordinary work
// (raise_priority): a script's top level must not, or a stuck one would starve the machine's other
// threads for its whole time limit. Below the process's own priority, so that a core shared with
// the render, output or Lua worker threads goes to them whenever they can run; not SCHED_IDLE,
// which a busy machine's other programs would starve until the set-up's wall-clock backstop ends it.
// Lowering a thread's priority is always allowed.
void run_below_ordinary_priority() {
    sched_param ordinary{};
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    const int process_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));  // the first thread's
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(process_nice + kSegmentSetUpNice, 19));
}

// A job's end, which the render thread waits for with a deadline and no lock: 0 while under way, 1
// once ended.
class EndFlag {
public:
    bool ended() const { return word_.load(std::memory_order_acquire) != 0; }

    // Everything written before is visible to whoever sees ended().
    void end() {
        word_.store(1, std::memory_order_release);
        (void)::syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    // Sleeps until ended or `deadline`; whether ended.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        // The steady clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET measures an absolute time by.
        const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
        if (since_epoch.count() <= 0) return ended();
        const timespec at{static_cast<std::time_t>(since_epoch.count() / 1'000'000'000),
                          static_cast<long>(since_epoch.count() % 1'000'000'000)};
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Returns on a wake, a signal, the deadline, or at once when the word is no longer 0.
            (void)::syscall(SYS_futex, &word_, FUTEX_WAIT_BITSET_PRIVATE, 0U, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
        }
        return true;
    }

private:
    mutable std::atomic<std::uint32_t> word_{0};
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
};

// How long the render thread sleeps before it tries the threads' lock again, while a set-up it
// waits for has met the lock taken: the threads hold it only for moments.
constexpr std::chrono::microseconds kHandOverRetry{100};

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

std::size_t segment_setup_threads_for(std::size_t processors) {
    return std::clamp<std::size_t>(processors > 1 ? processors - 1 : 1, 1, effects::lua::WorkerPool::kMaxThreads);
}

std::size_t default_segment_setup_threads() {
    return segment_setup_threads_for(effects::lua::system_processor_count().value_or(1));
}

struct SegmentSetups::Job {
    Job(model::EffectDefinition definition, effects::EffectRegistry registry, SegmentSpan span,
        std::uint64_t fence, std::uint64_t releases_before)
        : definition(std::move(definition)),
          registry(std::move(registry)),
          fence(fence),
          releases_before(releases_before),
          span(span) {}

    const model::EffectDefinition definition;
    const effects::EffectRegistry registry;  // a copy: the render loop may replace its own meanwhile
    const std::uint64_t fence;               // effects handed to the threads before it: destroyed before it begins
    const std::uint64_t releases_before;     // releases() when it was asked for

    // Render thread only.
    SegmentSpan span;
    bool handed = false;  // in the threads' queue, no longer in the outbox
    bool waited = false;  // its first take has waited for it

    // Written by the thread before it ends `done`; read by the render thread once it sees it ended.
    std::optional<util::Result<effects::EffectInstancePtr>> result;
    EndFlag done;
    std::atomic<bool> dropped{false};  // nobody waits for it any more: not begun, it is skipped
};

struct SegmentSetups::Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> setups;           // guarded by mutex
    std::deque<effects::EffectInstancePtr> releases;   // likewise
    std::uint64_t releases_done = 0;                   // likewise: effects of `releases` destroyed
    std::size_t idle = 0;                              // likewise: threads waiting for work
    bool stopping = false;                             // likewise
    std::vector<std::thread> threads;                  // the render thread's

    // Gives back before it sets up, and sets up only once every effect handed over before the set-up
    // was asked for is destroyed, so what they held is free for it.
    void run() {
        run_below_ordinary_priority();
        std::unique_lock lock(mutex);
        for (;;) {
            if (!releases.empty()) {
                effects::EffectInstancePtr instance = std::move(releases.front());
                releases.pop_front();
                lock.unlock();
                instance.reset();
                lock.lock();
                ++releases_done;
                wake.notify_all();
                continue;
            }
            if (stopping) return;
            if (!setups.empty() && setups.front()->fence <= releases_done) {
                std::shared_ptr<Job> job = std::move(setups.front());
                setups.pop_front();
                lock.unlock();
                if (!job->dropped.load(std::memory_order_relaxed))
                    job->result = make_segment_effect(job->registry, job->definition);
                job->done.end();
                job.reset();  // a dropped job's effect is released here, on this thread
                lock.lock();
                continue;
            }
            ++idle;
            wake.wait(lock);
            --idle;
        }
    }

    bool start_thread() {
        util::Result<std::thread> thread = util::spawn_named_thread("segment-setup", [this] { run(); });
        if (!thread) {
            LV_LOG_WARN(kRenderLoopTarget, "Segment set-up thread not started ({})", thread.error());
            return false;
        }
        threads.push_back(std::move(*thread));
        return true;
    }

    ~Pool() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            setups.clear();
        }
        wake.notify_all();
        for (std::thread& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }
};

SegmentSetups::SegmentSetups() : SegmentSetups(default_segment_setup_threads()) {}
SegmentSetups::SegmentSetups(std::size_t threads) : max_threads_(std::max<std::size_t>(threads, 1)) {}

SegmentSetups::~SegmentSetups() {
    clear();
    if (pool_) {
        std::lock_guard lock(pool_->mutex);  // at the end: the threads hold it only for a moment
        for (auto& instance : outbox_releases_) pool_->releases.push_back(std::move(instance));
    }
    outbox_releases_.clear();
    outbox_jobs_.clear();
    pool_.reset();
}

SegmentSetups::SegmentSetups(SegmentSetups&&) noexcept = default;
SegmentSetups& SegmentSetups::operator=(SegmentSetups&&) noexcept = default;

std::size_t SegmentSetups::thread_count() const { return pool_ ? pool_->threads.size() : 0; }

std::shared_ptr<SegmentSetups::Job> SegmentSetups::ask(const std::string& segment_id,
                                                       const model::EffectDefinition& definition,
                                                       const effects::EffectRegistry& registry, SegmentSpan span) {
    if (!pool_ && !pool_failed_) {
        auto pool = std::make_unique<Pool>();
        if (pool->start_thread()) {
            pool_ = std::move(pool);
        } else {
            pool_failed_ = true;
            LV_LOG_WARN(kRenderLoopTarget, "Segments are set up on the frame");
        }
    }
    if (!pool_) return nullptr;
    auto job = std::make_shared<Job>(model::clone_effect_definition(definition), registry, span, pooled_releases_,
                                     releases_);
    outbox_jobs_.push_back(job);
    jobs_.insert_or_assign(segment_id, job);
    return job;
}

void SegmentSetups::hand_over() {
    if (!pool_ || (outbox_jobs_.empty() && outbox_releases_.empty())) return;
    std::unique_lock lock(pool_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (auto& instance : outbox_releases_) pool_->releases.push_back(std::move(instance));
    outbox_releases_.clear();
    for (auto& job : outbox_jobs_) {
        job->handed = true;
        if (!job->dropped.load(std::memory_order_relaxed)) pool_->setups.push_back(std::move(job));
    }
    outbox_jobs_.clear();
    const std::size_t work = pool_->setups.size() + pool_->releases.size();
    const std::size_t wanted = work > pool_->idle ? work - pool_->idle : 0;
    const std::size_t room = max_threads_ - std::min(max_threads_, pool_->threads.size());
    lock.unlock();
    pool_->wake.notify_all();
    for (std::size_t i = 0; i < std::min(wanted, room); ++i) {
        if (!pool_->start_thread()) break;
    }
}

void SegmentSetups::request(const std::string& segment_id, const model::EffectDefinition& definition,
                            const effects::EffectRegistry& registry, SegmentSpan span) {
    auto found = jobs_.find(segment_id);
    if (found != jobs_.end()) {
        found->second->span = span;
        if (found->second->definition == definition) return;
        drop(*found->second);
        jobs_.erase(found);
    }
    if (ask(segment_id, definition, registry, span)) hand_over();
}

std::optional<util::Result<effects::EffectInstancePtr>> SegmentSetups::take(
    const std::string& segment_id, const model::EffectDefinition& definition, const effects::EffectRegistry& registry,
    SegmentSpan span, std::chrono::steady_clock::time_point wait_until) {
    request(segment_id, definition, registry, span);
    auto found = jobs_.find(segment_id);
    if (found == jobs_.end()) return make_segment_effect(registry, definition);  // no thread to do it
    hand_over();
    Job& job = *found->second;
    // Only a moment's work holds the threads' lock: a set-up that met it taken may still be handed
    // over within the wait. Sleeping between the tries leaves the core to the threads that hold it.
    for (auto now = std::chrono::steady_clock::now(); !job.handed && now < wait_until;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kHandOverRetry, wait_until - now));
        hand_over();
    }
    bool ready = false;
    if (job.handed && !job.waited) {
        job.waited = true;
        ready = job.done.wait_until(wait_until);
    } else {
        ready = job.done.ended();
    }
    if (!ready) return std::nullopt;
    std::optional<util::Result<effects::EffectInstancePtr>> result = std::move(job.result);
    const bool retry = result && !*result && releases_ > job.releases_before &&
                       effects::lua::ends_in_budget_exhausted(result->error());
    jobs_.erase(found);
    if (!retry) return result;
    if (ask(segment_id, definition, registry, span)) hand_over();
    return std::nullopt;
}

void SegmentSetups::release(effects::EffectInstancePtr instance) {
    if (!instance) return;
    ++releases_;
    if (!pool_) {
        instance.reset();  // no thread runs (none was needed yet, or none starts): given back here
        return;
    }
    outbox_releases_.push_back(std::move(instance));
    ++pooled_releases_;
    hand_over();
}

void SegmentSetups::drop(Job& job) {
    job.dropped.store(true, std::memory_order_relaxed);
    if (job.handed && job.done.ended() && job.result && *job.result) release(std::move(**job.result));
}

void SegmentSetups::drop_if(const std::function<bool(const std::string&, SegmentSpan)>& unwanted) {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (unwanted(it->first, it->second->span)) {
            drop(*it->second);
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
}

void SegmentSetups::clear() {
    for (auto& [segment_id, job] : jobs_) drop(*job);
    jobs_.clear();
}

}  // namespace lumavant::engine
