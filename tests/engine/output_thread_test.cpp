// The output thread maps and sends frame N while the render thread renders frame N+1: the same
// packets, monitor events, preview and logged errors as on one thread, in frame order, and the
// render thread goes on when the output thread is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/output_test_support.h"
#include "logging/capture.h"
#include "loop_harness.h"

namespace lumavant::engine {
namespace {

using testing::LoopbackReceiver;
using testing::LoopHarness;
using testing::output;
using testing::RecordingPreviewSink;
using testing::tpm2_output;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLeds = 340;

// Every LED the same colour, brighter in every frame.
testing::ScriptedInstance::RenderFn brighter_each_frame(int frames) {
    auto frame = std::make_shared<int>(0);
    return [frame, frames](const effects::RenderContext&, const model::ParameterMap&,
                           std::span<model::LinRgba> out) {
        float level = static_cast<float>(++*frame) / static_cast<float>(frames);
        for (auto& p : out) p = model::LinRgba::opaque(level, 1.0f - level, 0.5f);
    };
}

struct Receivers {
    LoopbackReceiver artnet;
    LoopbackReceiver sacn;
    LoopbackReceiver udp;
};

// Two Art-Net universes and one whose port address Art-Net cannot carry (refused and logged in
// every 300th frame), a TPM2.net stream and two sACN universes, over 340 LEDs.
DeviceRouting routing_to(const Receivers& r) {
    DeviceRouting routing;
    routing.artnet_outputs.push_back(output(r.artnet.target(), 0, 0, 170));
    routing.artnet_outputs.push_back(output(r.artnet.target(), 0x8000, 0, 10));
    routing.artnet_outputs.push_back(output(r.artnet.target(), 1, 170, 170));
    routing.udp_outputs.push_back(tpm2_output(r.udp.target(), 0, 100));
    routing.sacn_outputs.push_back(output(r.sacn.target(), 1, 0, 170));
    routing.sacn_outputs.push_back(output(r.sacn.target(), 2, 170, 170));
    routing.led_count = kLeds;
    return routing;
}

// The text with every receiver's port left out (each run has receivers of its own).
std::string without_ports(std::string text) {
    constexpr std::string_view kHost = "127.0.0.1:";
    for (auto at = text.find(kHost); at != std::string::npos; at = text.find(kHost, at + 1)) {
        auto end = at + kHost.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        text.erase(at + kHost.size(), end - at - kHost.size());
    }
    return text;
}

struct Outcome {
    std::vector<Bytes> artnet, sacn, udp, previews;
    std::vector<std::string> monitor;  // the payloads as sent
    std::vector<std::string> errors;   // logged at Error
    bool operator==(const Outcome&) const = default;
};

// Runs `frames` frames, the next one after the output of the one before has gone out (as the
// frame period allows in the studio), and collects what went out.
Outcome run_frames(bool output_thread, int frames) {
    logging::ScopedCapture capture(logging::LevelFilter::Error);
    Receivers receivers;
    LoopHarness loop(nullptr, output_thread);
    auto preview = std::make_shared<RecordingPreviewSink>();
    loop.send(cmd::ApplyDeviceConfig{routing_to(receivers)});
    loop.send(cmd::SetPreviewChannel{preview});
    loop.send(cmd::SetDmxMonitor{2});
    loop.start("fill", std::nullopt, brighter_each_frame(frames));
    for (int i = 0; i < frames; ++i) {
        EXPECT_TRUE(loop.frame());
        if (loop.state().output_worker) loop.state().output_worker->wait_idle();
    }
    EXPECT_EQ(loop.state().output_worker != nullptr, output_thread);
    EXPECT_EQ(loop.state().dropped_output_frames, 0u);

    Outcome o;
    auto n = static_cast<std::size_t>(frames);
    o.artnet = receivers.artnet.receive(2 * n);
    o.sacn = receivers.sacn.receive(2 * n);
    o.udp = receivers.udp.receive(n);
    EXPECT_TRUE(receivers.artnet.quiet());
    o.previews = preview->messages;
    for (const auto& event : loop.events->named("dmx-monitor")) {
        o.monitor.push_back(without_ports(event.text.value_or("")));
    }
    for (const auto& record : capture.records()) o.errors.push_back(without_ports(record.message));
    return o;
}

TEST(OutputThread, SendsWhatTheRenderThreadWouldSend) {
    constexpr int kFrames = 12;
    Outcome one = run_frames(false, kFrames);
    Outcome two = run_frames(true, kFrames);
    ASSERT_EQ(one.artnet.size(), 2u * kFrames);
    ASSERT_EQ(one.sacn.size(), 2u * kFrames);
    ASSERT_EQ(one.udp.size(), std::size_t{kFrames});
    EXPECT_EQ(one.monitor.size(), 3u);
    EXPECT_FALSE(one.previews.empty());
    EXPECT_FALSE(one.errors.empty());  // the refused universe, in the first frame
    // Byte for byte, in the same order.
    EXPECT_EQ(two.artnet, one.artnet);
    EXPECT_EQ(two.sacn, one.sacn);
    EXPECT_EQ(two.udp, one.udp);
    EXPECT_EQ(two.previews, one.previews);
    EXPECT_EQ(two.monitor, one.monitor);
    EXPECT_EQ(two.errors, one.errors);
}

TEST(OutputThread, FramesGoOutInOrderWhenTheRenderThreadRunsAhead) {
    // The fake clock lets frames follow each other at once: some are replaced by the next before the
    // output thread takes them; those sent arrive whole and in order.
    constexpr int kFrames = 200;
    LoopbackReceiver node;
    DeviceRouting routing;
    routing.artnet_outputs.push_back(output(node.target(), 0, 0, 170));
    routing.artnet_outputs.push_back(output(node.target(), 1, 170, 170));
    routing.led_count = kLeds;
    LoopHarness loop(nullptr, /*output_thread=*/true);
    loop.send(cmd::ApplyDeviceConfig{std::move(routing)});
    loop.start("fill", std::nullopt, brighter_each_frame(kFrames));
    std::vector<Bytes> got;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(loop.frame());
        for (Bytes& packet : node.take_ready()) got.push_back(std::move(packet));
    }
    loop.state().output_worker->wait_idle();

    std::uint64_t dropped = loop.state().dropped_output_frames;
    std::size_t sent = kFrames - static_cast<std::size_t>(dropped);
    ASSERT_GT(sent, 0u);
    for (Bytes& packet : node.receive(2 * sent - got.size())) got.push_back(std::move(packet));
    ASSERT_EQ(got.size(), 2 * sent);
    EXPECT_TRUE(node.quiet());
    std::uint8_t last_red = 0;
    for (std::size_t frame = 0; frame < sent; ++frame) {
        const Bytes& first = got[2 * frame];
        const Bytes& second = got[2 * frame + 1];
        EXPECT_EQ(first[14], 0) << frame;  // universe 0, then universe 1
        EXPECT_EQ(second[14], 1) << frame;
        auto sequence = static_cast<std::uint8_t>(frame % 255 + 1);
        EXPECT_EQ(first[12], sequence) << frame;
        EXPECT_EQ(second[12], sequence) << frame;
        EXPECT_EQ(first[18], second[18]) << frame;  // both universes of one frame
        EXPECT_GE(first[18], last_red) << frame;    // never an older frame after a newer one
        last_red = first[18];
    }
}

// Holds the output thread inside the DMX monitor's event until released.
class HoldingSink final : public EventSink {
public:
    void emit(std::string_view, json::Value) override {}
    void emit_ordered(std::string_view name, std::string) override {
        if (name != "dmx-monitor") return;
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Lets a held output thread go when the test ends, also when an assertion ended it early.
struct ReleaseAtEnd {
    HoldingSink& sink;
    ~ReleaseAtEnd() { sink.release(); }
};

TEST(OutputThread, RenderThreadGoesOnWhileTheOutputThreadIsBusy) {
    auto sink = std::make_shared<HoldingSink>();
    auto clock = std::make_shared<FakeClock>();
    RenderLoop loop = make_render_loop(RenderLoopOptions{sink, clock, nullptr, true});
    ReleaseAtEnd release_at_end{*sink};
    RenderLoopState& state = *loop.state;
    ASSERT_NE(state.output_worker, nullptr);

    state.output.artnet_outputs.push_back(output("10.0.0.5:6454", 0, 0, 60));  // no sender: mapped only
    auto send = [&](RenderCommand command) { ASSERT_TRUE(try_send_render_command(loop.sender, std::move(command))); };
    send(cmd::SetDmxMonitor{0});
    send(cmd::StartEffect{"fill", "test", std::nullopt,
                          std::make_unique<testing::ScriptedInstance>(brighter_each_frame(10)), {}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(run_frame(state));
        state.output_worker->wait_idle();
    }
    ASSERT_TRUE(run_frame(state));  // the monitor's frame: its event holds the output thread
    sink->wait_entered();
    ASSERT_TRUE(state.output_worker->busy());

    // Frames go on; each one waits in place of the one before.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_frame(state));
    EXPECT_EQ(state.dropped_output_frames, 2u);
    // With time to spare, the render thread has mapped the frame that waits: nothing is left of it.
    SharedMapping& waiting = state.output_worker->handed_over()[1]->mapping;
    std::optional<SharedMapping::Chunk> left = waiting.take_back();
    EXPECT_FALSE(left);
    if (left) waiting.done(*left);  // else the output thread would wait for it

    DeviceRouting bigger;
    bigger.led_count = 500;
    send(cmd::ApplyDeviceConfig{std::move(bigger)});
    send(cmd::SetTargetFps{30});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_frame(state));
    // The configuration waits for the output thread, and the command behind it waits its turn;
    // meanwhile no frame is handed over.
    EXPECT_EQ(state.led_count(), 60u);
    EXPECT_EQ(state.target_fps, 60u);
    EXPECT_EQ(state.dropped_output_frames, 5u);

    sink->release();
    state.output_worker->wait_idle();
    ASSERT_TRUE(run_frame(state));
    EXPECT_EQ(state.led_count(), 500u);
    EXPECT_EQ(state.pixels.size(), 500u);
    EXPECT_EQ(state.target_fps, 30u);
    state.output_worker->wait_idle();
    EXPECT_EQ(state.dropped_output_frames, 5u);
}

// Notes at every preview whether the output thread holds a frame (running or waiting to run).
class HandOverProbe final : public PreviewSink {
public:
    util::Status send(std::vector<std::uint8_t>) override {
        output_busy.push_back(worker->busy());
        return {};
    }
    OutputWorker* worker = nullptr;
    std::vector<bool> output_busy;
};

TEST(OutputThread, TheFrameIsHandedOverBeforeItsPreviewIsBuilt) {
    // The output thread is held in the monitor frame's event, so it still has that frame when the
    // render thread builds the frame's preview, if (and only if) the hand-over came first.
    auto sink = std::make_shared<HoldingSink>();
    RenderLoop loop = make_render_loop(RenderLoopOptions{sink, std::make_shared<FakeClock>(), nullptr, true});
    ReleaseAtEnd release_at_end{*sink};
    RenderLoopState& state = *loop.state;
    ASSERT_NE(state.output_worker, nullptr);
    auto probe = std::make_shared<HandOverProbe>();
    probe->worker = state.output_worker.get();

    state.output.artnet_outputs.push_back(output("10.0.0.5:6454", 0, 0, 60));  // no sender: mapped only
    auto send = [&](RenderCommand command) { ASSERT_TRUE(try_send_render_command(loop.sender, std::move(command))); };
    send(cmd::SetDmxMonitor{0});
    send(cmd::SetPreviewChannel{probe});
    send(cmd::StartEffect{"fill", "test", std::nullopt,
                          std::make_unique<testing::ScriptedInstance>(brighter_each_frame(10)), {}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(run_frame(state));
        state.output_worker->wait_idle();
    }
    ASSERT_TRUE(run_frame(state));  // the monitor's frame
    sink->wait_entered();
    ASSERT_EQ(probe->output_busy.size(), 4u);
    EXPECT_TRUE(probe->output_busy[3]);
}

TEST(OutputWorker, BeginsEveryFramePostedWhileItWaitsOrRuns) {
    // Each frame is posted as soon as the one before has begun, so the thread is asleep, about to
    // sleep or still running when it arrives: a lost wake-up would leave a frame unbegun.
    constexpr std::uint64_t kFrames = 20'000;
    std::atomic<std::uint64_t> begun{0};
    std::vector<std::uint64_t> ran;
    auto worker = OutputWorker::start([&](OutputJob& job) {
        ran.push_back(job.frame_counter);
        begun.store(job.frame_counter, std::memory_order_release);
    });
    ASSERT_TRUE(worker);
    for (std::uint64_t frame = 1; frame <= kFrames; ++frame) {
        (*worker)->job().frame_counter = frame;
        ASSERT_FALSE((*worker)->post()) << frame;  // never replaces a frame not yet begun
        // A safety limit only, far above any wake-up: a frame not begun by then was lost.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (begun.load(std::memory_order_acquire) != frame) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "frame " << frame << " was never begun";
            std::this_thread::yield();
        }
    }
    (*worker)->wait_idle();
    ASSERT_EQ(ran.size(), kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) ASSERT_EQ(ran[i], i + 1);
}

}  // namespace
}  // namespace lumavant::engine
