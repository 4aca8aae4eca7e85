/*
 * Runs submitted calls on a fixed set of worker threads, picking the next by how much each client
 * and session already holds, not by arrival alone. try_submit queues a job, pushing out a waiting
 * one if need be when the queue is full; run takes one out, executes it without the lock and then
 * releases its load. calls_ and jobs_ are parallel, so index i means the same waiting call in both
 * and they must change together under mutex_. A call counts in in_pool from submission until it
 * ends or is removed, and in running only while it executes.
 */
#include "mcp/call_pool.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "logging/log.h"
#include "util/thread.h"

namespace lumavant::mcp {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::mcp";

CallLoad load_of(const std::unordered_map<std::string, CallLoad>& loads, const std::string& name) {
    auto found = loads.find(name);
    return found == loads.end() ? CallLoad{} : found->second;
}

}  // namespace

CallLoad CallLoads::client(const std::string& name) const { return load_of(clients, name); }
CallLoad CallLoads::session(const std::string& name) const { return load_of(sessions, name); }

// Picks the call with the smallest rank: its client's load, then its session's, then
// served_before. If client A has 3 calls in the pool and B has 1, B's call goes first even when
// A's is older. An empty result means that nothing may run yet.
std::optional<std::size_t> next_call(std::span<const WaitingCall> waiting, const CallLoads& loads, bool last_worker) {
    std::optional<std::size_t> chosen;
    std::tuple<std::size_t, std::size_t, std::uint64_t> chosen_rank{};
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const WaitingCall& call = waiting[i];
        CallLoad session = loads.session(call.owner.session);
        // A session runs one call at a time, and the last free worker leaves heavy calls waiting
        // so that light ones still find a thread.
        if (session.running > 0 || (last_worker && call.heavy)) continue;
        std::tuple rank{loads.client(call.owner.client).in_pool, session.in_pool, call.served_before};
        if (chosen && rank >= chosen_rank) continue;  // the older of equals
        chosen = i;
        chosen_rank = rank;
    }
    return chosen;
}

// Finds the waiting call whose client, then session, holds the most, and gives it up only if the
// newcomer would still hold less.
std::optional<std::size_t> call_giving_way(std::span<const WaitingCall> waiting, const CallLoads& loads,
                                           const CallOwner& newcomer) {
    std::optional<std::size_t> chosen;
    std::pair<std::size_t, std::size_t> chosen_holds{};
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const CallOwner& owner = waiting[i].owner;
        std::pair holds{loads.client(owner.client).in_pool, loads.session(owner.session).in_pool};
        if (chosen && holds < chosen_holds) continue;  // the newer of equals
        chosen = i;
        chosen_holds = holds;
    }
    if (!chosen) return std::nullopt;
    // What the newcomer would hold once in must stay below what the one giving way holds; within
    // one client, what their sessions hold.
    const CallOwner& yielding = waiting[*chosen].owner;
    // Within one client the swap leaves the client's total unchanged. Say the yielding call has
    // holds (5, 3): a newcomer from another client with 2 calls compares as 3 against 5 and gets
    // in, while one from the same client whose session has 2 gives (5, 3) and is turned away.
    std::size_t client_after =
        yielding.client == newcomer.client ? chosen_holds.first : loads.client(newcomer.client).in_pool + 1;
    std::pair after{client_after, loads.session(newcomer.session).in_pool + 1};
    if (!(after < chosen_holds)) return std::nullopt;
    return chosen;
}

CallPool::CallPool(std::size_t threads, std::size_t capacity, std::size_t per_session, std::string name)
    : capacity_(capacity), per_session_(std::max<std::size_t>(per_session, 1)) {
    if (threads == 0) threads = 1;
    threads_ = threads;  // before any worker looks at it
    for (std::size_t i = 0; i < threads; ++i) {
        auto worker = util::spawn_named_thread(fmt::format("{}-{}", name, i), [this] { run(); });
        if (worker) {
            workers_.push_back(std::move(*worker));
        } else {
            // A failed start only makes the pool smaller; with no worker at all, try_submit
            // returns false.
            LV_LOG_ERROR(kLogTarget, "no worker thread for MCP calls: {}", worker.error());
        }
    }
    std::lock_guard lock(mutex_);
    threads_ = workers_.size();  // a single worker that started keeps no worker back
}

CallPool::~CallPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Waiting jobs are dropped here without their refuse being called, while join below lets
        // running ones finish.
        calls_.clear();
        jobs_.clear();
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void CallPool::add_load(const CallOwner& owner, int running, int in_pool) {
    for (auto* loads : {&loads_.clients, &loads_.sessions}) {
        const std::string& name = loads == &loads_.clients ? owner.client : owner.session;
        CallLoad& load = (*loads)[name];
        load.running += running;
        load.in_pool += in_pool;
        // Names with nothing in the pool are erased, which keeps the maps small; load_of reads a
        // missing name as zero load. The reference load is dead after this.
        if (load.in_pool == 0) loads->erase(name);
    }
}

// The caller holds mutex_, copies the owner beforehand if it needs it, and adjusts the loads
// itself.
CallPool::Job CallPool::take_waiting(std::size_t index) {
    Job job = std::move(jobs_[index]);
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(index));
    calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(index));
    return job;
}

bool CallPool::try_submit(const CallOwner& owner, std::uint64_t served_before, bool heavy, Job job) {
    std::optional<Job> gave_way;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || workers_.empty()) return false;
        // Checked before the queue's capacity, so a session at its limit cannot push out another
        // call.
        if (loads_.session(owner.session).in_pool >= per_session_) return false;
        if (jobs_.size() >= capacity_) {
            auto yielding = call_giving_way(calls_, loads_, owner);
            if (!yielding) return false;
            CallOwner yielded = calls_[*yielding].owner;
            gave_way = take_waiting(*yielding);
            add_load(yielded, 0, -1);
        }
        add_load(owner, 0, 1);
        calls_.push_back(WaitingCall{owner, served_before, heavy});
        jobs_.push_back(std::move(job));
    }
    // Every worker looks: the one woken by notify_one might find only jobs of running sessions.
    wake_.notify_all();
    // Called after the lock is released, so a slow refusal holds up no worker.
    if (gave_way && gave_way->refuse) gave_way->refuse();
    return true;
}

void CallPool::withdraw(const std::string& session) {
    std::vector<Job> withdrawn;
    {
        std::lock_guard lock(mutex_);
        // Going from the back keeps the indexes still to be visited valid after each removal.
        for (std::size_t i = calls_.size(); i-- > 0;) {
            if (calls_[i].owner.session != session) continue;
            CallOwner owner = calls_[i].owner;
            withdrawn.push_back(take_waiting(i));
            add_load(owner, 0, -1);
        }
    }
    for (Job& job : withdrawn)
        if (job.refuse) job.refuse();
}

void CallPool::run() {
    for (;;) {
        Job taken;
        CallOwner owner;
        {
            std::unique_lock lock(mutex_);
            std::optional<std::size_t> next;
            ++idle_;
            wake_.wait(lock, [&] {
                if (stopping_) return true;
                // idle_ already includes this worker, so 1 means no other is waiting: in a pool of
                // four with three busy, the fourth passes over heavy calls. A lone worker is
                // exempt, or heavy calls would never run.
                next = next_call(calls_, loads_, idle_ == 1 && threads_ > 1);
                return next.has_value();
            });
            --idle_;
            if (stopping_) return;
            owner = calls_[*next].owner;
            taken = take_waiting(*next);
            // Marked as running before the lock goes, so no other worker can take a second call of
            // this session.
            add_load(owner, 1, 0);
        }
        try {
            if (taken.run) taken.run();
        } catch (...) {
            // An exception leaving the thread function would end the process, and the load below
            // would never be released.
            LV_LOG_ERROR(kLogTarget, "an MCP call failed with an exception");
        }
        taken = Job{};  // what the job holds goes before the next is taken
        bool more = false;
        {
            std::lock_guard lock(mutex_);
            add_load(owner, -1, -1);
            more = !jobs_.empty();
        }
        // The session's next job may be runnable now, and this worker takes only one.
        if (more) wake_.notify_all();
    }
}

}  // namespace lumavant::mcp
