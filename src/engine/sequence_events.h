#pragma once
// The thread "sequence-events": builds and emits "sequence-replaced" for the render thread, then
// answers the edit. The event carries the whole sequence, megabytes for a big show, and building
// and writing it costs milliseconds that the frame does not have; so the render thread hands over
// an immutable copy and goes on. The reply of an edit still follows its event.
//
// A copy that waits while the thread is busy is replaced by a newer one for the same sink (the
// newest sequence is what a window needs; the replies of both edits follow the one event), so at
// most one copy per sink waits, whatever the rate of edits.
//
//   auto events = SequenceEvents::start();                         // once, on the render thread
//   (*events)->post(state.events, std::make_shared<const model::Sequence>(*state.sequence), nullptr,
//                   std::move(command.reply), change, loop_members(*state.sequence));
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/event_sink.h"
#include "engine/show_history.h"
#include "model/sequence.h"
#include "util/oneshot.h"
#include "util/result.h"

namespace lumavant::engine {

// The loop's two members as the render loop holds them. set_loop and set_crossfade change them in
// place, without a new copy of the sequence, so a copy handed over may carry older ones: the event
// names these.
struct LoopMembers {
    bool loop_active = false;
    std::uint64_t loop_crossfade_ms = 0;
};

inline LoopMembers loop_members(const model::Sequence& sequence) {
    return LoopMembers{sequence.loop_active, sequence.loop_crossfade_ms};
}

class SequenceEvents {
public:
    using Reply = util::OneshotSender<util::Status>;

    // Starts the thread; fails with the system's cause when it cannot be created.
    static util::Result<std::unique_ptr<SequenceEvents>> start();

    // Emits what still waits, answers its replies and joins the thread.
    ~SequenceEvents();
    SequenceEvents(const SequenceEvents&) = delete;
    SequenceEvents& operator=(const SequenceEvents&) = delete;

    // Queues "sequence-replaced" with `sequence` (its loop members `loop`) and `change` for `sink`,
    // and then Status() on `reply`; `retired`
    // (a sequence the caller is done with) is let go of there too, so that its memory is given back
    // off the caller's thread. Holds the thread's lock only to move pointers; never waits for the
    // thread's work.
    // Answers the generation of `sequence`, which counts the posts.
    std::uint64_t post(std::shared_ptr<EventSink> sink, std::shared_ptr<const model::Sequence> sequence,
                       std::shared_ptr<const model::Sequence> retired, Reply reply, ShowChange change,
                       LoopMembers loop);

    // Queues no event and no reply, only the spare copy of `sequence` (below) and its size, for a
    // sequence the caller loaded as it stands; `retired` as with post. Answers its generation.
    std::uint64_t prepare(std::shared_ptr<const model::Sequence> sequence, std::shared_ptr<const model::Sequence> retired);

    // After its event the thread makes a mutable copy of the sequence it emitted, so that the
    // caller's next edit can work on it instead of copying in its own time, and measures its size
    // as compact JSON, so that the next edit need not. This is that copy when it is ready and of
    // the sequence posted as `generation` (null otherwise); each copy is given once.
    struct Spare {
        std::unique_ptr<model::Sequence> sequence;
        std::size_t json_bytes = 0;
    };
    Spare take_spare(std::uint64_t generation);

    // Waits until nothing waits or is being emitted. For tests; the frame never calls it.
    void wait_idle();

private:
    struct Job {
        std::shared_ptr<EventSink> sink;  // null: only the spare (prepare)
        std::shared_ptr<const model::Sequence> sequence;
        ShowChange change;  // of `sequence`: a newer copy brings its own
        LoopMembers loop;
        std::uint64_t generation = 0;
        std::vector<std::shared_ptr<const model::Sequence>> retired;
        std::vector<Reply> replies;
    };

    SequenceEvents() = default;
    std::uint64_t queue(std::shared_ptr<EventSink> sink, std::shared_ptr<const model::Sequence> sequence,
                        std::shared_ptr<const model::Sequence> retired, std::optional<Reply> reply, ShowChange change,
                        LoopMembers loop);
    void body();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> waiting_;
    std::uint64_t posted_ = 0;
    Spare spare_;
    std::uint64_t spare_generation_ = 0;
    bool running_job_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lumavant::engine
