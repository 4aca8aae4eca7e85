/*
 * Checks how sequences and the segments, tracks, markers and keyframes inside them are read from
 * JSON and written back, down to the exact text of each rejection. A test typically takes a small
 * valid text, swaps one piece of it through replaced, parses the result and compares either the
 * members or the message without its position. Segments and keyframes are wrapped in a whole
 * sequence first, so they pass through the same entry point as a complete show. The writer tests
 * at the end share the filled-in example from full_sequence, and accepted values are often written
 * and parsed again to show that nothing is lost.
 */
#include "model/sequence.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace lumavant;
using namespace lumavant::model;

namespace {

// Gives the error text without its position, so the tables below need not know line and column. A
// successful result yields "<no error>", which makes a case that wrongly parses fail as an
// ordinary string mismatch.
template <class T>
std::string message(const util::Result<T>& r) {
    if (r) return "<no error>";
    const std::string& e = r.error();
    // Searches from the right, so that an earlier " at line " quoted from the input would stay in
    // the message and the position suffix alone is cut.
    const auto at = e.rfind(" at line ");
    return at == std::string::npos ? e : e.substr(0, at);
}

// Replaces the first occurrence only, so the searched piece has to be specific enough to hit the
// intended member.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // A piece that is not found is recorded as a failure and the text comes back unchanged.
    // Without this check a case whose pattern no longer matches would quietly test the unmodified
    // input.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Declared before kSegment on purpose: namespace-scope strings are initialised from top to bottom
// within a source file, and kSegment copies this one while it is being built.
const std::string kDefinition =
    R"({"hfx_version": "1.0.0", "id": "welle", "metadata": {"name": "Welle", "author": {"name": "Me"},
        "description": "d", "version": "1.0.0", "tags": [], "created_at": "c", "updated_at": "u"},
        "parameter": [], "computation": {"model": "BuiltIn", "effect_id": "welle"},
        "capabilities": {"category": "Animated", "animated": true, "audio_reactive": false, "composite": false,
        "dimensions": ["Strip1D"]}})";

const std::string kTransition =
    R"({"fade_in_ms": 100, "fade_out_ms": 200, "fade_in_easing": "Linear", "fade_out_easing": "EaseIn"})";

// A valid segment with its required members and none of the optional ones target_fixture_ids,
// loop_dauer_ms and track_id. Its "parameter" is {} while the one in the embedded definition is
// [], which lets a replacement of "parameter": {} hit the segment's own member.
const std::string kSegment = R"({"id": "s1", "label": "Eins", "effect_definition": )" + kDefinition +
                             R"(, "start_ms": 0, "end_ms": 1000, "track": 0, "blend_mode": "Normal", "opacity": 1,
    "transition": )" + kTransition +
                             R"(, "parameter": {}, "automations": [], "color": "#6366f1"})";

std::string sequence_with_segment(const std::string& segment) {
    return R"({"id": "q", "label": "Show", "duration_ms": 5000, "segments": [)" + segment + R"(], "loop_active": false})";
}

// Reads one segment by way of a full sequence and hands back a copy of the first entry. An error
// is passed on with its position, so callers comparing exact texts go through message.
util::Result<SequenceSegment> read_segment(const std::string& segment) {
    auto s = parse_sequence_json(sequence_with_segment(segment));
    if (!s) return util::err(s.error());
    return s->segments.at(0);
}

// Leaves out the tempo, the crossfade, the tracks, the markers and the soundtrack, so these take
// their defaults. Spacing matters here, because replaced searches for pieces such as
// "loop_active": true literally.
const char* const kMinimal = R"({"id": "q", "label": "Show", "duration_ms": 5000, "segments": [], "loop_active": true})";

TEST(SequenceJson, MinimalObjectTakesDefaults) {
    auto s = parse_sequence_json(kMinimal);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->id, "q");
    EXPECT_EQ(s->duration_ms, 5000u);
    EXPECT_TRUE(s->loop_active);
    EXPECT_FALSE(s->bpm);
    EXPECT_EQ(s->loop_crossfade_ms, 0u);
    EXPECT_TRUE(s->tracks.empty());
    EXPECT_TRUE(s->markers.empty());
    EXPECT_FALSE(s->soundtrack);
    // The writer puts out ten members in a fixed order even though the input had five. Absent
    // optionals appear as null and empty lists as [], so this comparison pins order, indentation
    // and defaults together.
    EXPECT_EQ(write_sequence_pretty(*s), R"({
  "id": "q",
  "label": "Show",
  "duration_ms": 5000,
  "bpm": null,
  "segments": [],
  "loop_active": true,
  "loop_crossfade_ms": 0,
  "tracks": [],
  "markers": [],
  "soundtrack": null
})");
}

TEST(SequenceJson, Tempo) {
    // Inserts the tempo in front of "segments"; with("120") yields "bpm": 120, "segments": [] in
    // the otherwise minimal text.
    auto with = [](std::string_view bpm) { return replaced(kMinimal, R"("segments")", "\"bpm\": " + std::string(bpm) + ", \"segments\""); };
    auto none = parse_sequence_json(with("null"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->bpm);
    auto whole = parse_sequence_json(with("120"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bpm, std::optional<double>(120.0));
    // An integer is accepted for the tempo but held as a double, so 120 comes back out as 120.0.
    EXPECT_NE(write_sequence_pretty(*whole).find("\"bpm\": 120.0,"), std::string::npos);

    // JSON has no notation for infinity. The writer falls back to null, and the value therefore
    // reads back as no tempo instead of making the text unreadable.
    Sequence infinite = *whole;
    infinite.bpm = std::numeric_limits<double>::infinity();
    const std::string text = write_sequence_pretty(infinite);
    EXPECT_NE(text.find("\"bpm\": null,"), std::string::npos);
    auto back = parse_sequence_json(text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->bpm);
}

TEST(SequenceJson, TracksMarkersAndSoundtrack) {
    // Each list mixes both accepted notations: the first entry is an object, the second an array
    // whose elements follow the declared member order. The marker kinds likewise appear once as a
    // single-key object with a null payload and once as a plain string.
    const std::string text = replaced(kMinimal, R"("loop_active": true)", R"("loop_active": true,
        "tracks": [{"id": "t", "index": 2, "name": "Spur", "color": "#111111"},
                   ["t2", 3, "Zwei", "#222222", true, false, true, false, null, ["f1"]]],
        "markers": [{"id": "m", "time_ms": 10, "label": "A", "color": "#f59e0b", "kind": {"Section": null}},
                    ["m2", 20, "B", "#000000", "LoopEnd"]],
        "soundtrack": {"path": "/a.wav", "name": "A"})");
    auto s = parse_sequence_json(text);
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->tracks.size(), 2u);
    // The four flags, the height override and the fixture list were missing from the object form
    // and come out as false, none and empty.
    EXPECT_EQ(s->tracks[0], (Track{"t", 2, "Spur", "#111111", false, false, false, false, std::nullopt, {}}));
    EXPECT_EQ(s->tracks[1], (Track{"t2", 3, "Zwei", "#222222", true, false, true, false, std::nullopt, {"f1"}}));
    ASSERT_EQ(s->markers.size(), 2u);
    EXPECT_EQ(s->markers[0].kind, MarkerKind::Section);
    EXPECT_EQ(s->markers[1].kind, MarkerKind::LoopEnd);
    ASSERT_TRUE(s->soundtrack);
    // A soundtrack needs just its path and name; offset and duration default to 0 and muted to
    // false.
    EXPECT_EQ(*s->soundtrack, (Soundtrack{"/a.wav", "A", 0, 0, false}));

    // Writing and reading again must give an equal sequence, whichever notation each entry came
    // in.
    auto back = parse_sequence_json(write_sequence_pretty(*s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *s);
}

TEST(SequenceJson, ArrayForm) {
    // Six elements reach as far as loop_active, the last member without a default, so the
    // remaining four may be left off.
    auto six = parse_sequence_json(R"(["q", "Show", 100, null, [], false])");
    ASSERT_TRUE(six) << six.error();
    EXPECT_EQ(six->label, "Show");
    EXPECT_FALSE(six->soundtrack);
    // The message names the full count of 10 although six elements would have been enough.
    EXPECT_EQ(message(parse_sequence_json(R"(["q", "Show", 100])")),
              "invalid length 3, expected struct Sequence with 10 elements");
    // Surplus elements are not reported as a wrong length: after the tenth value the reader
    // expects the closing bracket, and the eleventh counts as trailing characters.
    EXPECT_EQ(message(parse_sequence_json(R"(["q", "Show", 100, null, [], false, 0, [], [], null, 1])")),
              "trailing characters");
}

TEST(SequenceJson, ReadingErrors) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Lacks both label and segments. The error names label, the earlier of the two in member
    // order, so one missing member is reported rather than a list.
    const std::string no_label_no_segments = R"({"id": "q", "duration_ms": 5, "loop_active": true})";
    auto with_track = [](std::string_view track) {
        return replaced(kMinimal, R"("loop_active": true)", "\"loop_active\": true, \"tracks\": [" + std::string(track) + "]");
    };
    auto with_marker = [](std::string_view marker) {
        return replaced(kMinimal, R"("loop_active": true)", "\"loop_active\": true, \"markers\": [" + std::string(marker) + "]");
    };
    // Null is no substitute for an empty list, unlike for the tempo or the soundtrack. Numbers
    // fail in two ways: 12.5 has the wrong type, while -1 and 4294967296, one above the largest
    // 32-bit value, are integers outside the range. Variant names are case-sensitive, so "cue" is
    // not Cue.
    const Case cases[] = {
        {no_label_no_segments, "missing field `label`"},
        {replaced(kMinimal, R"("segments": [])", R"("segments": null)"), "invalid type: null, expected a sequence"},
        {replaced(kMinimal, R"("loop_active": true)", R"("loop_active": true, "tracks": null)"),
         "invalid type: null, expected a sequence"},
        {replaced(kMinimal, R"("loop_active": true)", R"("loop_active": true, "markers": null)"),
         "invalid type: null, expected a sequence"},
        {replaced(kMinimal, "5000", "12.5"), "invalid type: floating point `12.5`, expected u64"},
        {replaced(kMinimal, "5000", "-1"), "invalid value: integer `-1`, expected u64"},
        {with_track(R"({"id": "t", "index": -1, "name": "n", "color": "c"})"),
         "invalid value: integer `-1`, expected u32"},
        {with_track(R"({"id": "t", "index": 4294967296, "name": "n", "color": "c"})"),
         "invalid value: integer `4294967296`, expected u32"},
        {with_track(R"(["t", 1, "n"])"), "invalid length 3, expected struct Track with 10 elements"},
        {with_marker(R"({"id": "m", "time_ms": 1, "label": "l", "color": "c"})"), "missing field `kind`"},
        {with_marker(R"({"id": "m", "time_ms": 1, "label": "l", "color": "c", "kind": "cue"})"),
         "unknown variant `cue`, expected one of `Cue`, `Section`, `LoopStart`, `LoopEnd`"},
        {with_marker(R"(["m", 1, "l", "c"])"), "invalid length 4, expected struct SequenceMarker with 5 elements"},
        {replaced(kMinimal, R"("loop_active": true)", R"("loop_active": true, "soundtrack": {"path": "p"})"),
         "missing field `name`"},
        {replaced(kMinimal, R"("loop_active": true)", R"("loop_active": true, "soundtrack": ["p"])"),
         "invalid length 1, expected struct Soundtrack with 5 elements"},
        {replaced(kMinimal, R"("loop_active": true)", R"("loop_active": 1)"),
         "invalid type: integer `1`, expected a boolean"},
        {std::string(kMinimal) + " }", "trailing characters"},
        {R"(5)", "invalid type: integer `5`, expected struct Sequence"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(parse_sequence_json(c.text)), c.error) << c.text;
}

TEST(SequenceJson, NullableMembersReadAsNone) {
    const std::string text = replaced(kMinimal, R"("loop_active": true)", R"("loop_active": true, "soundtrack": null,
        "tracks": [{"id": "t", "index": 0, "name": "n", "color": "c", "height_override": null}])");
    // Whitespace after the closing brace is allowed; any other character there is refused, as the
    // case with a second brace in ReadingErrors shows.
    auto s = parse_sequence_json(text + "\n\t ");
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE(s->soundtrack);
    EXPECT_FALSE(s->tracks.at(0).height_override);
    const std::string written = write_sequence_pretty(*s);
    EXPECT_NE(written.find("\"height_override\": null,"), std::string::npos);
    EXPECT_NE(written.find("\"soundtrack\": null"), std::string::npos);
}

TEST(SequenceJson, UnknownMembersAreSkippedAndDropped) {
    // Puts unknown members at three levels: in the segment, in its transition and in the sequence
    // itself. Their values include nested containers, which the reader has to step over completely
    // to find the next member.
    const std::string text = replaced(replaced(kSegment, R"("color": "#6366f1")", R"("color": "#6366f1", "zzz1": [1, {"a": [2]}])"),
                                      R"("fade_in_ms": 100)", R"("zzz2": null, "fade_in_ms": 100)");
    auto s = parse_sequence_json(replaced(sequence_with_segment(text), R"("id": "q")", R"("zzz3": {}, "id": "q")"));
    ASSERT_TRUE(s) << s.error();
    // The shared prefix zzz lets one search prove that none of the three survives writing, so
    // unknown data is lost on a save.
    EXPECT_EQ(write_sequence_pretty(*s).find("zzz"), std::string::npos);
}

TEST(SequenceJson, NestingBudget) {
    // The surrounding object counts as one level, hence depth - 1 brackets: nested(127) has 126
    // arrays inside the object. Depth must be at least 2, or the member would have no value. The
    // key is unknown to the reader, so the limit is shown to hold for skipped values too.
    auto nested = [](int depth) {
        return replaced(kMinimal, R"("id": "q")", R"("deep": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + R"(, "id": "q")");
    };
    EXPECT_TRUE(parse_sequence_json(nested(127)));
    EXPECT_EQ(message(parse_sequence_json(nested(128))), "recursion limit exceeded");
}

TEST(SegmentJson, Members) {
    auto s = read_segment(kSegment);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->effect_definition.id, "welle");
    EXPECT_EQ(s->opacity, 1.0);
    EXPECT_EQ(s->transition, (SegmentTransition{100, 200, Easing::Linear, Easing::EaseIn}));
    // Absent optionals stay empty rather than turning into an empty list, a zero or an empty
    // string.
    EXPECT_FALSE(s->target_fixture_ids);
    EXPECT_FALSE(s->loop_dauer_ms);
    EXPECT_FALSE(s->track_id);

    // The reader also takes the spelling "effekt_definition" for this member and produces an equal
    // segment. Dropping it would turn such texts into a missing-field error.
    auto alias = read_segment(replaced(kSegment, "\"effect_definition\"", "\"effekt_definition\""));
    ASSERT_TRUE(alias) << alias.error();
    EXPECT_EQ(*alias, *s);
}

TEST(SegmentJson, AcceptedValues) {
    struct Case {
        std::string from;
        std::string to;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*check)(const SequenceSegment&);
    };
    // Null and [] for target_fixture_ids must remain distinguishable: the first gives no list, the
    // second a list with no entries. A loop_dauer_ms of 0 is likewise a present value. Opacity is
    // taken as given, so 2.5 is not clamped to 1, and 4294967295 is the largest track number that
    // fits.
    const Case cases[] = {
        {R"("color": "#6366f1")", R"("color": "#6366f1", "target_fixture_ids": null)",
         [](const SequenceSegment& s) { EXPECT_FALSE(s.target_fixture_ids); }},
        {R"("color": "#6366f1")", R"("color": "#6366f1", "target_fixture_ids": [])",
         [](const SequenceSegment& s) { EXPECT_EQ(s.target_fixture_ids, std::make_optional(std::vector<std::string>{})); }},
        {R"("color": "#6366f1")", R"("color": "#6366f1", "loop_dauer_ms": 0, "track_id": "t1")",
         [](const SequenceSegment& s) {
             EXPECT_EQ(s.loop_dauer_ms, std::optional<std::uint64_t>(0));
             EXPECT_EQ(s.track_id, std::optional<std::string>("t1"));
         }},
        {R"("opacity": 1)", R"("opacity": 2.5)", [](const SequenceSegment& s) { EXPECT_EQ(s.opacity, 2.5); }},
        {R"("blend_mode": "Normal")", R"("blend_mode": "Screen")",
         [](const SequenceSegment& s) { EXPECT_EQ(s.blend_mode, BlendMode::Screen); }},
        {R"("blend_mode": "Normal")", R"("blend_mode": {"Screen": null})",
         [](const SequenceSegment& s) { EXPECT_EQ(s.blend_mode, BlendMode::Screen); }},
        {R"("track": 0)", R"("track": 4294967295)",
         [](const SequenceSegment& s) { EXPECT_EQ(s.track, 4294967295u); }},
        {R"("parameter": {})", R"("parameter": {"a": {"Float": 1}, "b": {"Enum": "x"}})",
         [](const SequenceSegment& s) {
             EXPECT_EQ(s.parameter.size(), 2u);
             EXPECT_EQ(s.parameter.at("a"), ParameterValue::floating(1.0));
         }},
    };
    for (const Case& c : cases) {
        auto s = read_segment(replaced(kSegment, c.from, c.to));
        ASSERT_TRUE(s) << c.to << ": " << s.error();
        c.check(*s);
        // Writes the segment on its own and reads it once more, which catches values that are
        // accepted on input but altered by the writer.
        auto back = read_segment(json::to_pretty(*s));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, *s) << c.to;
    }
}

TEST(SegmentJson, RejectedValues) {
    struct Case {
        std::string text;
        const char* error;
    };
    // The removal of the transition takes its comma along, since a leftover comma would give a
    // syntax error instead of the missing field. Both spellings of the definition fill the same
    // member, so giving both is a duplicate, reported under the written name. A whole-valued
    // 1000.0 is still a floating point number and is refused for a time.
    const Case cases[] = {
        {replaced(kSegment, R"("transition": )" + kTransition + ",", ""), "missing field `transition`"},
        {"{}", "missing field `id`"},
        {replaced(replaced(kSegment, R"("label": "Eins", )", ""), R"(, "color": "#6366f1")", ""), "missing field `label`"},
        {replaced(kSegment, R"("id": "s1")", R"("id": "s1", "effekt_definition": )" + kDefinition),
         "duplicate field `effect_definition`"},
        {replaced(kSegment, R"("start_ms": 0)", R"("start_ms": 1.5)"), "invalid type: floating point `1.5`, expected u64"},
        {replaced(kSegment, R"("start_ms": 0)", R"("start_ms": -1)"), "invalid value: integer `-1`, expected u64"},
        {replaced(kSegment, R"("start_ms": 0)", R"("start_ms": 1000.0)"),
         "invalid type: floating point `1000.0`, expected u64"},
        {replaced(kSegment, R"("track": 0)", R"("track": 4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {replaced(kSegment, R"("blend_mode": "Normal")", R"("blend_mode": "screen")"),
         "unknown variant `screen`, expected one of `Normal`, `Additive`, `Multiply`, `Screen`, `Overlay`, `Maximum`, "
         "`Minimum`"},
        {replaced(kSegment, R"("blend_mode": "Normal")", R"("blend_mode": 3)"), "expected value"},
        {replaced(kSegment, R"("fade_in_easing": "Linear")", R"("fade_in_easing": "linear")"),
         "unknown variant `linear`, expected one of `Linear`, `EaseIn`, `EaseOut`, `EaseInOut`, `EaseInCubic`, "
         "`EaseOutCubic`, `EaseInOutCubic`"},
        {replaced(kSegment, R"("transition": )" + kTransition, R"("transition": [0, 0, "Linear"])"),
         "invalid length 3, expected struct SegmentTransition with 4 elements"},
        {replaced(kSegment, R"("automations": [])", R"("automations": [["p"]])"),
         "invalid length 1, expected struct ParameterAutomation with 2 elements"},
        {replaced(kSegment, R"("parameter": {})", R"("parameter": [])"), "invalid type: sequence, expected a map"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(read_segment(c.text)), c.error) << c.text;
}

TEST(SegmentJson, ArrayForm) {
    // Twelve elements end with the colour; the three optional members after it may be missing from
    // the array.
    const std::string twelve = R"(["s", "L", )" + kDefinition + R"(, 0, 10, 1, "Additive", 0.5, [0, 0, "Linear", "Linear"], {}, [], "#000000"])";
    auto s = read_segment(twelve);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->blend_mode, BlendMode::Additive);
    EXPECT_FALSE(s->target_fixture_ids);
    EXPECT_FALSE(s->loop_dauer_ms);
    EXPECT_FALSE(s->track_id);
    // One element fewer leaves out the colour, which has no default, and the message again counts
    // the full 15 members.
    const std::string eleven = R"(["s", "L", )" + kDefinition + R"(, 0, 10, 1, "Additive", 0.5, [0, 0, "Linear", "Linear"], {}, []])";
    EXPECT_EQ(message(read_segment(eleven)), "invalid length 11, expected struct SequenceSegment with 15 elements");
}

// Puts the given text as the single keyframe of one automation, so callers find it at
// automations.at(0).keyframes.at(0).
std::string segment_with_keyframe(std::string_view keyframe) {
    return replaced(kSegment, R"("automations": [])",
                    R"("automations": [{"parameter_id": "speed", "keyframes": [)" + std::string(keyframe) + "]}]");
}

TEST(KeyframeJson, OptionalMembersAreLeftOutWhenAbsent) {
    struct Case {
        const char* keyframe;
        const char* written;  // compact
    };
    // In contrast to a segment's optionals, absent keyframe members are omitted, and an explicit
    // null on input is treated as absent. Output order is fixed whatever the input order, as the
    // fourth case shows, where in_tangent comes first. Numbers in Float values and tangents are
    // written with a fraction, so 1 becomes 1.0 and 0 becomes 0.0.
    const Case cases[] = {
        {R"({"time_ms": 0, "value": {"Float": 1}, "easing": "EaseIn"})",
         R"({"time_ms":0,"value":{"Float":1.0},"easing":"EaseIn"})"},
        {R"({"time_ms": 5, "value": {"Integer": 1}, "easing": "Linear", "interp": null, "out_tangent": null, "in_tangent": null})",
         R"({"time_ms":5,"value":{"Integer":1},"easing":"Linear"})"},
        {R"({"time_ms": 5, "value": {"Boolean": true}, "easing": "Linear", "interp": "bezier", "out_tangent": [0.25, 0.1]})",
         R"({"time_ms":5,"value":{"Boolean":true},"easing":"Linear","interp":"bezier","out_tangent":[0.25,0.1]})"},
        {R"({"in_tangent": [-0.5, 0], "interp": {"easing": null}, "easing": "EaseOut", "value": {"Enum": "a"}, "time_ms": 7})",
         R"({"time_ms":7,"value":{"Enum":"a"},"easing":"EaseOut","interp":"easing","in_tangent":[-0.5,0.0]})"},
        {R"([9, {"Float": 0.5}, "EaseInOut"])", R"({"time_ms":9,"value":{"Float":0.5},"easing":"EaseInOut"})"},
    };
    for (const Case& c : cases) {
        auto s = read_segment(segment_with_keyframe(c.keyframe));
        ASSERT_TRUE(s) << c.keyframe << ": " << s.error();
        const Keyframe& k = s->automations.at(0).keyframes.at(0);
        EXPECT_EQ(json::to_compact(k), c.written);
        // Repeats the check with indented output and parses it directly as a Keyframe, without the
        // enclosing segment.
        std::string pretty;
        json::Writer w(pretty, json::Style::Indented);
        json::write(w, k);
        auto back = json::parse<Keyframe>(pretty);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, k);
    }
}

// A tangent of the wrong length reports "an array of length 2".
TEST(KeyframeJson, RejectedValues) {
    struct Case {
        const char* keyframe;
        const char* error;
    };
    // A tangent with one number is a wrong length, but one with three fails on the extra element,
    // because the reader stops after two. The interp names are lower case, unlike the easing
    // names, so "Bezier" is unknown. Array form needs at least time, value and easing.
    const Case cases[] = {
        {R"({"time_ms": 0, "value": {"Float": 1}, "easing": "Linear", "interp": "Bezier"})",
         "unknown variant `Bezier`, expected `easing` or `bezier`"},
        {R"({"time_ms": 0, "value": {"Float": 1}, "easing": "Linear", "out_tangent": [0.4]})",
         "invalid length 1, expected an array of length 2"},
        {R"({"time_ms": 0, "value": {"Float": 1}, "easing": "Linear", "out_tangent": [0.1, 0.2, 0.3]})",
         "trailing characters"},
        {R"({"time_ms": 0, "value": {"Float": 1}, "easing": "Linear", "in_tangent": "x"})",
         "invalid type: string \"x\", expected an array of length 2"},
        {R"({"time_ms": 0, "value": {"Float": 1}})", "missing field `easing`"},
        {R"({"time_ms": 0, "easing": "Linear"})", "missing field `value`"},
        {R"([0, {"Float": 1}])", "invalid length 2, expected struct Keyframe with 6 elements"},
        {R"({"time_ms": 0.5, "value": {"Float": 1}, "easing": "Linear"})",
         "invalid type: floating point `0.5`, expected u64"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(read_segment(segment_with_keyframe(c.keyframe))), c.error) << c.keyframe;
}

// Fills the optional parts of a sequence but leaves the segment's three optional members unset,
// which the writer tests below rely on to see their nulls.
Sequence full_sequence() {
    auto s = parse_sequence_json(replaced(
        sequence_with_segment(segment_with_keyframe(
            R"({"time_ms": 0, "value": {"Color": [0.1, 0, 0, 1]}, "easing": "Linear", "interp": "bezier", "in_tangent": [0.5, 0.5]})")),
        R"("loop_active": false)", R"("loop_active": false, "bpm": 128, "loop_crossfade_ms": 250,
            "tracks": [{"id": "t", "index": 0, "name": "n", "color": "c", "target_fixture_ids": ["f"]}],
            "markers": [{"id": "m", "time_ms": 1, "label": "l", "color": "c", "kind": "Cue"}],
            "soundtrack": {"path": "p", "name": "n", "offset_ms": 5, "duration_ms": 6, "muted": true})"));
    EXPECT_TRUE(s) << s.error();
    // ASSERT macros cannot be used in a function that returns a value, so a failed parse is
    // recorded above and an empty sequence is returned.
    return s ? *s : Sequence{};
}

TEST(SequenceJson, PrettyRoundTrip) {
    const Sequence s = full_sequence();
    std::string text;
    json::Writer w(text, json::Style::Indented);
    // The overload that takes a writer and the one that returns a string must produce identical
    // text.
    write_sequence_pretty(w, s);
    EXPECT_EQ(text, write_sequence_pretty(s));
    EXPECT_NE(text.find("\"effect_definition\": {"), std::string::npos);
    // The alternative spelling is accepted on input only; the writer sticks to effect_definition.
    EXPECT_EQ(text.find("effekt_definition"), std::string::npos);
    // Pins the segment's three optional members as explicit nulls at the very end of the object:
    // track_id has no comma after it, and six spaces are the indentation of a segment's members.
    EXPECT_NE(text.find("\"target_fixture_ids\": null,\n      \"loop_dauer_ms\": null,\n      \"track_id\": null\n"),
              std::string::npos)
        << text;
    auto back = parse_sequence_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(SequenceJson, ValueFormSortsKeysAndWidensColours) {
    const Sequence s = full_sequence();
    const json::Value whole = sequence_to_json_value(s);
    std::string keys;
    // The value form lists its keys alphabetically, whereas the text writer keeps the declared
    // order beginning with id.
    for (const auto& m : *whole.get_object()) keys += m.key + " ";
    EXPECT_EQ(keys, "bpm duration_ms id label loop_active loop_crossfade_ms markers segments soundtrack tracks ");

    // The engine builds the value member by member.
    json::Value built = json::Value::object({{"id", s.id}, {"label", s.label}, {"duration_ms", s.duration_ms},
                                             {"bpm", *s.bpm}});
    // Each helper adds its own member to the object it is given. The tempo above is dereferenced
    // without a check, so full_sequence has to keep setting one.
    segments_to_json_value(built, s.segments);
    built.set("loop_active", s.loop_active);
    built.set("loop_crossfade_ms", s.loop_crossfade_ms);
    tracks_to_json_value(built, s.tracks);
    markers_to_json_value(built, s.markers);
    soundtrack_to_json_value(built, s.soundtrack);
    // The members were added in declared order, so equality also shows that insertion order has no
    // influence on the result.
    EXPECT_EQ(built, whole);

    EXPECT_EQ(json::to_compact(whole["soundtrack"]),
              R"({"duration_ms":6,"muted":true,"name":"n","offset_ms":5,"path":"p"})");
    // The colour was given as the array [0.1, 0, 0, 1] and comes out as named channels, with w 0.0
    // and ct 0.5 filled in. A channel is held in single precision, so 0.1 widened to double reads
    // 0.10000000149011612.
    const json::Value& keyframe = whole["segments"][0]["automations"][0]["keyframes"][0];
    EXPECT_EQ(json::to_compact(keyframe),
              R"({"easing":"Linear","in_tangent":[0.5,0.5],"interp":"bezier","time_ms":0,)"
              R"("value":{"Color":{"a":1.0,"b":0.0,"ct":0.5,"g":0.0,"r":0.10000000149011612,"w":0.0}}})");
    EXPECT_TRUE(whole["segments"][0]["target_fixture_ids"].is_null());
    // Asks for the key itself, since an unset track_id must be present with a null value and not
    // be left out.
    EXPECT_TRUE(whole["segments"][0].contains("track_id"));

    json::Value none = json::Value::object();
    // Without a soundtrack the helper still adds the key, with null as its value.
    soundtrack_to_json_value(none, std::nullopt);
    EXPECT_EQ(json::to_compact(none), R"({"soundtrack":null})");
}

}  // namespace
