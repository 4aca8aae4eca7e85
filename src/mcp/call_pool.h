#pragma once
// A fixed set of worker threads with a bounded queue, for the work of MCP requests that may take
// long (tool bodies wait for the render loop or run Lua): they never hold up the io threads that
// the other servers of the program share. A full queue refuses new work at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumavant::mcp {

class CallPool {
public:
    // `threads` workers called "{name}-{i}" (at least one); at most `capacity` jobs wait.
    CallPool(std::size_t threads, std::size_t capacity, std::string name);
    // Lets the running jobs finish, drops the waiting ones and joins the workers.
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // Queues `job`, or refuses it (false) when the queue is full or the pool is stopping.
    bool try_submit(std::function<void()> job);

private:
    void run();

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lumavant::mcp
