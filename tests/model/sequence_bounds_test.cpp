/*
 * Checks the limits on a sequence: characters per text, entries per list, and bytes of the whole
 * as compact JSON. Nearly every test starts from one small valid show, pushes a copy to a limit or
 * one past it, and compares the reported kind, path, actual value and limit. Size tests pad a Lua
 * script, because its length counts towards the JSON size alone. The last test fixes the German
 * and English wording of a refusal.
 */
#include "model/sequence_bounds.h"

#include <functional>
#include <string>
#include <ostream>

#include <gtest/gtest.h>

#include "json/record.h"
#include "model/json_size.h"
#include "support/umlauts.h"

using namespace lumavant;
using namespace lumavant::model;
using Kind = SequenceBoundExceeded::Kind;

namespace lumavant::model {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of the
// type. With it a failed comparison prints the refusal sentence instead of raw bytes.
void PrintTo(const SequenceBoundExceeded& e, std::ostream* out) { *out << sequence_bound_text_en(e); }
}  // namespace lumavant::model

namespace {

using lumavant::testing::umlauts;

// A small show with one of everything that has a text.
Sequence show() {
    // This show must stay inside every bound, since the tests read a refusal as the effect of
    // their own change. The paths in cases() also rely on its layout: one segment, one track, one
    // marker and one fixture id in each target list.
    Sequence s;
    s.id = "7d1c6a1e-3b1f-4c57-9d43-0f5b1c2a9e10";
    s.label = "Show";
    s.duration_ms = 60000;
    SequenceSegment segment;
    segment.id = "s1";
    segment.label = "Regenbogen";
    segment.effect_definition = make_builtin_effect_definition("regenbogen", BuiltInDescriptionLanguage::German);
    segment.end_ms = 1000;
    segment.color = "#6366f1";
    segment.track_id = "t1";
    segment.target_fixture_ids = std::vector<std::string>{"f1"};
    segment.parameter.emplace("geschwindigkeit", ParameterValue::floating(1.0));
    segment.automations.push_back(ParameterAutomation{"geschwindigkeit", {Keyframe{}}});
    s.segments.push_back(segment);
    Track track;
    track.id = "t1";
    track.name = "Track 1";
    track.color = "#6366f1";
    track.target_fixture_ids = {"f1"};
    s.tracks.push_back(track);
    s.markers.push_back(SequenceMarker{"m1", 500, "Refrain", "#f59e0b", MarkerKind::Cue});
    s.soundtrack = Soundtrack{"/home/show/musik.wav", "musik.wav", 0, 60000, false};
    return s;
}

// `what` is more than a label for the trace: it is the exact path the check must report for this
// text or list.
struct Case {
    std::string what;
    std::size_t limit;
    Kind kind;
    std::function<void(Sequence&, std::size_t)> set;  // makes the text `n` characters or the list `n` long
};

// One row for each bounded text or list. Labels and names are filled with umlauts, which take two
// bytes each in UTF-8, so a check that counted bytes would refuse them at the limit. A setter that
// appends is reported at the new place: the segment already targets "f1" at index 0, so the added
// fixture id is target_fixture_ids[1].
std::vector<Case> cases() {
    const std::size_t id = kMaxSequenceIdChars;
    const std::size_t text = kMaxSequenceTextChars;
    const auto chars = Kind::Characters;
    const auto entries = Kind::Entries;
    return {
        {"id", id, chars, [](Sequence& s, std::size_t n) { s.id = std::string(n, 'i'); }},
        {"label", text, chars, [](Sequence& s, std::size_t n) { s.label = umlauts(n); }},
        {"segments[0].id", id, chars, [](Sequence& s, std::size_t n) { s.segments[0].id = std::string(n, 'i'); }},
        {"segments[0].label", text, chars, [](Sequence& s, std::size_t n) { s.segments[0].label = umlauts(n); }},
        {"segments[0].color", text, chars, [](Sequence& s, std::size_t n) { s.segments[0].color = std::string(n, 'c'); }},
        {"segments[0].track_id", id, chars, [](Sequence& s, std::size_t n) { s.segments[0].track_id = std::string(n, 't'); }},
        {"segments[0].target_fixture_ids[1]", id, chars,
         [](Sequence& s, std::size_t n) { s.segments[0].target_fixture_ids->push_back(std::string(n, 'f')); }},
        {"segments[0].parameter key", id, chars,
         [](Sequence& s, std::size_t n) { s.segments[0].parameter.emplace(std::string(n, 'p'), ParameterValue::boolean(true)); }},
        {"segments[0].automations[0].parameter_id", id, chars,
         [](Sequence& s, std::size_t n) { s.segments[0].automations[0].parameter_id = std::string(n, 'p'); }},
        {"tracks[0].id", id, chars, [](Sequence& s, std::size_t n) { s.tracks[0].id = std::string(n, 'i'); }},
        {"tracks[0].name", text, chars, [](Sequence& s, std::size_t n) { s.tracks[0].name = umlauts(n); }},
        {"tracks[0].color", text, chars, [](Sequence& s, std::size_t n) { s.tracks[0].color = std::string(n, 'c'); }},
        {"tracks[0].target_fixture_ids[0]", id, chars,
         [](Sequence& s, std::size_t n) { s.tracks[0].target_fixture_ids[0] = std::string(n, 'f'); }},
        {"markers[0].id", id, chars, [](Sequence& s, std::size_t n) { s.markers[0].id = std::string(n, 'i'); }},
        {"markers[0].label", text, chars, [](Sequence& s, std::size_t n) { s.markers[0].label = umlauts(n); }},
        {"markers[0].color", text, chars, [](Sequence& s, std::size_t n) { s.markers[0].color = std::string(n, 'c'); }},
        {"soundtrack.path", kMaxSequencePathChars, chars,
         [](Sequence& s, std::size_t n) { s.soundtrack->path = std::string(n, '/'); }},
        {"soundtrack.name", text, chars, [](Sequence& s, std::size_t n) { s.soundtrack->name = umlauts(n); }},
        {"tracks", kMaxSequenceTracks, entries, [](Sequence& s, std::size_t n) { s.tracks.resize(n, s.tracks[0]); }},
        {"segments", kMaxSequenceSegments, entries, [](Sequence& s, std::size_t n) {
             // Segments light enough that the size as JSON does not decide first.
             s.segments.assign(n, SequenceSegment{});
         }},
        {"markers", kMaxSequenceMarkers, entries, [](Sequence& s, std::size_t n) { s.markers.resize(n, s.markers[0]); }},
        {"keyframes", kMaxSequenceKeyframes, entries, [](Sequence& s, std::size_t n) {
             // Spread over two automations, so that the bound counts all of them together.
             s.segments[0].automations[0].keyframes.resize(n / 2);
             // The second half takes the remainder, so the sum is exactly n for odd numbers too:
             // 101 keyframes split into 50 and 51.
             s.segments[0].automations.push_back(ParameterAutomation{"p2", std::vector<Keyframe>(n - n / 2)});
         }},
    };
}

}  // namespace

// Runs each row twice, at the limit and one over it, so a comparison that is off by one fails on
// one side or the other.
TEST(SequenceBounds, EachTextAndCountIsTakenAtItsBoundAndRefusedJustOver) {
    // If the plain show were refused already, no row below would prove anything, hence the assert.
    ASSERT_EQ(find_exceeded_sequence_bound(show()), std::nullopt);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Sequence at = show();
        c.set(at, c.limit);
        EXPECT_EQ(find_exceeded_sequence_bound(at), std::nullopt);

        // Starts from a fresh show because some setters append. Applied again to `at`, the fixture
        // id would land at index 2 and no longer match the expected path, and the keyframes would
        // be spread over three automations.
        Sequence over = show();
        c.set(over, c.limit + 1);
        EXPECT_EQ(find_exceeded_sequence_bound(over), (SequenceBoundExceeded{c.kind, c.what, c.limit + 1, c.limit}));
    }
}

TEST(SequenceBounds, TheSizeAsJsonIsTakenAtItsBoundAndRefusedJustOver) {
    // The padding sits in a script, which no text bound covers: only the whole size holds it.
    Sequence s = show();
    // The script becomes an empty Lua one before measuring, so that `base` already contains
    // everything around the source text.
    s.segments[0].effect_definition.computation = ComputationModel::lua("");
    const std::size_t base = json_text_bytes(s, json::Style::Compact);
    // The byte count must agree with the length of the text really written; the padding below is
    // computed from it.
    ASSERT_EQ(base, json::to_compact(s).size());

    // A hyphen needs no escaping in JSON, so each one adds exactly one byte: base + (limit - base)
    // lands on the limit, and one more hyphen goes over.
    std::get<LuaComputation>(s.segments[0].effect_definition.computation.data).source_code =
        std::string(kMaxSequenceJsonBytes - base, '-');
    EXPECT_EQ(find_exceeded_sequence_bound(s), std::nullopt);
    std::get<LuaComputation>(s.segments[0].effect_definition.computation.data).source_code += '-';
    EXPECT_EQ(find_exceeded_sequence_bound(s),
              (SequenceBoundExceeded{Kind::JsonBytes, "", kMaxSequenceJsonBytes + 1, kMaxSequenceJsonBytes}));
}

// A caller that knows an upper bound of the size: measured only when that bound is over the limit,
// with the same answer; the texts and counts are checked whatever the bound.
TEST(SequenceBounds, AKnownSizeWithinTheBoundSkipsOnlyTheMeasurement) {
    Sequence s = show();
    s.segments[0].effect_definition.computation = ComputationModel::lua("");
    const std::size_t base = json_text_bytes(s, json::Style::Compact);
    // Returns a copy of the show whose compact JSON measures exactly `bytes`. It must not be asked
    // for less than `base`, as the unsigned subtraction would wrap around to a huge length.
    auto sized = [&](std::size_t bytes) {
        Sequence sized = s;
        std::get<LuaComputation>(sized.segments[0].effect_definition.computation.data).source_code =
            std::string(bytes - base, '-');
        return sized;
    };
    const SequenceBoundExceeded over{Kind::JsonBytes, "", kMaxSequenceJsonBytes + 1, kMaxSequenceJsonBytes};
    // An empty `measured` means that the check did not measure at all, which is how the test sees
    // the shortcut being taken.
    struct Case {
        std::size_t bytes;
        std::optional<std::size_t> at_most;
        std::optional<std::size_t> measured;
        std::optional<SequenceBoundExceeded> exceeded;
    };
    // A promised bound equal to the limit is enough to skip measuring; limit + 1 is not, even when
    // the sequence itself fits, as in the third row. The last row promises 0 for a sequence of
    // `base` bytes: the promise is taken at its word and not checked.
    const std::size_t limit = kMaxSequenceJsonBytes;
    for (const Case& c : std::vector<Case>{
             {limit, std::nullopt, limit, std::nullopt},
             {limit, limit, std::nullopt, std::nullopt},
             {limit, limit + 1, limit, std::nullopt},
             {limit + 1, std::nullopt, limit + 1, over},
             {limit + 1, limit + 1, limit + 1, over},
             {limit + 1, limit + 100, limit + 1, over},
             {base, 0, std::nullopt, std::nullopt},
         }) {
        // No promise is printed as 0, the same as a promise of 0; the byte count tells those rows
        // apart.
        SCOPED_TRACE(::testing::Message() << c.bytes << " at most " << c.at_most.value_or(0));
        SequenceBoundCheck check = check_sequence_bounds(sized(c.bytes), c.at_most);
        EXPECT_EQ(check.json_bytes, c.measured);
        EXPECT_EQ(check.exceeded, c.exceeded);
    }
    // Breaks two bounds at once while the promise of 0 rules out measuring. Only one is reported,
    // the label first; once the label is short again, the marker count appears.
    s.label = std::string(kMaxSequenceTextChars + 1, 'x');
    s.markers.resize(kMaxSequenceMarkers + 1, s.markers[0]);
    EXPECT_EQ(check_sequence_bounds(s, 0).exceeded,
              (SequenceBoundExceeded{Kind::Characters, "label", kMaxSequenceTextChars + 1, kMaxSequenceTextChars}));
    s.label = "Show";
    EXPECT_EQ(check_sequence_bounds(s, 0).exceeded,
              (SequenceBoundExceeded{Kind::Entries, "markers", kMaxSequenceMarkers + 1, kMaxSequenceMarkers}));
}

// Guards against limits set so tight that ordinary work would hit them.
TEST(SequenceBounds, ARealShowIsFarInside) {
    // Forty tracks, 800 segments each carrying a script of 2 KB and a few keyframes, 300 markers:
    // about a third of the size bound.
    Sequence s = show();
    // The first segment gets its script and keyframes before the resize, which copies it into all
    // the others; the other way round, only one segment would be heavy. The scripts alone then
    // come to 800 * 2048 = 1638400 bytes, and the keyframes to 800 * 8 = 6400 in total. The copies
    // share their ids, which these bounds do not object to.
    s.segments[0].effect_definition.computation = ComputationModel::lua(std::string(2048, 's'));
    s.tracks.resize(40, s.tracks[0]);
    s.segments[0].automations[0].keyframes.resize(8);
    s.segments.resize(800, s.segments[0]);
    s.markers.resize(300, s.markers[0]);
    EXPECT_EQ(find_exceeded_sequence_bound(s), std::nullopt);
    EXPECT_LT(json_text_bytes(s, json::Style::Compact), kMaxSequenceJsonBytes / 2);
}

// The values are made up by hand, so no large sequence is needed. Each kind has its own noun, and
// numbers are printed without digit grouping.
TEST(SequenceBounds, RefusalTexts) {
    const SequenceBoundExceeded label{Kind::Characters, "markers[2].label", 2000, 1024};
    EXPECT_EQ(sequence_bound_text_de(label), "Sequenz zu gross: markers[2].label hat 2000 Zeichen, erlaubt sind hoechstens 1024");
    EXPECT_EQ(sequence_bound_text_en(label),
              "Sequence too large: markers[2].label has 2000 characters, at most 1024 are allowed");
    const SequenceBoundExceeded markers{Kind::Entries, "markers", 10001, 10000};
    EXPECT_EQ(sequence_bound_text_de(markers), "Sequenz zu gross: markers hat 10001 Eintraege, erlaubt sind hoechstens 10000");
    EXPECT_EQ(sequence_bound_text_en(markers), "Sequence too large: markers has 10001 entries, at most 10000 are allowed");
    // With an empty path the sentence is about the sequence as a whole and leaves out the name and
    // its verb.
    const SequenceBoundExceeded size{Kind::JsonBytes, "", 9000000, 8388608};
    EXPECT_EQ(sequence_bound_text_de(size), "Sequenz zu gross: 9000000 Bytes als JSON, erlaubt sind hoechstens 8388608");
    EXPECT_EQ(sequence_bound_text_en(size), "Sequence too large: 9000000 bytes as JSON, at most 8388608 are allowed");
    // The same kind with a path, for a sequence inside a project: the sentence then names which
    // one is too large.
    const SequenceBoundExceeded in_project{Kind::JsonBytes, "sequences[1]", 9000000, 8388608};
    EXPECT_EQ(sequence_bound_text_de(in_project),
              "Sequenz zu gross: sequences[1] hat 9000000 Bytes als JSON, erlaubt sind hoechstens 8388608");
}
