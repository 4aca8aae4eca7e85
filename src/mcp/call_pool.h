#pragma once
// A fixed set of worker threads with a bounded queue, for the work of MCP requests that may take
// long (tool bodies wait for the render loop or run Lua): they never hold up the io threads that
// the other servers of the program share.
//
// The pool is shared fairly. A share belongs to a client, then to its sessions: a call is owned by
// a session of a client (CallOwner), and what an owner "holds" is its calls in the pool, running
// and waiting together. The rules, as the pure functions below state them:
//   - a session runs one call at a time; its further calls wait their turn, so however many calls
//     one session sends, it holds one worker and every other worker stays free for the others;
//   - a session has at most `per_session` calls in the pool; beyond that it is refused;
//   - a free worker takes the waiting call of the client holding the fewest, then of its session
//     holding the fewest, then of the session that has had the least worker time before, the
//     oldest of equals, among the sessions that run nothing: a newcomer never waits behind the
//     queue of those that hold many, and a session of quick calls never behind those whose calls
//     are long (a reader of a big show costs a worker its serialising for every answer; counted
//     in calls, a client of many quick calls would look served the most);
//   - the last idle worker of a pool of more than one is kept for a call of a session whose last
//     call was quick (under kHeavyCall): however many sessions read big answers at once, they hold
//     at most all workers but one, and a quick call finds that one free;
//   - with the queue full, the newest waiting call of the owner holding the most gives way to a
//     newcomer that would then hold less (it is refused, answered busy by its owner); otherwise the
//     newcomer is refused.
// A refused call is never run; the caller answers it busy.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumavant::mcp {

struct CallOwner {
    std::string client;
    std::string session;
    bool operator==(const CallOwner&) const = default;
};

// What an owner holds in the pool.
struct CallLoad {
    std::size_t running = 0;
    std::size_t in_pool = 0;  // running and waiting
};

// The loads of the clients and of the sessions that have calls in the pool.
struct CallLoads {
    std::unordered_map<std::string, CallLoad> clients;
    std::unordered_map<std::string, CallLoad> sessions;
    CallLoad client(const std::string& name) const;
    CallLoad session(const std::string& name) const;
};

// A call that keeps a worker this long or longer makes its session's next calls heavy: they leave
// the last idle worker to the others. Far above a quick tool (a few milliseconds, a render-loop
// reply within a frame), far below the serialising of a show of megabytes.
inline constexpr std::chrono::milliseconds kHeavyCall{50};

struct WaitingCall {
    CallOwner owner;
    // The worker time, in microseconds, of the session's calls the pool had run when this one came.
    std::uint64_t served_before = 0;
    bool heavy = false;  // the session's last call kept a worker kHeavyCall or longer
};

// The index in `waiting` (oldest first) of the call a free worker takes; none when every waiting
// call's session runs one. With `last_worker` (the only idle worker of several), heavy calls wait.
std::optional<std::size_t> next_call(std::span<const WaitingCall> waiting, const CallLoads& loads,
                                     bool last_worker = false);

// The index of the waiting call that gives way to a newcomer of `newcomer` when the queue is full;
// none when the newcomer is refused.
std::optional<std::size_t> call_giving_way(std::span<const WaitingCall> waiting, const CallLoads& loads,
                                           const CallOwner& newcomer);

class CallPool {
public:
    struct Job {
        std::function<void()> run;
        std::function<void()> refuse;  // a call that will not run: it gave way or was withdrawn
    };

    // `threads` workers called "{name}-{i}" (at least one); at most `capacity` jobs wait, at most
    // `per_session` (at least one) of one session are in the pool.
    CallPool(std::size_t threads, std::size_t capacity, std::size_t per_session, std::string name);
    // Lets the running jobs finish, drops the waiting ones and joins the workers.
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // Queues `job`, perhaps in the place of one that gives way (refused at once, on this thread),
    // or refuses it (false: `job.refuse` is not called) when its session has its share in the pool,
    // the queue is full of calls of owners holding no more, or the pool is stopping.
    // `served_before` and `heavy`: the session's worker time before and its last call's weight
    // (see the rules).
    bool try_submit(const CallOwner& owner, std::uint64_t served_before, bool heavy, Job job);

    // Takes the waiting jobs of `session` out of the pool and refuses them (on this thread).
    void withdraw(const std::string& session);

private:
    void run();
    void add_load(const CallOwner& owner, int running, int in_pool);
    // Removes the waiting job at `index` and hands it back.
    Job take_waiting(std::size_t index);

    std::size_t capacity_;
    std::size_t per_session_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // The waiting jobs, oldest first, and their calls at the same indices.
    std::vector<WaitingCall> calls_;
    std::vector<Job> jobs_;
    CallLoads loads_;  // owners with jobs in the pool only
    bool stopping_ = false;
    std::size_t idle_ = 0;     // workers waiting for a job
    std::size_t threads_ = 0;  // workers started
    std::vector<std::thread> workers_;
};

}  // namespace lumavant::mcp
