#include "engine/sequence_events.h"

#include "engine/sequencer.h"
#include "util/thread.h"

namespace lumavant::engine {

util::Result<std::unique_ptr<SequenceEvents>> SequenceEvents::start() {
    std::unique_ptr<SequenceEvents> events(new SequenceEvents());
    auto thread = util::spawn_named_thread("sequence-events", [raw = events.get()] { raw->body(); });
    if (!thread) return util::err(thread.error());
    events->thread_ = std::move(*thread);
    return events;
}

SequenceEvents::~SequenceEvents() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SequenceEvents::post(std::shared_ptr<EventSink> sink, std::shared_ptr<const model::Sequence> sequence,
                          std::shared_ptr<const model::Sequence> retired, Reply reply) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty() || waiting_.back().sink != sink) waiting_.push_back(Job{std::move(sink), nullptr, {}, {}});
        Job& job = waiting_.back();
        // A copy that was still waiting is replaced by the newer one and let go of with the rest.
        if (job.sequence) job.retired.push_back(std::move(job.sequence));
        job.sequence = std::move(sequence);
        if (retired) job.retired.push_back(std::move(retired));
        job.replies.push_back(std::move(reply));
    }
    wake_.notify_one();
}

void SequenceEvents::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return waiting_.empty() && !running_job_; });
}

void SequenceEvents::body() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopping, with nothing left
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        running_job_ = true;
        lock.unlock();
        try {
            job.sink->emit("sequence-replaced", sequence_replaced_payload(*job.sequence));
        } catch (...) {
            // A sink's failure is its own business; the edit is applied and gets its answer.
        }
        for (Reply& reply : job.replies) reply.send(util::Status());
        job = Job{};  // the copies go here, not on the caller's thread
        lock.lock();
        running_job_ = false;
        if (waiting_.empty()) idle_.notify_all();
    }
}

}  // namespace lumavant::engine
