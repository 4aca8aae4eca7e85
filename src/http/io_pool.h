#pragma once
// The program's one async runtime: an io_context run by a fixed set of named worker threads.
// Servers, discovery and the asynchronous IPC commands share it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace lumavant::http {

class IoPool {
public:
    // Starts `threads` workers called "{name}-{i}" (at least one).
    IoPool(std::size_t threads, std::string name);
    // Stops the loop and joins the workers.
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    boost::asio::io_context& context();
    // Runs `work` on a worker thread.
    void post(std::function<void()> work);
    // Stops the loop and joins the workers; pending work is dropped. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumavant::http
