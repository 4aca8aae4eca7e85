#pragma once
// Memory the C allocator (glibc) was given back by free() mostly stays with the process: it keeps
// it in its arenas, one per thread up to eight per core, for the next allocation. After one large
// piece of work (a show of megabytes read or written, on whichever threads served it) the process
// would stay hundreds of megabytes larger for good. Fewer arenas, and a trim once such work is
// done, give it back.
//
//   util::limit_heap_arenas(4);                  // first thing in main, before any thread
//   util::note_work_done(message.size());        // a large message read or written: trims follow
//
// The trims run on a thread of their own, never on the caller's: a trim of a large heap takes
// milliseconds, which neither the render thread nor a connection's thread is to wait for.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumavant::util {

// Work on this many bytes or more is large: it may leave that much free memory in an arena.
inline constexpr std::size_t kLargeWorkBytes = std::size_t{1} << 20;

// At most `arenas` allocator arenas for all threads together (mallopt M_ARENA_MAX).
void limit_heap_arenas(int arenas);

// Hands the free memory of every arena back to the system, now (malloc_trim).
void trim_heap_now();

// Trims once `delays` have passed after the latest request, each in turn: the first soon after
// the work, the later ones for work that goes on after the request (a command that builds its
// reply). A request while the trims are under way starts them again from the first; with no
// request the thread sleeps. Thread-safe; the destructor stops the thread.
class HeapTrimmer {
public:
    using Clock = std::chrono::steady_clock;

    explicit HeapTrimmer(std::vector<std::chrono::milliseconds> delays, std::function<void()> trim = trim_heap_now);
    ~HeapTrimmer();
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

    void request();
    // Trims done so far.
    std::size_t trims() const;

private:
    void run();

    const std::vector<std::chrono::milliseconds> delays_;
    const std::function<void()> trim_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Clock::time_point requested_{};  // under mutex_
    std::size_t next_ = 0;           // the delay to wait for next, under mutex_; delays_.size(): none
    std::size_t trims_ = 0;          // under mutex_
    bool stopping_ = false;          // under mutex_
    std::thread thread_;
};

// The process's trimmer (trims 0.5 s, 2 s and 5 s after the latest request), started at the
// first request; it lives until the process ends.
void request_heap_trim();

// A piece of work on `bytes` is done: when it was large, trims follow.
inline void note_work_done(std::size_t bytes) {
    if (bytes >= kLargeWorkBytes) request_heap_trim();
}

}  // namespace lumavant::util
