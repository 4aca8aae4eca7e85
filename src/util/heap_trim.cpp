/*
 * Returns freed heap memory to the system from a background thread. A request only stamps the time
 * and rewinds the schedule under the mutex, then wakes the thread, which sleeps until the next
 * delay is due and trims.
 */
#include "util/heap_trim.h"

#include <malloc.h>

#include <utility>

#include "util/thread.h"

namespace lumavant::util {

void limit_heap_arenas(int arenas) { ::mallopt(M_ARENA_MAX, arenas); }

void trim_heap_now() { ::malloc_trim(0); }

// Starting at delays_.size() means no trim is pending until the first request.
HeapTrimmer::HeapTrimmer(std::vector<std::chrono::milliseconds> delays, std::function<void()> trim)
    : delays_(std::move(delays)), trim_(std::move(trim)), next_(delays_.size()) {
    thread_ = std::thread([this] {
        set_current_thread_name("heap-trim");
        run();
    });
}

HeapTrimmer::~HeapTrimmer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HeapTrimmer::request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = Clock::now();
        next_ = 0;
    }
    wake_.notify_all();
}

std::size_t HeapTrimmer::trims() const {
    std::lock_guard lock(mutex_);
    return trims_;
}

void HeapTrimmer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (next_ >= delays_.size()) {
            wake_.wait(lock);
            continue;
        }
        // Each delay counts from the request, not from the previous trim: 500, 2000 and 5000 ms
        // fall due at 0.5, 2 and 5 s.
        const Clock::time_point due = requested_ + delays_[next_];
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;  // a request meanwhile moved the schedule; stopping ends it
        }
        // Advance before unlocking: a request during the trim sets next_ to 0, and a later
        // increment would skip its first delay. Unlocked, the trim holds up no caller.
        ++next_;
        lock.unlock();
        trim_();
        lock.lock();
        ++trims_;
    }
}

void request_heap_trim() {
    using std::chrono::milliseconds;
    // Never destroyed: threads may still ask while the process ends.
    static HeapTrimmer* trimmer = new HeapTrimmer({milliseconds(500), milliseconds(2000), milliseconds(5000)});
    trimmer->request();
}

}  // namespace lumavant::util
