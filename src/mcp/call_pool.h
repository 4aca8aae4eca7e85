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
//     holding the fewest, then of the session served least before, the oldest of equals, among the
//     sessions that run nothing: a newcomer never waits behind the queue of those that hold many;
//   - with the queue full, the newest waiting call of the owner holding the most gives way to a
//     newcomer that would then hold less (it is refused, answered busy by its owner); otherwise the
//     newcomer is refused.
// A refused call is never run; the caller answers it busy.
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

struct WaitingCall {
    CallOwner owner;
    std::uint64_t served_before = 0;  // calls of the session the pool had taken when this one came
};

// The index in `waiting` (oldest first) of the call a free worker takes; none when every waiting
// call's session runs one.
std::optional<std::size_t> next_call(std::span<const WaitingCall> waiting, const CallLoads& loads);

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
    // `served_before`: the session's calls taken before (see the rules).
    bool try_submit(const CallOwner& owner, std::uint64_t served_before, Job job);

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
    std::vector<std::thread> workers_;
};

}  // namespace lumavant::mcp
