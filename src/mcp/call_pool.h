#pragma once
// A fixed set of worker threads with a bounded queue, for the work of MCP requests that may take
// long (tool bodies wait for the render loop or run Lua): they never hold up the io threads that
// the other servers of the program share. A full queue refuses new work at once.
//
// The pool is shared fairly between its owners (the MCP sessions):
//   - an owner runs one job at a time; its further jobs wait their turn, so however many jobs one
//     owner sends, it holds one worker and every other worker stays free for the others;
//   - an owner has at most `per_owner` jobs in the pool (running and waiting together); beyond
//     that it is refused, so no owner takes the whole queue;
//   - a free worker takes a waiting job of the owner with the fewest jobs in the pool among those
//     that run nothing, the oldest of equals: a newcomer never waits behind the queue of an owner
//     that already runs, and goes before the waiting jobs of owners with more in the pool.
// With more workers than the owners that have work, a new owner's job starts at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumavant::mcp {

class CallPool {
public:
    // `threads` workers called "{name}-{i}" (at least one); at most `capacity` jobs wait, at most
    // `per_owner` (at least one) of one owner are in the pool.
    CallPool(std::size_t threads, std::size_t capacity, std::size_t per_owner, std::string name);
    // Lets the running jobs finish, drops the waiting ones and joins the workers.
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // Queues `job` of `owner`, or refuses it (false) when the owner has its share in the pool, the
    // queue is full or the pool is stopping.
    bool try_submit(const std::string& owner, std::function<void()> job);

private:
    struct Waiting {
        std::string owner;
        std::function<void()> job;
    };
    struct Load {
        std::size_t running = 0;
        std::size_t in_pool = 0;  // running and waiting
    };

    void run();
    // The job a free worker takes (see above); end when every waiting job's owner runs.
    std::deque<Waiting>::iterator next_runnable();

    std::size_t capacity_;
    std::size_t per_owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Waiting> jobs_;
    std::unordered_map<std::string, Load> loads_;  // owners with jobs in the pool only
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lumavant::mcp
