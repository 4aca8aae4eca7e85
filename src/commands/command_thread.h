#pragma once
// One named thread that runs jobs one at a time in the order they were posted: the thread of the
// synchronous ("window") commands. A job that throws is reported and the thread goes on.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumavant::commands {

class CommandThread {
public:
    explicit CommandThread(std::string name);
    // Runs the jobs already posted, then joins.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    void post(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lumavant::commands
