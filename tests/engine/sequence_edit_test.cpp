#include "engine/sequence_edit.h"

#include <regex>

#include <gtest/gtest.h>

#include "loop_harness.h"
#include "sequencer_fixture.h"
#include "util/oneshot.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
using lumavant::json::Value;
namespace model = lumavant::model;
using lumavant::model::BlendMode;
using lumavant::model::Easing;
using lumavant::model::Keyframe;
using lumavant::model::ParameterAutomation;
using lumavant::model::ParameterValue;
using lumavant::model::SequenceMarker;
using lumavant::model::Track;
using lumavant::util::make_oneshot;
using lumavant::util::Status;

namespace {

Track track(std::string id, std::uint32_t index) {
    Track t;
    t.id = std::move(id);
    t.index = index;
    t.name = t.id;
    return t;
}

Keyframe keyframe(std::uint64_t time_ms, double value) {
    Keyframe k;
    k.time_ms = time_ms;
    k.value = ParameterValue::floating(value);
    return k;
}

SequenceMarker marker(std::string id, std::uint64_t time_ms) {
    SequenceMarker m;
    m.id = std::move(id);
    m.time_ms = time_ms;
    return m;
}

// Three tracks; s1 on t0 by id, s2 on track 1 by number only, s3 on t2 by id; one marker.
model::Sequence base() {
    auto s1 = segment("s1", 1000, 3000, 0);
    s1.track_id = "t0";
    s1.automations.push_back(ParameterAutomation{"speed", {keyframe(0, 1.0), keyframe(500, 2.0)}});
    auto s2 = segment("s2", 0, 2000, 1);
    auto s3 = segment("s3", 4000, 6000, 2);
    s3.track_id = "t2";
    model::Sequence sequence = sequence_of(10000, {s1, s2, s3});
    sequence.tracks = {track("t0", 0), track("t1", 1), track("t2", 2)};
    sequence.markers = {marker("m1", 500)};
    return sequence;
}

// Records for every event whether the edit's reply had already been sent.
class ReplyOrderSink final : public EventSink {
public:
    void emit(std::string_view name, Value payload) override {
        names.emplace_back(name);
        payloads.push_back(std::move(payload));
        replied_first.push_back(replied);
    }
    bool replied = false;
    std::vector<std::string> names;
    std::vector<Value> payloads;
    std::vector<bool> replied_first;
};

struct Editor {
    LoopHarness loop;
    RenderLoopState& state = loop.state();
    std::shared_ptr<ReplyOrderSink> sink = std::make_shared<ReplyOrderSink>();

    explicit Editor(std::optional<model::Sequence> sequence = base()) {
        state.events = sink;
        state.sequence = std::move(sequence);
    }
    Status edit(SequenceEdit change) {
        auto [reply, answer] = make_oneshot<Status>();
        sink->replied = false;
        edit_sequence(state, cmd::EditSequence{std::move(change), std::move(reply)});
        sink->replied = true;
        return answer.wait().value();
    }
    model::Sequence& sequence() { return *state.sequence; }
};

}  // namespace

TEST(SequenceEdits, FailuresAnswerTheirTextAndChangeNothing) {
    struct Case {
        SequenceEdit change;
        std::string error;
    };
    const std::string no_segment = "Segment 'nope' nicht gefunden";
    const std::string no_track = "Track 'nope' nicht gefunden";
    std::vector<Case> cases;
    cases.push_back({edit::RemoveTrack{"nope"}, no_track});
    cases.push_back({edit::UpdateTrack{"nope", "x", {}, {}, {}, {}, {}}, no_track});
    auto orphan = segment("new", 0, 20000);
    orphan.track_id = "nope";
    cases.push_back({edit::AddSegment{orphan}, no_track});
    cases.push_back({edit::RemoveSegment{"nope"}, no_segment});
    cases.push_back({edit::MoveSegment{"nope", 0, 10, "nope"}, no_track});  // the track is checked first
    cases.push_back({edit::MoveSegment{"nope", 0, 10, "t1"}, no_segment});
    cases.push_back({edit::MoveSegment{"s1", std::nullopt, 500, std::nullopt}, "end_ms darf nicht vor start_ms liegen"});
    cases.push_back({edit::MoveSegment{"s1", 5000, std::nullopt, "t1"}, "end_ms darf nicht vor start_ms liegen"});
    cases.push_back({edit::UpdateSegment{"nope", "x", 0.5, {}, {}, {}, {}}, no_segment});
    cases.push_back({edit::SetSegmentStaticParameter{"nope", "p", ParameterValue::integer(1)}, no_segment});
    cases.push_back({edit::SetSegmentTransition{"nope", 10, {}, {}, {}}, no_segment});
    cases.push_back({edit::AddKeyframe{"nope", "speed", keyframe(0, 1.0)}, no_segment});
    cases.push_back({edit::RemoveKeyframe{"nope", "speed", 0}, no_segment});
    cases.push_back({edit::RemoveKeyframe{"s1", "size", 0}, "Automation 'size' nicht gefunden"});
    cases.push_back({edit::RemoveKeyframe{"s1", "speed", 1234}, "Kein Keyframe bei 1234ms"});
    cases.push_back({edit::ClearAutomation{"nope", "speed"}, no_segment});
    cases.push_back({edit::ClearAutomation{"s1", "size"}, "Automation 'size' nicht gefunden"});
    cases.push_back({edit::RemoveMarker{"nope"}, "Marker 'nope' nicht gefunden"});

    for (Case& c : cases) {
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

TEST(SequenceEdits, EveryEditButCreateNeedsALoadedSequence) {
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

TEST(SequenceEdits, SuccessEmitsTheWholeSequenceBeforeTheReply) {
    Editor editor;
    editor.state.segment_effects.emplace("s1", std::make_unique<ScriptedInstance>());
    editor.state.segment_parameter_overrides["s1"]["speed"] = ParameterValue::floating(3.0);
    editor.state.playback_state = PlaybackState::Running;
    ASSERT_TRUE(editor.edit(edit::RemoveSegment{"s1"}));
    ASSERT_EQ(editor.sink->names, std::vector<std::string>{"sequence-replaced"});
    EXPECT_FALSE(editor.sink->replied_first[0]);
    EXPECT_TRUE(editor.state.segment_effects.empty());
    EXPECT_TRUE(editor.state.segment_parameter_overrides.contains("s1"));  // overrides outlive edits
    EXPECT_EQ(editor.state.playback_state, PlaybackState::Running);

    const Value& sequence = editor.sink->payloads[0]["sequence"];
    EXPECT_EQ(editor.sink->payloads[0].size(), 1u);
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

TEST(SequenceEdits, SequenceMetaAndDuration) {
    Editor editor;
    editor.state.position_ms = 9000;
    auto grown = segment("long", 0, 20000);
    ASSERT_TRUE(editor.edit(edit::AddSegment{grown}));
    EXPECT_EQ(editor.sequence().duration_ms, 20000u);
    EXPECT_EQ(editor.sequence().segments.back().track, 0u);  // no track id: the number stays

    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{"Show", 5000, 128.0, true, 2000}));
    EXPECT_EQ(editor.sequence().label, "Show");
    EXPECT_EQ(editor.sequence().duration_ms, 5000u);  // shrinks; the segment stays
    EXPECT_EQ(editor.sequence().segments.size(), 4u);
    EXPECT_EQ(editor.sequence().bpm, 128.0);
    EXPECT_TRUE(editor.sequence().loop_active);
    EXPECT_EQ(editor.sequence().loop_crossfade_ms, 2000u);
    EXPECT_EQ(editor.state.position_ms, 5000u);

    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 12000}));
    EXPECT_EQ(editor.sequence().loop_crossfade_ms, 0u);
    EXPECT_EQ(editor.sequence().bpm, 128.0);  // absent keeps

    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(editor.state.position_ms, 0u);
}

TEST(SequenceEdits, Tracks) {
    Editor editor;
    Track added = track("t3", 99);
    added.mute = true;
    added.lock = true;
    ASSERT_TRUE(editor.edit(edit::AddTrack{added}));
    EXPECT_EQ(editor.sequence().tracks.back().index, 3u);
    EXPECT_TRUE(editor.sequence().tracks.back().mute);
    EXPECT_TRUE(editor.sequence().tracks.back().lock);

    ASSERT_TRUE(editor.edit(edit::UpdateTrack{"t1", "Lead", "#ff0000", true, true, false, std::vector<std::string>{"A"}}));
    const Track& t1 = editor.sequence().tracks[1];
    EXPECT_EQ(t1.name, "Lead");
    EXPECT_EQ(t1.color, "#ff0000");
    EXPECT_TRUE(t1.mute);
    EXPECT_TRUE(t1.solo);
    EXPECT_FALSE(t1.lock);
    EXPECT_EQ(t1.target_fixture_ids, std::vector<std::string>{"A"});
    ASSERT_TRUE(editor.edit(edit::UpdateTrack{"t1", {}, {}, {}, {}, {}, std::vector<std::string>{}}));
    EXPECT_TRUE(editor.sequence().tracks[1].target_fixture_ids.empty());
    EXPECT_EQ(editor.sequence().tracks[1].name, "Lead");

    ASSERT_TRUE(editor.edit(edit::RemoveTrack{"t0"}));
    ASSERT_EQ(editor.sequence().tracks.size(), 3u);
    EXPECT_EQ(editor.sequence().tracks[0].index, 1u);  // the others keep their index
    EXPECT_EQ(editor.sequence().tracks[1].index, 2u);
    std::vector<std::string> left;
    for (const auto& s : editor.sequence().segments) left.push_back(s.id);
    EXPECT_EQ(left, (std::vector<std::string>{"s2", "s3"}));  // s1 named t0 by id

    auto numbered = segment("by-number", 0, 10, 0);  // refers to track 0 only by its number
    ASSERT_TRUE(editor.edit(edit::AddSegment{numbered}));
    ASSERT_TRUE(editor.edit(edit::RemoveTrack{"t2"}));
    EXPECT_EQ(editor.sequence().segments.size(), 2u);
    EXPECT_EQ(editor.sequence().segments.back().id, "by-number");
}

TEST(SequenceEdits, Segments) {
    Editor editor;
    auto placed = segment("new", 100, 200, 7);
    placed.track_id = "t2";
    ASSERT_TRUE(editor.edit(edit::AddSegment{placed}));
    EXPECT_EQ(editor.sequence().segments.back().track, 2u);

    ASSERT_TRUE(editor.edit(edit::MoveSegment{"s2", 8000, 12000, "t1"}));
    const auto& s2 = editor.sequence().segments[1];
    EXPECT_EQ(s2.start_ms, 8000u);
    EXPECT_EQ(s2.end_ms, 12000u);
    EXPECT_EQ(s2.track_id, "t1");
    EXPECT_EQ(s2.track, 1u);
    EXPECT_EQ(editor.sequence().duration_ms, 12000u);
    ASSERT_TRUE(editor.edit(edit::MoveSegment{"s2", std::nullopt, 8000, std::nullopt}));  // zero length is fine
    EXPECT_EQ(editor.sequence().segments[1].end_ms, 8000u);
    EXPECT_EQ(editor.sequence().duration_ms, 12000u);  // never shrinks here

    ASSERT_TRUE(editor.edit(edit::UpdateSegment{"s3", "Intro", 1.7, BlendMode::Screen, "#00ff00",
                                                std::vector<std::string>{"A"}, 750}));
    auto& s3 = editor.sequence().segments[2];
    EXPECT_EQ(s3.label, "Intro");
    EXPECT_EQ(s3.opacity, 1.0);
    EXPECT_EQ(s3.blend_mode, BlendMode::Screen);
    EXPECT_EQ(s3.color, "#00ff00");
    EXPECT_EQ(s3.target_fixture_ids, std::vector<std::string>{"A"});
    EXPECT_EQ(s3.loop_dauer_ms, 750u);
    ASSERT_TRUE(editor.edit(edit::UpdateSegment{"s3", {}, -0.2, {}, {}, std::vector<std::string>{}, 0}));
    EXPECT_EQ(s3.opacity, 0.0);
    EXPECT_FALSE(s3.target_fixture_ids.has_value());
    EXPECT_FALSE(s3.loop_dauer_ms.has_value());
    EXPECT_EQ(s3.label, "Intro");

    ASSERT_TRUE(editor.edit(edit::SetSegmentStaticParameter{"s3", "size", ParameterValue::integer(3)}));
    ASSERT_TRUE(editor.edit(edit::SetSegmentStaticParameter{"s3", "size", ParameterValue::integer(4)}));
    EXPECT_EQ(s3.parameter.at("size"), ParameterValue::integer(4));

    ASSERT_TRUE(editor.edit(edit::SetSegmentTransition{"s3", 300, std::nullopt, Easing::EaseIn, std::nullopt}));
    EXPECT_EQ(s3.transition.fade_in_ms, 300u);
    EXPECT_EQ(s3.transition.fade_out_ms, 0u);
    EXPECT_EQ(s3.transition.fade_in_easing, Easing::EaseIn);
    ASSERT_TRUE(editor.edit(edit::SetSegmentTransition{"s3", std::nullopt, 900, std::nullopt, Easing::EaseOutCubic}));
    EXPECT_EQ(s3.transition.fade_in_ms, 300u);
    EXPECT_EQ(s3.transition.fade_out_ms, 900u);
    EXPECT_EQ(s3.transition.fade_out_easing, Easing::EaseOutCubic);

    ASSERT_TRUE(editor.edit(edit::RemoveSegment{"s3"}));
    EXPECT_EQ(editor.sequence().segments.size(), 3u);
}

TEST(SequenceEdits, KeyframesAndAutomations) {
    Editor editor;
    auto times = [&](const std::string& parameter) {
        std::vector<std::uint64_t> result;
        for (const auto& a : editor.sequence().segments[0].automations) {
            if (a.parameter_id != parameter) continue;
            for (const auto& k : a.keyframes) result.push_back(k.time_ms);
        }
        return result;
    };
    ASSERT_TRUE(editor.edit(edit::AddKeyframe{"s1", "size", keyframe(2000, 1.0)}));
    ASSERT_TRUE(editor.edit(edit::AddKeyframe{"s1", "size", keyframe(2000, 5.0)}));
    EXPECT_EQ(times("size"), std::vector<std::uint64_t>{2000});
    EXPECT_EQ(editor.sequence().segments[0].automations[1].keyframes[0].value, ParameterValue::floating(5.0));
    ASSERT_TRUE(editor.edit(edit::AddKeyframe{"s1", "size", keyframe(3000, 1.0)}));
    ASSERT_TRUE(editor.edit(edit::AddKeyframe{"s1", "size", keyframe(1000, 1.0)}));
    EXPECT_EQ(times("size"), (std::vector<std::uint64_t>{1000, 2000, 3000}));

    ASSERT_TRUE(editor.edit(edit::RemoveKeyframe{"s1", "speed", 0}));
    ASSERT_TRUE(editor.edit(edit::RemoveKeyframe{"s1", "speed", 500}));
    EXPECT_EQ(editor.sequence().segments[0].automations.size(), 2u);  // left empty, kept
    EXPECT_TRUE(times("speed").empty());

    editor.sequence().segments[0].automations.push_back(ParameterAutomation{"speed", {keyframe(7, 0.0)}});
    ASSERT_TRUE(editor.edit(edit::ClearAutomation{"s1", "speed"}));  // every automation of that id
    ASSERT_EQ(editor.sequence().segments[0].automations.size(), 1u);
    EXPECT_EQ(editor.sequence().segments[0].automations[0].parameter_id, "size");
}

TEST(SequenceEdits, MarkersStaySortedInArrivalOrder) {
    Editor editor;
    ASSERT_TRUE(editor.edit(edit::AddMarker{marker("late", 900)}));
    ASSERT_TRUE(editor.edit(edit::AddMarker{marker("early", 100)}));
    ASSERT_TRUE(editor.edit(edit::AddMarker{marker("same", 500)}));
    std::vector<std::string> ids;
    for (const auto& m : editor.sequence().markers) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "m1", "same", "late"}));
    ASSERT_TRUE(editor.edit(edit::RemoveMarker{"m1"}));
    EXPECT_EQ(editor.sequence().markers.size(), 3u);
}

TEST(SequenceEdits, CreateSequenceReplacesEverything) {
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

TEST(SequenceEdits, ADefaultLoopAnswersThroughTheChannel) {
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
