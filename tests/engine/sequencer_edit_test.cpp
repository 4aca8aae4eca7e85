// EditSequence on the render thread: what an edit does to the loop's state, its event and its reply.
// The edit rules themselves are tested in sequence_edit_test.cpp.
#include <functional>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/sequencer.h"
#include "model/json_size.h"
#include "model/sequence_bounds.h"
#include "loop_harness.h"
#include "sequence_edit_cases.h"
#include "sequencer_fixture.h"
#include "support/allocation_counter.h"
#include "util/oneshot.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
using lumavant::engine::testing::edit_cases::base;
using lumavant::engine::testing::edit_cases::failing_edits;
using lumavant::engine::testing::edit_cases::FailingEdit;
using lumavant::engine::testing::edit_cases::keyframe;
using lumavant::engine::testing::edit_cases::marker;
using lumavant::engine::testing::edit_cases::track;
using lumavant::json::Value;
namespace model = lumavant::model;
using lumavant::model::ParameterValue;
using lumavant::model::Track;
using lumavant::util::make_oneshot;
using lumavant::util::Status;

namespace {

// Records every event with the thread it came on. "sequence-replaced" comes on the thread of the
// sequence events, so the names are read only once the edit has been answered.
class ReplyOrderSink final : public EventSink {
public:
    void emit(std::string_view name, Value payload) override {
        names.emplace_back(name);
        payloads.push_back(std::move(payload));
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> names;
    std::vector<Value> payloads;
    std::vector<std::thread::id> threads;
};

struct Editor {
    LoopHarness loop;
    RenderLoopState& state = loop.state();
    std::shared_ptr<ReplyOrderSink> sink = std::make_shared<ReplyOrderSink>();
    std::vector<std::size_t> events_at_reply;  // per edit: the events recorded when its answer came

    explicit Editor(std::optional<model::Sequence> sequence = base()) {
        state.events = sink;
        state.sequence = std::move(sequence);
    }
    Status edit(SequenceEdit change) {
        auto [reply, answer] = make_oneshot<Status>();
        edit_sequence(state, cmd::EditSequence{std::move(change), std::move(reply)});
        Status result = answer.wait().value();
        events_at_reply.push_back(sink->names.size());
        return result;
    }
    model::Sequence& sequence() { return *state.sequence; }
    // What get_sequence reads: the whole show and the revision it stands at.
    PlaybackSnapshot read() {
        auto [reply, answer] = make_oneshot<PlaybackSnapshot>();
        apply(state, cmd::GetPlaybackState{std::move(reply), true});
        return answer.wait().value();
    }
    // The payload of "sequence-replaced" for the latest edit.
    Value edit_payload() {
        return sequence_replaced_payload(*state.sequence, ShowChange{state.show_history.revision, ShowChange::Kind::Edit, {}});
    }
};

}  // namespace

TEST(EditSequenceCommand, FailuresAnswerTheirTextAndChangeNothing) {
    for (FailingEdit& c : failing_edits()) {
        SCOPED_TRACE(c.error);
        Editor editor;
        editor.state.segment_effects.emplace("s1", std::make_unique<ScriptedInstance>());
        editor.state.position_ms = 9000;
        Status result = editor.edit(std::move(c.change));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(editor.sequence(), base());
        EXPECT_TRUE(editor.sink->names.empty());
        EXPECT_EQ(editor.state.segment_effects.size(), 1u);
    }
}

TEST(EditSequenceCommand, EveryEditButCreateNeedsALoadedSequence) {
    std::vector<SequenceEdit> edits{
        edit::UpdateSequenceMeta{},
        edit::AddTrack{track("t", 0)},
        edit::RemoveTrack{"t0"},
        edit::UpdateTrack{"t0", {}, {}, {}, {}, {}, {}},
        edit::AddSegment{segment("x", 0, 1)},
        edit::RemoveSegment{"s1"},
        edit::MoveSegment{"s1", {}, {}, {}},
        edit::UpdateSegment{"s1", {}, {}, {}, {}, {}, {}},
        edit::SetSegmentStaticParameter{"s1", "p", ParameterValue::boolean(true)},
        edit::SetSegmentTransition{"s1", {}, {}, {}, {}},
        edit::AddKeyframe{"s1", "p", keyframe(0, 0)},
        edit::RemoveKeyframe{"s1", "speed", 0},
        edit::ClearAutomation{"s1", "speed"},
        edit::AddMarker{marker("m", 0)},
        edit::RemoveMarker{"m1"},
    };
    ASSERT_EQ(edits.size() + 1, std::variant_size_v<SequenceEdit>);
    for (SequenceEdit& change : edits) {
        Editor editor(std::nullopt);
        Status result = editor.edit(std::move(change));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Keine Sequenz geladen. Zuerst create_sequence aufrufen.");
        EXPECT_FALSE(editor.state.sequence.has_value());
        EXPECT_TRUE(editor.sink->names.empty());
    }
}

TEST(EditSequenceCommand, SuccessEmitsTheWholeSequenceBeforeTheReply) {
    Editor editor;
    editor.state.segment_effects.emplace("s1", std::make_unique<ScriptedInstance>());
    editor.state.segment_parameter_overrides["s1"]["speed"] = ParameterValue::floating(3.0);
    editor.state.playback_state = PlaybackState::Running;
    ASSERT_TRUE(editor.edit(edit::RemoveSegment{"s1"}));
    ASSERT_EQ(editor.sink->names, std::vector<std::string>{"sequence-replaced"});
    EXPECT_EQ(editor.events_at_reply[0], 1u);  // the event was there when the answer came
    EXPECT_TRUE(editor.state.segment_effects.empty());
    EXPECT_TRUE(editor.state.segment_parameter_overrides.contains("s1"));  // overrides outlive edits
    EXPECT_EQ(editor.state.playback_state, PlaybackState::Running);

    const Value& sequence = editor.sink->payloads[0]["sequence"];
    // After the sequence: which change of the show this is, by whom (an edit names nobody).
    EXPECT_EQ(editor.sink->payloads[0].size(), 4u);
    EXPECT_EQ(editor.sink->payloads[0]["revision"], Value(1));
    EXPECT_EQ(editor.sink->payloads[0]["change"], Value("edit"));
    EXPECT_TRUE(editor.sink->payloads[0]["origin"].is_null());
    EXPECT_EQ(sequence["id"], Value("seq"));
    EXPECT_EQ(sequence["label"], Value("Test"));
    EXPECT_EQ(sequence["duration_ms"], Value(10000));
    EXPECT_TRUE(sequence["bpm"].is_null());
    EXPECT_TRUE(sequence.contains("bpm"));
    EXPECT_EQ(sequence["loop_active"], Value(false));
    EXPECT_EQ(sequence["loop_crossfade_ms"], Value(0));
    EXPECT_EQ(sequence["segments"].size(), 2u);
    EXPECT_EQ(sequence["segments"][0]["id"], Value("s2"));
    EXPECT_EQ(sequence["tracks"].size(), 3u);
    EXPECT_EQ(sequence["markers"][0]["id"], Value("m1"));
    EXPECT_TRUE(sequence.contains("soundtrack"));
    EXPECT_TRUE(sequence["soundtrack"].is_null());
    EXPECT_EQ(sequence.size(), 10u);
}

TEST(EditSequenceCommand, ThePlayheadIsClampedToTheEditedDuration) {
    Editor editor;
    editor.state.position_ms = 9000;
    auto grown = segment("long", 0, 20000);
    ASSERT_TRUE(editor.edit(edit::AddSegment{grown}));
    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{"Show", 5000, 128.0, true, 2000}));
    EXPECT_EQ(editor.state.position_ms, 5000u);
    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(editor.state.position_ms, 0u);
}

TEST(EditSequenceCommand, CreateSequenceReplacesEverything) {
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded);
        Editor editor(loaded ? std::optional<model::Sequence>(base()) : std::nullopt);
        editor.loop.start("live", std::nullopt);
        editor.loop.frame();
        editor.sink->names.clear();
        editor.state.segment_parameter_overrides["s1"]["speed"] = ParameterValue::floating(1.0);
        editor.state.segment_effects.emplace("s1", std::make_unique<ScriptedInstance>());
        editor.state.position_ms = 777;
        editor.state.playback_state = PlaybackState::Paused;
        editor.state.seek_pending = true;
        editor.state.preview_override_ms = 5;

        ASSERT_TRUE(editor.edit(edit::CreateSequence{"fresh", "Neu", 30000, 120.0}));
        const model::Sequence& fresh = editor.sequence();
        EXPECT_EQ(fresh.id, "fresh");
        EXPECT_EQ(fresh.label, "Neu");
        EXPECT_EQ(fresh.duration_ms, 30000u);
        EXPECT_EQ(fresh.bpm, 120.0);
        EXPECT_TRUE(fresh.segments.empty());
        EXPECT_TRUE(fresh.markers.empty());
        EXPECT_FALSE(fresh.soundtrack.has_value());
        EXPECT_FALSE(fresh.loop_active);
        EXPECT_EQ(fresh.loop_crossfade_ms, 0u);
        ASSERT_EQ(fresh.tracks.size(), 1u);
        const Track& only = fresh.tracks[0];
        EXPECT_EQ(only.name, "Track 1");
        EXPECT_EQ(only.color, "#6366f1");
        EXPECT_EQ(only.index, 0u);
        EXPECT_TRUE(std::regex_match(only.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << only.id;
        EXPECT_FALSE(only.mute || only.solo || only.lock || only.expanded);
        EXPECT_TRUE(only.target_fixture_ids.empty());
        EXPECT_FALSE(only.height_override.has_value());

        EXPECT_TRUE(editor.state.active_effects.empty());
        EXPECT_EQ(editor.sink->names, std::vector<std::string>{"sequence-replaced"});  // no "effekt-gestoppt"
        EXPECT_TRUE(editor.state.segment_effects.empty());
        EXPECT_TRUE(editor.state.segment_parameter_overrides.empty());
        ASSERT_TRUE(editor.state.effect_registry.has_value());
        EXPECT_EQ(editor.state.effect_registry->size(), 22u);
        EXPECT_EQ(editor.state.position_ms, 0u);
        EXPECT_EQ(editor.state.playback_state, PlaybackState::Paused);
        EXPECT_TRUE(editor.state.seek_pending);
        EXPECT_EQ(editor.state.preview_override_ms, 5u);
    }
}

TEST(EditSequenceCommand, ADefaultLoopAnswersThroughTheChannel) {
    RenderLoopOptions options;  // the sequence stage comes with the defaults
    auto events = std::make_shared<RecordingEventSink>();
    options.events = events;
    options.clock = std::make_shared<FakeClock>();
    RenderLoop loop = make_render_loop(options);
    auto [reply, answer] = make_oneshot<Status>();
    ASSERT_TRUE(try_send_render_command(
        loop.sender, cmd::EditSequence{edit::CreateSequence{"id", "Label", 1000, std::nullopt}, std::move(reply)}));
    run_frame(*loop.state);
    std::optional<Status> result = answer.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(events->named("sequence-replaced").size(), 1u);
    EXPECT_EQ(events->named("sequence-state").size(), 1u);
}

// The event holds the whole sequence: it is built and written on a thread of its own, never in
// the frame of the render thread that applied the edit.
TEST(EditSequenceCommand, TheEventIsBuiltOffTheRenderThread) {
    Editor editor;
    ASSERT_TRUE(editor.edit(edit::RemoveSegment{"s1"}));
    ASSERT_TRUE(editor.edit(edit::RemoveSegment{"s2"}));
    ASSERT_EQ(editor.sink->threads.size(), 2u);
    for (std::thread::id emitted_on : editor.sink->threads) EXPECT_NE(emitted_on, std::this_thread::get_id());
    EXPECT_EQ(editor.events_at_reply, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(editor.sink->payloads[1]["sequence"]["segments"].size(), base().segments.size() - 2);
}

// Edits that a window could not be sent every time: each refused with its bound's text, the
// loaded sequence kept as it was and no event.
TEST(EditSequenceCommand, AnEditBeyondTheSequenceBoundsIsRefused) {
    struct Case {
        std::string name;
        std::function<void(model::Sequence&)> prepare;  // the loaded sequence
        SequenceEdit change;
        std::string error;
    };
    const std::string long_label(model::kMaxSequenceTextChars + 1, 'x');
    std::vector<Case> cases;
    // Markers are kept in time order: this one comes first.
    cases.push_back({"a marker label", {}, edit::AddMarker{marker("big", 10)},
                     "Sequence too large: markers[0].label has 1025 characters, at most 1024 are allowed"});
    std::get<edit::AddMarker>(cases.back().change).marker.label = long_label;
    cases.push_back({"the sequence label", {}, edit::UpdateSequenceMeta{long_label, {}, {}, {}, {}},
                     "Sequence too large: label has 1025 characters, at most 1024 are allowed"});
    cases.push_back({"a new sequence", {}, edit::CreateSequence{"id", long_label, 1000, std::nullopt},
                     "Sequence too large: label has 1025 characters, at most 1024 are allowed"});
    cases.push_back({"one marker too many",
                     [](model::Sequence& s) { s.markers.resize(model::kMaxSequenceMarkers, s.markers[0]); },
                     edit::AddMarker{marker("m-last", 10)},
                     "Sequence too large: markers has 10001 entries, at most 10000 are allowed"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Sequence loaded = base();
        if (c.prepare) c.prepare(loaded);
        Editor editor(loaded);
        Status result = editor.edit(std::move(c.change));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(editor.sequence(), loaded);
        EXPECT_TRUE(editor.sink->names.empty());
    }
}

// After an edit the loop works on its sequence in place, keeps the published copy to put it back
// and, once the events thread has made it, edits that thread's spare copy alike for the next copy
// to publish: with the spare ready or not, a failure leaves the sequence as the last success made
// it, and every event shows the sequence as the loop holds it.
TEST(EditSequenceCommand, EditsInPlaceAndOnTheSpareCopyKeepTheRules) {
    for (bool settled : {false, true}) {
        SCOPED_TRACE(settled);
        Editor editor;
        std::vector<Value> expected;  // the payload of each success, from the sequence the loop holds
        auto edit = [&](SequenceEdit change) {
            Status result = editor.edit(std::move(change));
            if (result) expected.push_back(editor.edit_payload());
            if (settled && editor.state.sequence_events) editor.state.sequence_events->wait_idle();
            return result;
        };
        ASSERT_TRUE(edit(edit::RemoveSegment{"s1"}));
        const model::Sequence edited = editor.sequence();
        Status missing = edit(edit::RemoveSegment{"nope"});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "Segment 'nope' nicht gefunden");
        EXPECT_EQ(editor.sequence(), edited);
        ASSERT_FALSE(edit(edit::UpdateSequenceMeta{std::string(2000, 'x'), {}, {}, {}, {}}));
        EXPECT_EQ(editor.sequence(), edited);
        ASSERT_TRUE(edit(edit::UpdateSequenceMeta{"Neu", {}, {}, {}, {}}));
        ASSERT_TRUE(edit(edit::AddMarker{marker("m2", 700)}));
        ASSERT_TRUE(edit(edit::RemoveMarker{"m1"}));
        EXPECT_EQ(editor.sequence().label, "Neu");
        EXPECT_EQ(editor.sequence().segments, edited.segments);
        ASSERT_EQ(expected.size(), 4u);
        EXPECT_EQ(editor.sink->payloads, expected);
    }
}

namespace {

// base() with a script that brings it to `bytes` as compact JSON once labelled `label`.
model::Sequence sized_base(std::size_t bytes, const std::string& label) {
    model::Sequence s = base();
    s.label = label;
    s.segments[0].effect_definition.computation = model::ComputationModel::lua("");
    const std::size_t without = model::json_text_bytes(s, lumavant::json::Style::Compact);
    s.segments[0].effect_definition.computation = model::ComputationModel::lua(std::string(bytes - without, '-'));
    return s;
}

}  // namespace

// The size the frame knows (measured by the events thread, or bounded by the edits before) only
// spares it the measurement: a rename that brings the sequence to the bound is taken, one byte
// over is refused, settled or not; far below, nothing is measured in the frame.
TEST(EditSequenceCommand, AnEditNearTheSizeBoundIsTakenOrRefusedExactly) {
    const std::size_t limit = model::kMaxSequenceJsonBytes;
    const std::string renamed(1000, 'n');
    struct Case {
        std::size_t bytes;  // after the rename
        bool taken;
        bool measured;
    };
    for (bool settled : {false, true}) {
        for (const Case& c : std::vector<Case>{{limit - 100000, true, false},
                                               {limit - 1, true, true},
                                               {limit, true, true},
                                               {limit + 1, false, true},
                                               {limit + 600, false, true}}) {
            SCOPED_TRACE(::testing::Message() << "settled " << settled << ", " << c.bytes << " bytes");
            // Loaded as the set_sequence command does it: with a copy and its size.
            model::Sequence loaded = sized_base(c.bytes - renamed.size() + 1, "a");
            Editor editor(std::nullopt);
            const std::size_t loaded_bytes = model::json_text_bytes(loaded, lumavant::json::Style::Compact);
            apply(editor.state, cmd::SetSequence{std::make_unique<model::Sequence>(loaded), probe_registry(),
                                                 std::make_shared<const model::Sequence>(loaded), loaded_bytes});
            ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{"b", {}, {}, {}, {}}));
            if (settled) editor.state.sequence_events->wait_idle();
            const model::Sequence before = editor.sequence();
            const std::uint64_t measurements = editor.state.sequence_json_measurements;
            Status result = editor.edit(edit::UpdateSequenceMeta{renamed, {}, {}, {}, {}});
            EXPECT_EQ(editor.state.sequence_json_measurements - measurements, c.measured ? 1u : 0u);
            if (c.taken) {
                ASSERT_TRUE(result) << result.error();
                EXPECT_EQ(model::json_text_bytes(editor.sequence(), lumavant::json::Style::Compact), c.bytes);
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), fmt::format("Sequence too large: {} bytes as JSON, at most {} are allowed",
                                                      c.bytes, limit));
                EXPECT_EQ(editor.sequence(), before);
            }
        }
    }
}

// Far below the bound, the edits of every kind, the loop flag and the crossfade set between them
// and a sequence loaded with its size leave the whole sequence unmeasured in the frame; each event
// still shows the sequence as the loop holds it, the loop's members included. A change set in place
// is announced as an edit too; nobody waits for its event, which the next edit's may stand in for
// while the events thread is busy.
TEST(EditSequenceCommand, EditsFarBelowTheSizeBoundMeasureNothingInTheFrame) {
    for (bool settled : {false, true}) {
        SCOPED_TRACE(settled);
        Editor editor;
        std::vector<std::pair<Value, bool>> expected;  // each payload, and whether it may give way
        auto edit = [&](SequenceEdit change) {
            Status result = editor.edit(std::move(change));
            if (result) expected.emplace_back(editor.edit_payload(), false);
            if (settled && editor.state.sequence_events) editor.state.sequence_events->wait_idle();
            return result;
        };
        auto in_place = [&](const std::function<void()>& set) {
            set();
            expected.emplace_back(editor.edit_payload(), !settled);
            if (settled && editor.state.sequence_events) editor.state.sequence_events->wait_idle();
        };
        ASSERT_TRUE(edit(edit::UpdateSequenceMeta{"Erst", {}, {}, {}, {}}));
        EXPECT_EQ(editor.state.sequence_json_measurements, 1u);  // nothing known of the sequence yet
        in_place([&] { set_loop(editor.state, true); });
        in_place([&] { set_crossfade(editor.state, 250); });
        ASSERT_TRUE(edit(edit::AddMarker{marker("m2", 700)}));
        ASSERT_TRUE(edit(edit::MoveSegment{"s1", 100, 9000, "t1"}));
        in_place([&] { set_loop(editor.state, false); });
        ASSERT_FALSE(edit(edit::RemoveSegment{"nope"}));
        ASSERT_FALSE(edit(edit::UpdateSequenceMeta{std::string(2000, 'x'), {}, {}, {}, {}}));
        ASSERT_TRUE(edit(edit::AddKeyframe{"s2", "speed", keyframe(10, 3.0)}));
        ASSERT_TRUE(edit(edit::UpdateSegment{"s3", "Neu", 0.5, {}, "#ffffff", {}, {}}));
        ASSERT_TRUE(edit(edit::RemoveMarker{"m1"}));
        EXPECT_EQ(editor.state.sequence_json_measurements, 1u);
        EXPECT_FALSE(editor.sequence().loop_active);
        EXPECT_EQ(editor.sequence().loop_crossfade_ms, 250u);

        model::Sequence loaded = base();
        loaded.label = "Geladen";
        apply(editor.state, cmd::SetSequence{std::make_unique<model::Sequence>(loaded), probe_registry(),
                                             std::make_shared<const model::Sequence>(loaded),
                                             model::json_text_bytes(loaded, lumavant::json::Style::Compact)});
        if (settled) editor.state.sequence_events->wait_idle();
        in_place([&] { set_crossfade(editor.state, 40); });
        ASSERT_TRUE(edit(edit::RemoveSegment{"s2"}));
        EXPECT_EQ(editor.state.sequence_json_measurements, 1u);
        EXPECT_EQ(editor.sequence().label, "Geladen");
        EXPECT_EQ(editor.sequence().loop_crossfade_ms, 40u);

        editor.state.sequence_events->wait_idle();
        // The loaded sequence's own event may have given way to the edit's after it.
        std::vector<Value> edits;
        for (const Value& payload : editor.sink->payloads)
            if (payload["change"] == Value("edit")) edits.push_back(payload);
        std::size_t next = 0;
        for (const auto& [payload, may_give_way] : expected) {
            if (next < edits.size() && edits[next] == payload) {
                ++next;
            } else {
                EXPECT_TRUE(may_give_way) << "missing: " << lumavant::json::to_compact(payload);
            }
        }
        EXPECT_EQ(next, edits.size()) << "an event nobody made";
    }
}

// A whole sequence sent by a window is announced as an edit is, named by its sender; one made from
// an older revision than the show's, over a change by someone else, is refused and changes nothing.
// The sender is its origin on its connection: another connection that names the same origin is
// someone else.
TEST(SetSequenceCommand, IsAnnouncedAndRefusedWhenMadeFromAnOlderRevision) {
    Editor editor;
    auto load = [&](const char* label, std::optional<std::uint64_t> base, std::optional<std::string> origin,
                    std::optional<std::uint64_t> connection = std::nullopt) {
        model::Sequence sent = edit_cases::base();
        sent.label = label;
        auto [reply, answer] = make_oneshot<Status>();
        cmd::SetSequence command{std::make_unique<model::Sequence>(sent), probe_registry(),
                                 std::make_shared<const model::Sequence>(sent), std::nullopt, base, std::move(origin)};
        command.reply = std::move(reply);
        command.connection = connection;
        apply(editor.state, std::move(command));
        Status result = answer.wait().value();
        if (editor.state.sequence_events) editor.state.sequence_events->wait_idle();
        return result;
    };
    struct Step {
        const char* label;
        std::optional<std::uint64_t> base;
        std::optional<std::string> origin;
        std::optional<std::uint64_t> connection;
        std::optional<std::uint64_t> revision;  // of the announced show; none: refused
    };
    const std::vector<Step> steps{
        {"A1", 0, "page-a", 1, 1},
        {"A2", 0, "page-a", 1, 2},          // sent before A1 was heard of: page-a's own change since
        {"A-elsewhere", 0, "page-a", 9, {}},  // page-a's origin read off its event by another client
        {"B-stale", 0, "page-b", 2, {}},    // page-a changed the show since revision 0
        {"B", 2, "page-b", 2, 3},
        {"A-stale", 2, "page-a", 1, {}},    // page-b changed it since
        {"cue", {}, {}, {}, 4},             // names no revision: a show loaded on purpose
        {"A-after-cue", 4, "page-a", 1, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const model::Sequence before = editor.sequence();
        const std::uint64_t revision = editor.state.show_history.revision;
        const std::size_t events = editor.sink->payloads.size();
        Status result = load(step.label, step.base, step.origin, step.connection);
        if (!step.revision) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(),
                      fmt::format("Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert "
                                  "(Stand {}, gesendet wurde eine Fassung von Stand {})",
                                  revision, *step.base));
            EXPECT_EQ(editor.sequence(), before);
            EXPECT_EQ(editor.sink->payloads.size(), events);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(editor.sink->payloads.size(), events + 1);
        const Value& announced = editor.sink->payloads.back();
        EXPECT_EQ(announced["sequence"]["label"], Value(step.label));
        EXPECT_EQ(announced["revision"], Value(*step.revision));
        EXPECT_EQ(announced["change"], Value("load"));
        EXPECT_EQ(announced["origin"], step.origin ? Value(*step.origin) : Value());
        // A reader of the whole show gets it with the revision it was announced with.
        PlaybackSnapshot read = editor.read();
        EXPECT_EQ(read.revision, *step.revision);
        ASSERT_NE(read.whole, nullptr);
        EXPECT_EQ(read.whole->label, step.label);
    }
    // An assistant's edit counts too: a send made from before it is refused.
    ASSERT_TRUE(editor.edit(edit::AddMarker{marker("m2", 700)}));
    EXPECT_EQ(editor.state.show_history.revision, 6u);
    EXPECT_EQ(editor.read().revision, 6u);
    EXPECT_FALSE(load("A-over-edit", 5, "page-a", 1));
    EXPECT_EQ(editor.read().revision, 6u);
    EXPECT_EQ(editor.sequence().markers.size(), 2u);
    EXPECT_NE(sequence_state_payload(editor.state).find(R"("sequence_id":"seq","revision":6,"loop_crossfade_ms":0,"clock_ms":)"),
              std::string::npos);
}

// The loop flag and the crossfade, set in place, are changes of the show like any edit: each new
// value counts a revision and is announced once, as an edit with the whole sequence and its sender's
// origin, so that a whole send made before it over another's change is refused and cannot undo it;
// the value it has already changes nothing. The sender's own in-place change goes on with its run.
TEST(SetSequenceCommand, ALoopOrCrossfadeSetInPlaceIsAChangeOfTheShow) {
    enum class Member { Loop, Crossfade };
    for (Member member : {Member::Loop, Member::Crossfade}) {
        SCOPED_TRACE(member == Member::Loop ? "loop" : "crossfade");
        Editor editor;
        const ShowSender page{"page-a", 1}, other{"page-b", 2};
        auto send = [&](std::uint64_t base, const ShowSender& sender) {
            model::Sequence sent = edit_cases::base();  // the loop off, no crossfade
            auto [reply, answer] = make_oneshot<Status>();
            cmd::SetSequence command{std::make_unique<model::Sequence>(sent), probe_registry(),
                                     std::make_shared<const model::Sequence>(sent), std::nullopt, base,
                                     sender.origin};
            command.connection = sender.connection;
            command.reply = std::move(reply);
            apply(editor.state, std::move(command));
            Status result = answer.wait().value();
            editor.state.sequence_events->wait_idle();
            return result;
        };
        auto set = [&](std::uint64_t value, const ShowSender& sender) {
            RenderCommand command = member == Member::Loop
                                        ? RenderCommand(cmd::SetLoop{value != 0, sender.origin, sender.connection})
                                        : RenderCommand(cmd::SetCrossfade{value, sender.origin, sender.connection});
            apply(editor.state, std::move(command));
            if (editor.state.sequence_events) editor.state.sequence_events->wait_idle();
        };
        auto value = [&] {
            return member == Member::Loop ? std::uint64_t{editor.sequence().loop_active}
                                          : editor.sequence().loop_crossfade_ms;
        };
        const std::uint64_t on = member == Member::Loop ? 1 : 500;
        const char* key = member == Member::Loop ? "loop_active" : "loop_crossfade_ms";
        auto announced_value = [&](const Value& payload) {
            return member == Member::Loop ? Value(payload["sequence"][key] == Value(true) ? 1u : 0u)
                                          : payload["sequence"][key];
        };

        ASSERT_TRUE(send(0, page));  // revision 1, the page's
        const std::size_t loaded = editor.sink->payloads.size();

        set(on, other);
        EXPECT_EQ(editor.state.show_history.revision, 2u);
        PlaybackSnapshot read = editor.read();  // the value set in place, at its revision
        EXPECT_EQ(read.revision, 2u);
        EXPECT_EQ(*whole_loaded_sequence(read), editor.sequence());
        ASSERT_EQ(editor.sink->payloads.size(), loaded + 1) << "announced once";
        const Value& change = editor.sink->payloads.back();
        EXPECT_EQ(change["revision"], Value(2u));
        EXPECT_EQ(change["change"], Value("edit"));
        EXPECT_EQ(change["origin"], Value("page-b"));
        EXPECT_EQ(announced_value(change), Value(on));
        EXPECT_EQ(change, sequence_replaced_payload(editor.sequence(), ShowChange{2, ShowChange::Kind::Edit, "page-b"}));

        set(on, other);  // the value it has
        EXPECT_EQ(editor.state.show_history.revision, 2u);
        EXPECT_EQ(editor.sink->payloads.size(), loaded + 1);

        // The page's copy, made from revision 1, would put the old value back.
        Status stale = send(1, page);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error(), stale_send_text(editor.state.show_history, 1));
        EXPECT_EQ(value(), on);
        EXPECT_EQ(editor.sink->payloads.size(), loaded + 1);

        // The page's own change, then its send before it heard of it: its run.
        set(0, page);
        EXPECT_EQ(editor.state.show_history.revision, 3u);
        EXPECT_EQ(editor.sink->payloads.back()["origin"], Value("page-a"));
        EXPECT_TRUE(send(2, page));
        EXPECT_EQ(editor.state.show_history.revision, 4u);

        // A change without a sender (an assistant's) breaks every run.
        set(on, ShowSender{});
        EXPECT_EQ(editor.sink->payloads.back()["origin"], Value());
        EXPECT_FALSE(send(4, page));
        EXPECT_EQ(value(), on);
    }
}

// A show handed over only as a shared copy (a cue's) is played from a copy of the loop's own; the
// same copy handed again while the loop holds it unedited keeps the loaded show, nothing copied.
TEST(SetSequenceCommand, AHandedCopyIsKeptWhileTheLoopHoldsItUnedited) {
    Editor editor(std::nullopt);
    model::Sequence show = edit_cases::base();
    show.label = "Show";
    auto shared = std::make_shared<const model::Sequence>(show);
    auto hand = [&](std::shared_ptr<const model::Sequence> copy) {
        apply(editor.state, cmd::SetSequence{nullptr, probe_registry(), std::move(copy)});
        if (editor.state.sequence_events) editor.state.sequence_events->wait_idle();
    };
    hand(shared);
    ASSERT_TRUE(editor.state.sequence);
    EXPECT_EQ(editor.sequence(), show);
    const auto* tracks = editor.sequence().tracks.data();

    const std::size_t announced = editor.sink->payloads.size();
    hand(shared);
    EXPECT_EQ(editor.sequence().tracks.data(), tracks);
    EXPECT_EQ(editor.sink->payloads.size(), announced);  // nothing changed, nothing to tell

    set_loop(editor.state, true);
    hand(shared);
    EXPECT_EQ(editor.sequence().tracks.data(), tracks);  // the same show, not a copy
    EXPECT_EQ(editor.sequence(), show);                   // its loop flag from the copy again

    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{"Edited", {}, {}, {}, {}}));
    hand(shared);
    EXPECT_EQ(editor.sequence(), show);  // an edited show is replaced by the copy

    model::Sequence other = edit_cases::base();
    other.label = "Other";
    hand(std::make_shared<const model::Sequence>(other));
    EXPECT_EQ(editor.sequence().label, "Other");

    hand(nullptr);  // nothing to load
    EXPECT_EQ(editor.sequence().label, "Other");
}

namespace {

// base() with `extra` more segments, each with a label of its own: a copy of it makes at least one
// allocation per segment.
model::Sequence long_base(std::size_t extra) {
    model::Sequence s = base();
    for (std::size_t i = 0; i < extra; ++i) {
        auto more = segment(fmt::format("extra-{}", i), 7000, 8000, 2);
        more.label = fmt::format("A segment label of some length, number {}", i);
        s.segments.push_back(std::move(more));
    }
    return s;
}

}  // namespace

// get_sequence's read: the snapshot shares the immutable copy published to the sequence events
// instead of copying the loaded sequence in the frame, whichever way the sequence came: loaded with
// a copy (set_sequence, a show cue), edited, or loaded without one (copied once when it is
// announced, and shared from then on). Set in place, the loop flag and crossfade are levelled by
// the reader, so what it writes is the loaded sequence.
TEST(EditSequenceCommand, ReadingTheWholeSequenceCopiesNothingInTheFrame) {
    constexpr std::size_t kFewAllocations = 16;  // the header's texts and the active segment ids
    const model::Sequence loaded = long_base(500);
    enum class Loaded { WithCopy, Edited, WithoutCopy };
    for (Loaded way : {Loaded::WithCopy, Loaded::Edited, Loaded::WithoutCopy}) {
        SCOPED_TRACE(static_cast<int>(way));
        Editor editor(std::nullopt);
        auto copy = std::make_shared<const model::Sequence>(loaded);
        apply(editor.state, cmd::SetSequence{std::make_unique<model::Sequence>(loaded), probe_registry(),
                                             way == Loaded::WithoutCopy ? nullptr : copy});
        if (way == Loaded::Edited) {
            ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{"Umbenannt", {}, {}, {}, {}}));
        }
        auto read = [&] {
            auto [reply, answer] = make_oneshot<PlaybackSnapshot>();
            const std::size_t before = lumavant::testing::allocations_on_this_thread();
            apply(editor.state, cmd::GetPlaybackState{std::move(reply), true});
            const std::size_t made = lumavant::testing::allocations_on_this_thread() - before;
            return std::pair{answer.wait().value(), made};
        };
        auto [first, first_made] = read();
        EXPECT_LE(first_made, kFewAllocations);
        for (int i = 0; i < 3; ++i) {
            auto [again, made] = read();
            EXPECT_LE(made, kFewAllocations);
            EXPECT_EQ(again.whole, first.whole) << "every read shares one copy";
        }
        ASSERT_NE(first.whole, nullptr);
        EXPECT_EQ(first.whole, editor.state.published_sequence);
        if (way == Loaded::WithCopy) {
            EXPECT_EQ(first.whole, copy);
        }
        EXPECT_EQ(*whole_loaded_sequence(first), editor.sequence());

        set_loop(editor.state, true);
        set_crossfade(editor.state, 250);
        auto [levelled, made] = read();
        EXPECT_LE(made, kFewAllocations);
        EXPECT_EQ(levelled.whole, first.whole);
        EXPECT_EQ(*whole_loaded_sequence(levelled), editor.sequence());
        // The first edit after the read works on the published copy, as after a loaded one.
        ASSERT_TRUE(editor.edit(edit::RemoveSegment{"s1"}));
        editor.state.sequence_events->wait_idle();
        EXPECT_EQ(editor.sink->payloads.back(), editor.edit_payload());
    }
}
