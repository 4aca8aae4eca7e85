#include "engine/sequence_events.h"

#include <utility>

#include "engine/sequencer.h"
#include "model/json_size.h"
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

std::uint64_t SequenceEvents::post(std::shared_ptr<EventSink> sink, std::shared_ptr<const model::Sequence> sequence,
                                   std::shared_ptr<const model::Sequence> retired, Reply reply, ShowChange change,
                                   LoopMembers loop) {
    return queue(std::move(sink), std::move(sequence), std::move(retired), std::move(reply), std::move(change), loop);
}

std::uint64_t SequenceEvents::prepare(std::shared_ptr<const model::Sequence> sequence,
                                      std::shared_ptr<const model::Sequence> retired) {
    return queue(nullptr, std::move(sequence), std::move(retired), std::nullopt, ShowChange{}, LoopMembers{});
}

std::uint64_t SequenceEvents::queue(std::shared_ptr<EventSink> sink, std::shared_ptr<const model::Sequence> sequence,
                                    std::shared_ptr<const model::Sequence> retired, std::optional<Reply> reply,
                                    ShowChange change, LoopMembers loop) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++posted_;
        if (waiting_.empty() || waiting_.back().sink != sink) waiting_.push_back(Job{std::move(sink), nullptr, {}, {}, 0, {}, {}});
        Job& job = waiting_.back();
        // A copy that was still waiting is replaced by the newer one and let go of with the rest.
        if (job.sequence) job.retired.push_back(std::move(job.sequence));
        job.sequence = std::move(sequence);
        job.change = std::move(change);
        job.loop = loop;
        job.generation = generation;
        if (retired) job.retired.push_back(std::move(retired));
        if (reply) job.replies.push_back(std::move(*reply));
    }
    wake_.notify_one();
    return generation;
}

SequenceEvents::Spare SequenceEvents::take_spare(std::uint64_t generation) {
    Spare spare;
    std::lock_guard lock(mutex_);
    if (spare_.sequence && spare_generation_ == generation) spare = std::exchange(spare_, Spare{});
    return spare;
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
            if (job.sink) job.sink->emit_ordered("sequence-replaced", sequence_replaced_text(*job.sequence, job.change, job.loop));
        } catch (...) {
            // A sink's failure is its own business; the edit is applied and gets its answer.
        }
        // The spare is ready before the replies go, so that an editor who waits for each answer
        // finds it with the next edit.
        Spare spare;
        try {
            spare.sequence = std::make_unique<model::Sequence>(*job.sequence);
            spare.json_bytes = model::json_text_bytes(*job.sequence, json::Style::Compact);
        } catch (...) {
            // Without a spare the next edit copies and measures on its own.
            spare.sequence.reset();
        }
        Spare stale;
        {
            std::lock_guard spare_lock(mutex_);
            stale = std::exchange(spare_, std::move(spare));
            spare_generation_ = job.generation;
        }
        for (Reply& reply : job.replies) reply.send(util::Status());
        stale.sequence.reset();
        job = Job{};  // the copies go here, not on the caller's thread
        lock.lock();
        running_job_ = false;
        if (waiting_.empty()) idle_.notify_all();
    }
}

}  // namespace lumavant::engine
