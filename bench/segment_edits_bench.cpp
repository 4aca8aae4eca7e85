// A show of 20 script segments (each a top level of some tens of milliseconds, each lighting its own
// LED) playing in the render loop at its real frame rate, first left alone, then renamed 50 times a
// second as an MCP client would, then sent again with set_sequence 50 times a second as pages would.
// Prints the share of frames in which every segment was drawn in each phase of the same run, and
// the edited phases' ratios to the quiet one (the aim: at least 0.99).
//
//     build/bench/segment_edits_bench [seconds per phase, default 5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine/clock.h"
#include "engine/event_sink.h"
#include "engine/render_loop.h"
#include "engine/render_loop_state.h"
#include "engine/sequencer.h"
#include "util/oneshot.h"

using namespace lumavant;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kSegments = 20;

model::Sequence show() {
    model::Sequence sequence;
    sequence.id = "bench";
    sequence.label = "Bench";
    sequence.duration_ms = 3'600'000;
    for (int k = 0; k < kSegments; ++k) {
        model::SequenceSegment segment;
        segment.id = fmt::format("seg-{}", k);
        segment.label = segment.id;
        segment.effect_definition.computation = model::ComputationModel::lua(
            fmt::format("local x = 0 for i = 1, 3000000 do x = x + i end\n"
                        "function render() set_led_rgb({}, 0, 0, 1) end",
                        k));
        segment.start_ms = 0;
        segment.end_ms = sequence.duration_ms;
        segment.blend_mode = model::BlendMode::Additive;
        sequence.segments.push_back(std::move(segment));
    }
    return sequence;
}

struct Phase {
    std::uint64_t frames = 0;
    std::uint64_t whole = 0;  // frames with every segment drawn
    std::uint64_t edits = 0;
    double share() const { return frames ? static_cast<double>(whole) / static_cast<double>(frames) : 0.0; }
};

bool every_segment_drawn(const engine::RenderLoopState& state) {
    for (int k = 0; k < kSegments; ++k) {
        if (!(state.pixels[static_cast<std::size_t>(k)].b > 0)) return false;
    }
    return true;
}

void send(engine::RenderLoop& loop, engine::RenderCommand command) {
    if (!engine::try_send_render_command(loop.sender, std::move(command))) std::fprintf(stderr, "channel full\n");
}

enum class Edit { Rename, SendAgain };

// Frames for `span`, renaming a segment or sending the show again every `edit_every` (never when zero).
Phase run_phase(engine::RenderLoop& loop, std::chrono::milliseconds span, std::chrono::milliseconds edit_every,
                Edit edit = Edit::Rename) {
    Phase phase;
    const auto end = Steady::now() + span;
    auto next_edit = Steady::now();
    std::vector<util::OneshotReceiver<util::Status>> answers;
    while (Steady::now() < end) {
        if (edit_every.count() > 0 && Steady::now() >= next_edit && edit == Edit::SendAgain) {
            effects::EffectRegistry registry;
            effects::register_builtin_effects(registry);
            send(loop, engine::cmd::SetSequence{std::make_unique<model::Sequence>(show()), std::move(registry)});
            ++phase.edits;
            next_edit += edit_every;
        } else if (edit_every.count() > 0 && Steady::now() >= next_edit) {
            auto [reply, answer] = util::make_oneshot<util::Status>();
            engine::edit::UpdateSegment rename;
            rename.segment_id = fmt::format("seg-{}", phase.edits % kSegments);
            rename.label = fmt::format("Umbenannt {}", phase.edits);
            send(loop, engine::cmd::EditSequence{std::move(rename), std::move(reply)});
            answers.push_back(std::move(answer));
            ++phase.edits;
            next_edit += edit_every;
        }
        engine::run_frame(*loop.state);
        ++phase.frames;
        if (every_segment_drawn(*loop.state)) ++phase.whole;
    }
    return phase;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    engine::RenderLoopOptions options;
    options.events = std::make_shared<engine::NullEventSink>();
    engine::RenderLoop loop = engine::make_render_loop(options);
    engine::RenderLoopState& state = *loop.state;
    state.output.led_count = kSegments;
    state.pixels.assign(kSegments, model::LinRgba{});
    state.segment_pixels.assign(kSegments, model::LinRgba{});
    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);
    send(loop, engine::cmd::SetSequence{std::make_unique<model::Sequence>(show()), std::move(registry)});
    send(loop, engine::cmd::Play{});

    // Until every segment is set up (bounded), then the two phases.
    const auto ready_by = Steady::now() + std::chrono::seconds(30);
    do engine::run_frame(state);
    while (!every_segment_drawn(state) && Steady::now() < ready_by);
    const auto span = std::chrono::milliseconds(seconds * 1000);
    Phase quiet = run_phase(loop, span, std::chrono::milliseconds(0));
    Phase edited = run_phase(loop, span, std::chrono::milliseconds(20));
    Phase sent = run_phase(loop, span, std::chrono::milliseconds(20), Edit::SendAgain);

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1) load[0] = -1;
    std::printf("%-30s %8s %8s %8s %10s\n", "phase", "frames", "edits", "whole", "share");
    auto row = [](const char* name, const Phase& p) {
        std::printf("%-30s %8llu %8llu %8llu %10.4f\n", name, static_cast<unsigned long long>(p.frames),
                    static_cast<unsigned long long>(p.edits), static_cast<unsigned long long>(p.whole), p.share());
    };
    row("no edits", quiet);
    row("renamed 50 times a second", edited);
    row("sent again 50 times a second", sent);
    auto ratio = [&](const Phase& p) { return quiet.share() > 0 ? p.share() / quiet.share() : 0.0; };
    std::printf("ratio to no edits: renamed %.4f, sent again %.4f   load average: %.2f\n", ratio(edited), ratio(sent),
                load[0]);
    return 0;
}
