/*
 * Runs one io_context on several threads: every worker sits in io.run(), and posted work goes to
 * whichever of them is free. stop() ends the loop before it joins the workers, and the destructor
 * goes through it too.
 */
#include <utility>  // before Asio in C++20 mode

#include "http/io_pool.h"

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "logging/panic.h"
#include "util/thread.h"

namespace lumavant::http {

struct IoPool::State {
    boost::asio::io_context io;
    // Counts as outstanding work: without it run() would return as soon as the queue is empty, and
    // the workers would end.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> workers;
    bool stopped = false;
};

IoPool::IoPool(std::size_t threads, std::string name) : state_(std::make_unique<State>()) {
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) {
        State* state = state_.get();
        auto worker = util::spawn_named_thread(name + "-" + std::to_string(i), [state] {
            // A fault escaping one handler is reported and the worker goes on with the next.
            for (;;) {
                auto ran = logging::catch_panic([state] { state->io.run(); });
                // A caught fault does not stop the io_context, so run() can be entered again
                // without a restart.
                if (ran || state->io.stopped()) break;
            }
        });
        if (!worker) logging::panic("unable to start worker thread: " + worker.error());
        state_->workers.push_back(std::move(*worker));
    }
}

IoPool::~IoPool() { stop(); }

boost::asio::io_context& IoPool::context() { return state_->io; }

void IoPool::post(std::function<void()> work) { boost::asio::post(state_->io, std::move(work)); }

void IoPool::stop() {
    if (state_->stopped) return;
    state_->stopped = true;
    state_->guard.reset();
    // Makes run() return without working off the queue; the guard's reset alone would let pending
    // work finish first.
    state_->io.stop();
    for (std::thread& worker : state_->workers) {
        if (!worker.joinable()) continue;
        // A handler may call stop() on a worker, and a thread cannot join itself.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

}  // namespace lumavant::http
