/*
 * Runs single edits through apply_sequence_edit and compares the sequence or the error text that
 * comes back. Most tests keep an Editor, which starts from base() and puts each successful result
 * in place of its sequence, so a later step builds on the earlier ones and their order matters.
 * Numbers such as segments[1] rely on the order base() sets up and on new elements going to the
 * back. The failure and track-number tests call apply_sequence_edit directly, since each case
 * there needs a fresh sequence.
 */
#include "engine/sequence_edit.h"

#include <limits>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sequence_edit_cases.h"
#include "sequence_fixture.h"

using namespace lumavant::engine;
using namespace lumavant::engine::testing;
namespace model = lumavant::model;
using lumavant::engine::testing::edit_cases::base;
using lumavant::engine::testing::edit_cases::failing_edits;
using lumavant::engine::testing::edit_cases::FailingEdit;
using lumavant::engine::testing::edit_cases::keyframe;
using lumavant::engine::testing::edit_cases::marker;
using lumavant::engine::testing::edit_cases::track;
using lumavant::model::BlendMode;
using lumavant::model::Easing;
using lumavant::model::ParameterAutomation;
using lumavant::model::ParameterValue;
using lumavant::model::Track;
using lumavant::util::Status;

namespace {

// Edits a sequence of its own one after another, keeping it where an edit fails, as the render
// thread does with the loaded one.
struct Editor {
    model::Sequence current = base();

    // The current sequence is replaced after the error check, so a failed edit leaves it as it was
    // and hands its text on. A success moves a whole new sequence in, so references into the old
    // tracks or segments must not be used after the next call.
    Status edit(SequenceEdit change) {
        lumavant::util::Result<model::Sequence> edited = apply_sequence_edit(current, std::move(change));
        if (!edited) return lumavant::util::err(edited.error());
        current = std::move(edited).value();
        return {};
    }
    // Gives write access too: the automation test uses it to put a state in place directly instead
    // of through an edit.
    model::Sequence& sequence() { return current; }
};

}  // namespace

TEST(SequenceEdits, FailuresGiveTheirText) {
    // The loop variable is a non-const reference because the edit is moved out of each case.
    // base() is built anew per case, so no case sees what another did.
    for (FailingEdit& c : failing_edits()) {
        // Several cases share one text, such as the one for an unknown segment, so the trace
        // narrows a failure down to a group and not always to one edit.
        SCOPED_TRACE(c.error);
        lumavant::util::Result<model::Sequence> result = apply_sequence_edit(base(), std::move(c.change));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(SequenceEdits, CreateSequenceIsNoEditOfASequence) {
    // The edit kind itself is refused here: the result is an error value, and base() does not turn
    // into the new sequence.
    lumavant::util::Result<model::Sequence> result =
        apply_sequence_edit(base(), edit::CreateSequence{"fresh", "Neu", 30000, 120.0});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "CreateSequence makes a new sequence and edits none");
}

TEST(SequenceEdits, SequenceMetaAndDuration) {
    Editor editor;
    auto grown = segment("long", 0, 20000);
    // The segment ends at 20000 in a sequence of 10000 ms, so adding it stretches the duration to
    // the segment's end.
    ASSERT_TRUE(editor.edit(edit::AddSegment{grown}));
    EXPECT_EQ(editor.sequence().duration_ms, 20000u);
    EXPECT_EQ(editor.sequence().segments.back().track, 0u);  // no track id: the number stays

    // A duration given here wins over the segments: 5000 stands although s3 ends at 6000 and the
    // added one at 20000.
    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{"Show", 5000, 128.0, true, 2000}));
    EXPECT_EQ(editor.sequence().label, "Show");
    EXPECT_EQ(editor.sequence().duration_ms, 5000u);  // shrinks; the segment stays
    EXPECT_EQ(editor.sequence().segments.size(), 4u);
    EXPECT_EQ(editor.sequence().bpm, 128.0);
    EXPECT_TRUE(editor.sequence().loop_active);
    EXPECT_EQ(editor.sequence().loop_crossfade_ms, 2000u);

    // A cross-fade of 12000 does not fit into the 5000 ms set above. The edit still succeeds, but
    // the value becomes 0; it is neither cut to 5000 nor left at the earlier 2000.
    ASSERT_TRUE(editor.edit(edit::UpdateSequenceMeta{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 12000}));
    EXPECT_EQ(editor.sequence().loop_crossfade_ms, 0u);
    EXPECT_EQ(editor.sequence().bpm, 128.0);  // absent keeps
}

// A new track takes the number above the highest, so that no two tracks share one, whatever was
// removed before; a number a removed track had is not given again.
TEST(SequenceEdits, ANewTracksNumberIsOneAboveTheHighest) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> numbers;  // of the tracks there before
        std::uint32_t expected;
    };
    // Cases with a gap tell the highest number from a mere count: {0, 2} has two tracks, and 2 is
    // taken. Just the tracks present count, so {0, 1} gives 2. In the last case one above the
    // highest would wrap round to 0, which is taken, so the lowest free number, 2, is expected.
    const std::vector<Case> cases = {
        {"no tracks", {}, 0},
        {"0, 1, 2", {0, 1, 2}, 3},
        {"the middle one removed", {0, 2}, 3},
        {"the first removed", {1, 2}, 3},
        {"the last removed", {0, 1}, 2},
        {"out of order", {4, 0, 2}, 5},
        {"the highest number taken", {0, std::numeric_limits<std::uint32_t>::max(), 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lumavant::model::Sequence sequence = sequence_of(1000);
        for (std::uint32_t n : c.numbers) sequence.tracks.push_back(track(fmt::format("t{}", n), n));
        // The 99 the new track brings along must not survive; no case expects it.
        auto edited = apply_sequence_edit(sequence, edit::AddTrack{track("new", 99)});
        ASSERT_TRUE(edited) << edited.error();
        EXPECT_EQ(edited->tracks.back().index, c.expected);
    }

    // As an assistant meets it: remove a track, add one, and every number stands once.
    lumavant::model::Sequence sequence = sequence_of(1000);
    // Removing t1 leaves 0, 2 and 3, so the new track gets 4. Numbering by count would give 3 a
    // second time, and the set below would come out smaller than the track list.
    for (std::uint32_t n : {0u, 1u, 2u, 3u}) sequence.tracks.push_back(track(fmt::format("t{}", n), n));
    auto removed = apply_sequence_edit(sequence, edit::RemoveTrack{"t1"});
    ASSERT_TRUE(removed);
    auto added = apply_sequence_edit(*removed, edit::AddTrack{track("new", 0)});
    ASSERT_TRUE(added);
    std::set<std::uint32_t> numbers;
    for (const Track& t : added->tracks) numbers.insert(t.index);
    EXPECT_EQ(numbers.size(), added->tracks.size());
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
    // This reference holds until the next edit replaces the sequence, so the checks after it index
    // the tracks afresh.
    const Track& t1 = editor.sequence().tracks[1];
    EXPECT_EQ(t1.name, "Lead");
    EXPECT_EQ(t1.color, "#ff0000");
    EXPECT_TRUE(t1.mute);
    EXPECT_TRUE(t1.solo);
    EXPECT_FALSE(t1.lock);
    EXPECT_EQ(t1.target_fixture_ids, std::vector<std::string>{"A"});
    // A bare {} leaves a field absent and keeps its value, as the name shows. The empty vector is
    // spelled out because it is a value, and it clears the list.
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
    // s3 names t2 by id and goes with it, which leaves s2 and the segment just added.
    ASSERT_TRUE(editor.edit(edit::RemoveTrack{"t2"}));
    EXPECT_EQ(editor.sequence().segments.size(), 2u);
    EXPECT_EQ(editor.sequence().segments.back().id, "by-number");
}

TEST(SequenceEdits, Segments) {
    Editor editor;
    // The 7 is overruled: the track id decides, and the number is taken from t2, which is 2.
    auto placed = segment("new", 100, 200, 7);
    placed.track_id = "t2";
    ASSERT_TRUE(editor.edit(edit::AddSegment{placed}));
    EXPECT_EQ(editor.sequence().segments.back().track, 2u);

    // s2 had just a number before; the move sets the id and the number together. Its new end of
    // 12000 lies past the 10000 ms duration, which grows to match.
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
    // Looks the segment up on each call, because every successful edit replaces the sequence and
    // would leave a stored reference dangling.
    auto s3 = [&]() -> model::SequenceSegment& { return editor.sequence().segments[2]; };
    EXPECT_EQ(s3().label, "Intro");
    EXPECT_EQ(s3().opacity, 1.0);
    EXPECT_EQ(s3().blend_mode, BlendMode::Screen);
    EXPECT_EQ(s3().color, "#00ff00");
    EXPECT_EQ(s3().target_fixture_ids, std::vector<std::string>{"A"});
    EXPECT_EQ(s3().loop_dauer_ms, 750u);
    // Opacity is held to 0..1, so 1.7 became 1.0 above and -0.2 becomes 0.0 here. An empty fixture
    // list and a loop length of 0 take the optional value away, unlike the absent label, which
    // stays.
    ASSERT_TRUE(editor.edit(edit::UpdateSegment{"s3", {}, -0.2, {}, {}, std::vector<std::string>{}, 0}));
    EXPECT_EQ(s3().opacity, 0.0);
    EXPECT_FALSE(s3().target_fixture_ids.has_value());
    EXPECT_FALSE(s3().loop_dauer_ms.has_value());
    EXPECT_EQ(s3().label, "Intro");

    ASSERT_TRUE(editor.edit(edit::SetSegmentStaticParameter{"s3", "size", ParameterValue::integer(3)}));
    ASSERT_TRUE(editor.edit(edit::SetSegmentStaticParameter{"s3", "size", ParameterValue::integer(4)}));
    EXPECT_EQ(s3().parameter.at("size"), ParameterValue::integer(4));

    ASSERT_TRUE(editor.edit(edit::SetSegmentTransition{"s3", 300, std::nullopt, Easing::EaseIn, std::nullopt}));
    EXPECT_EQ(s3().transition.fade_in_ms, 300u);
    EXPECT_EQ(s3().transition.fade_out_ms, 0u);
    EXPECT_EQ(s3().transition.fade_in_easing, Easing::EaseIn);
    // Each of the two calls sets one side of the transition; the fade-in of 300 must outlast the
    // second.
    ASSERT_TRUE(editor.edit(edit::SetSegmentTransition{"s3", std::nullopt, 900, std::nullopt, Easing::EaseOutCubic}));
    EXPECT_EQ(s3().transition.fade_in_ms, 300u);
    EXPECT_EQ(s3().transition.fade_out_ms, 900u);
    EXPECT_EQ(s3().transition.fade_out_easing, Easing::EaseOutCubic);

    ASSERT_TRUE(editor.edit(edit::RemoveSegment{"s3"}));
    EXPECT_EQ(editor.sequence().segments.size(), 3u);
}

TEST(SequenceEdits, KeyframesAndAutomations) {
    Editor editor;
    // Joins the times of all automations with this id on s1. An empty answer can mean no
    // automation or one without keyframes, so the tests also check the number of automations.
    auto times = [&](const std::string& parameter) {
        std::vector<std::uint64_t> result;
        for (const auto& a : editor.sequence().segments[0].automations) {
            if (a.parameter_id != parameter) continue;
            for (const auto& k : a.keyframes) result.push_back(k.time_ms);
        }
        return result;
    };
    // s1 starts with "speed" alone, so this makes a "size" automation at position 1. The second
    // keyframe at 2000 replaces the first instead of standing beside it, and the ones at 3000 and
    // 1000 are then sorted in by time.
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

    // Puts a second "speed" beside the emptied one, giving speed, size, speed. Clearing has to
    // take both, which leaves "size" alone.
    editor.sequence().segments[0].automations.push_back(ParameterAutomation{"speed", {keyframe(7, 0.0)}});
    ASSERT_TRUE(editor.edit(edit::ClearAutomation{"s1", "speed"}));  // every automation of that id
    ASSERT_EQ(editor.sequence().segments[0].automations.size(), 1u);
    EXPECT_EQ(editor.sequence().segments[0].automations[0].parameter_id, "size");
}

TEST(SequenceEdits, MarkersStaySortedInArrivalOrder) {
    Editor editor;
    ASSERT_TRUE(editor.edit(edit::AddMarker{marker("late", 900)}));
    ASSERT_TRUE(editor.edit(edit::AddMarker{marker("early", 100)}));
    // Ties with m1 from base() at 500 and must land behind it, because m1 was there first.
    ASSERT_TRUE(editor.edit(edit::AddMarker{marker("same", 500)}));
    std::vector<std::string> ids;
    for (const auto& m : editor.sequence().markers) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "m1", "same", "late"}));
    ASSERT_TRUE(editor.edit(edit::RemoveMarker{"m1"}));
    EXPECT_EQ(editor.sequence().markers.size(), 3u);
}
