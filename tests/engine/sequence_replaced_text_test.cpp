// "sequence-replaced" is written straight from the sequence; its bytes must stay those of the payload
// as a Value (members sorted by key, floats as the Value widens them), which windows and files of
// recorded events already hold.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sequencer.h"
#include "json/writer.h"
#include "model/color.h"
#include "sequence_fixture.h"

namespace lumavant::engine {
namespace {

using model::ParameterValue;
using model::Point2D;

// A segment whose effect brings parameter definitions of every float width and a script.
model::SequenceSegment script_segment(std::string id, std::string source) {
    // The parameter's config names its members unsorted and mixes whole numbers with fractions
    // such as 0.1 and 0.3, so neither the order nor the number format of this text can pass
    // straight through to the event.
    const std::string definition =
        R"({"hfx_version": "1.0.0", "id": "welle", "metadata": {"name": "Wélle", "author": {"name": "Me"},
            "description": "d", "version": "1.0.0", "tags": ["a", "ß"], "created_at": "c", "updated_at": "u"},
            "parameter": [{"id": "speed", "name": "S", "automatable": true,
                           "param_type": {"config": {"default": 0.1, "min": 0, "max": 2.5, "step": 0.3},
                                          "type": "Float"}}],
            "computation": {"model": "BuiltIn", "effect_id": "welle"},
            "capabilities": {"category": "Animated", "animated": true, "audio_reactive": false,
                             "composite": false, "dimensions": ["Strip1D"]}})";
    model::SequenceSegment s = testing::segment(std::move(id), 0, 1000);
    // Replaces the whole definition that testing::segment set up, its "probe" computation
    // included.
    s.effect_definition = model::parse_effect_definition_json(definition).value();
    // Set after parsing, so the source needs no escaping inside the JSON above; the BuiltIn
    // computation there is replaced at once.
    s.effect_definition.computation = model::ComputationModel::lua(std::move(source));
    return s;
}

// Pairs a filled-in element with a sparse one in segments, automations, tracks and markers, so
// that both forms of a member are written. A member added to the model is compared only with the
// values given here, so set it here too.
model::Sequence rich_sequence() {
    model::Sequence s = testing::sequence_of(60000);
    // Mixes multi-byte characters with ones that JSON must escape. \x01 stays last because a hex
    // escape takes in every hex digit after it.
    s.label = "Neujahr – 灯光 🎆 \"quoted\"\n\ttab \x01";
    s.bpm = 128.25;
    // The script itself holds quotes, line breaks and two backslashes in a row, each of which has
    // to be escaped again in the event.
    model::SequenceSegment lua = script_segment("s-lua", "-- 🎆\nfunction render(ctx)\n  return \"\\\\\" .. 'x'\nend\n");
    lua.opacity = 0.3;
    lua.blend_mode = model::BlendMode::Screen;
    lua.transition = {100, 250, model::Easing::EaseIn, model::Easing::EaseInOutCubic};
    lua.parameter.insert({"speed", ParameterValue::floating(0.1)});
    lua.parameter.insert({"count", ParameterValue::integer(-3)});
    lua.parameter.insert({"on", ParameterValue::boolean(true)});
    // These are floats: 0.1f widened to double is about 0.10000000149, so writing the shortest
    // float text, 0.1, would not match the Value's bytes.
    lua.parameter.insert({"tint", ParameterValue::color(model::LinRgba{0.1f, 0.2f, 1.0f, 0.7f, 0.0f, 0.5f})});
    lua.parameter.insert({"mode", ParameterValue::enumeration("Wölle")});
    lua.parameter.insert({"at", ParameterValue::point2d(Point2D{0.25, -1.5})});
    lua.parameter.insert({"curve", ParameterValue::curve({Point2D{0, 0}, Point2D{0.5, 0.75}})});
    model::ParameterAutomation automation;
    automation.parameter_id = "speed";
    model::Keyframe plain;
    plain.time_ms = 0;
    plain.value = ParameterValue::floating(1.0);
    model::Keyframe bezier;
    bezier.time_ms = 500;
    // Has no exact binary form, so the text needs the full precision of a double.
    bezier.value = ParameterValue::floating(2.0 / 3.0);
    bezier.easing = model::Easing::EaseOut;
    bezier.interp = model::KeyframeInterp::bezier;
    bezier.out_tangent = Point2D{0.1, 0.2};
    bezier.in_tangent = Point2D{-0.1, 1e-7};
    automation.keyframes = {plain, bezier};
    // The second automation has no keyframes and gives an empty list.
    lua.automations = {automation, model::ParameterAutomation{"count", {}}};
    lua.color = "#ff00aa";
    lua.target_fixture_ids = std::vector<std::string>{"f1", "f2"};
    lua.loop_dauer_ms = 400;
    lua.track_id = "t-1";
    model::SequenceSegment built_in = testing::segment("s-built", 1000, 5000, 1, "welle");
    built_in.target_fixture_ids = std::vector<std::string>{};
    // JSON has no number for NaN, so both ways of writing must agree on what stands in its place.
    // The test compares texts, so NaN being unequal to itself does not matter.
    built_in.opacity = std::numeric_limits<double>::quiet_NaN();
    s.segments = {lua, built_in};
    model::Track track;
    track.id = "t-1";
    track.name = "Spur – eins";
    track.color = "#123456";
    track.solo = true;
    track.height_override = 48;
    track.target_fixture_ids = {"f1"};
    s.tracks = {track, model::Track{"t-2", 1, "", "", false, false, true, true, std::nullopt, {}}};
    // The later marker comes first, so sorting by time in only one of the two writers would show.
    s.markers = {model::SequenceMarker{"m1", 1500, "Drop 💥", "#fff", model::MarkerKind::Section},
                 model::SequenceMarker{"m2", 0, "", "", model::MarkerKind::LoopEnd}};
    s.soundtrack = model::Soundtrack{"/musik/läuft.wav", "läuft", 20, 59000, true};
    return s;
}

// Each segment has its own script, times and parameter value, so text carried over from one
// segment to another would differ from the payload. The last one ends at 39900 ms, well within the
// sequence.
model::Sequence many_scripts() {
    model::Sequence s = testing::sequence_of(100000);
    for (int i = 0; i < 40; ++i) {
        model::SequenceSegment segment = script_segment("s" + std::to_string(i), "return " + std::to_string(i * 7) + " -- ü");
        segment.start_ms = static_cast<std::uint64_t>(i) * 1000;
        segment.end_ms = segment.start_ms + 900;
        // The keys repeat as p0 to p4, while the values alternate between fractions and whole
        // numbers: i = 1 gives 0.111..., i = 9 gives 1.0.
        segment.parameter.insert({"p" + std::to_string(i % 5), ParameterValue::floating(i / 9.0)});
        s.segments.push_back(std::move(segment));
    }
    return s;
}

TEST(SequenceReplacedText, GivesTheBytesOfThePayloadAsAValue) {
    struct Case {
        const char* name;
        model::Sequence sequence;
        ShowChange change;
        std::optional<LoopMembers> loop;
    };
    model::Sequence looping = testing::sequence_of(0, {}, true, 250);
    looping.id = "";
    looping.label = "";
    // The loop members handed over, false and 90, both differ from the sequence's own true and
    // 250, so the text and the payload must take them from the same source. The largest revision
    // is the 64-bit unsigned maximum, which a signed integer or a double could not hold exactly.
    const std::vector<Case> cases = {
        {"empty lists, no bpm, no soundtrack", testing::sequence_of(5000), ShowChange{0, ShowChange::Kind::Load, {}}, {}},
        {"own loop members, empty texts", looping, ShowChange{1, ShowChange::Kind::Edit, "page-a"}, {}},
        {"loop members handed over", looping, ShowChange{2, ShowChange::Kind::Edit, {}}, LoopMembers{false, 90}},
        {"scripts, keyframes, markers, tracks, unicode", rich_sequence(),
         ShowChange{18446744073709551615ull, ShowChange::Kind::Edit, "fenster-ü \"1\""}, {}},
        {"forty script segments", many_scripts(), ShowChange{7, ShowChange::Kind::Load, {}}, LoopMembers{true, 0}},
    };
    for (const Case& c : cases) {
        const std::string expected = json::to_compact(sequence_replaced_payload(c.sequence, c.change, c.loop));
        EXPECT_EQ(sequence_replaced_text(c.sequence, c.change, c.loop), expected) << c.name;
    }
}

}  // namespace
}  // namespace lumavant::engine
