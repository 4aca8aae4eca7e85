/*
 * Checks the size bounds of cues and presets: a value at its limit is taken, and one past it is
 * refused with an error that names the exact place. A table pairs each limit with a function that
 * builds a cue of the requested size, and one loop tries every entry just below, at and just above
 * its limit. The same bounds are then tried on cues held as json::Value and on the name, slots and
 * sequence texts of a preset. Refusals for a sequence begin with Sequenz, the others here with Cue
 * or Preset.
 */
#include "model/cue_bounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/record.h"
#include "model/json_size.h"
#include "support/umlauts.h"
#include "model/sequence_bounds.h"

namespace lumavant::model {
namespace {

using lumavant::testing::umlauts;

Cue look_cue(std::string label) { return Cue{"1", std::move(label), CueAction{LookAction{}}}; }

Cue numbered_cue(std::string number) { return Cue{std::move(number), "", CueAction{LookAction{}}}; }

Cue look_of(std::vector<SlotSnapshot> slots) { return Cue{"3", "Look", CueAction{LookAction{std::move(slots)}}}; }

// Already has one target id, so an id appended by a case gets index 1 in the error path.
SlotSnapshot slot() {
    SlotSnapshot s;
    s.effect_definition = make_builtin_effect_definition("regenbogen");
    s.target_fixture_ids = std::vector<std::string>{"f1"};
    return s;
}

// Slots of exactly `bytes` as compact JSON: the padding sits in a script, which no text bound covers.
std::vector<SlotSnapshot> slots_of_bytes(std::size_t bytes) {
    std::vector<SlotSnapshot> slots = {slot()};
    slots[0].effect_definition.computation = ComputationModel::lua("");
    // Measured with the script still empty, so that the difference to `bytes` is exactly the
    // padding needed. `bytes` must not be smaller than this base, because the subtraction is
    // unsigned.
    const std::size_t base = json_text_bytes(slots, json::Style::Compact);
    // A '-' takes one byte in JSON and needs no escape, so every added character lengthens the
    // text by exactly one byte.
    std::get<LuaComputation>(slots[0].effect_definition.computation.data).source_code = std::string(bytes - base, '-');
    return slots;
}

Cue show_cue(Sequence sequence) { return Cue{"2", "Show", CueAction{ShowAction{SharedSequence(std::move(sequence))}}}; }

// Holds one marker and no segments. The marker cases copy or change that marker, and the segment
// cases start from an empty list.
Sequence show() {
    Sequence s;
    s.id = "q";
    s.label = "Show";
    s.duration_ms = 4000;
    s.markers.push_back(SequenceMarker{"m1", 500, "Refrain", "#f59e0b", MarkerKind::Cue});
    return s;
}

// One bound with a way to reach it: make(limit) must be taken and make(limit + 1) refused with
// exactly the text in `over`.
struct Case {
    std::string name;
    std::function<Cue(std::size_t)> make;  // a cue at `n` of the bound
    std::size_t limit;
    std::string over;  // the refusal at limit + 1, for the second cue of the list
};

// A text from umlauts(n) counts as n characters in the refusals: 1025 of them are reported as 1025
// Zeichen against a bound of 1024. Other values stay small in each entry, so that only the bound
// under test can refuse the cue.
std::vector<Case> cases() {
    return {
        {"number", [](std::size_t n) { return numbered_cue(umlauts(n)); }, kMaxSequenceTextChars,
         "Cue zu gross: cues[1].number hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"label", [](std::size_t n) { return look_cue(umlauts(n)); }, kMaxSequenceTextChars,
         "Cue zu gross: cues[1].label hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"look's target fixture id",
         [](std::size_t n) {
             // Two slots with one id each, and the long id is appended to the second. That gives
             // slots[1].target_fixture_ids[1] in the refusal and shows that both indexes are
             // counted from zero.
             std::vector<SlotSnapshot> slots = {slot(), slot()};
             slots[1].target_fixture_ids->push_back(umlauts(n));
             return look_of(slots);
         },
         kMaxSequenceIdChars,
         "Cue zu gross: cues[1].action.slots[1].target_fixture_ids[1] hat 129 Zeichen, erlaubt sind hoechstens 128"},
        {"look's parameter key",
         [](std::size_t n) {
             std::vector<SlotSnapshot> slots = {slot()};
             // The key itself is too long, so the error path says "parameter key" instead of
             // quoting it.
             slots[0].parameter.emplace(umlauts(n), ParameterValue::floating(1.0));
             return look_of(slots);
         },
         kMaxSequenceIdChars,
         "Cue zu gross: cues[1].action.slots[0].parameter key hat 129 Zeichen, erlaubt sind hoechstens 128"},
        {"look's size as JSON", [](std::size_t n) { return look_of(slots_of_bytes(n)); }, kMaxSequenceJsonBytes,
         "Cue zu gross: cues[1].action.slots hat 8388609 Bytes als JSON, erlaubt sind hoechstens 8388608"},
        {"show's markers",
         [](std::size_t n) {
             // resize makes n markers in total, counting the one that show() already holds.
             Sequence s = show();
             s.markers.resize(n, s.markers[0]);
             return show_cue(s);
         },
         kMaxSequenceMarkers,
         "Sequenz zu gross: cues[1].action.sequence.markers hat 10001 Eintraege, erlaubt sind hoechstens 10000"},
        {"show's segments",
         [](std::size_t n) {
             Sequence s = show();
             // Ten thousand default segments must be taken, so together they also have to fit the
             // JSON bound of 8388608 bytes, which leaves about 838 bytes for each.
             s.segments.assign(n, SequenceSegment{});
             return show_cue(s);
         },
         kMaxSequenceSegments,
         "Sequenz zu gross: cues[1].action.sequence.segments hat 10001 Eintraege, erlaubt sind hoechstens 10000"},
        {"show's marker label",
         [](std::size_t n) {
             Sequence s = show();
             s.markers[0].label = umlauts(n);
             return show_cue(s);
         },
         kMaxSequenceTextChars,
         "Sequenz zu gross: cues[1].action.sequence.markers[0].label hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"show's size as JSON",
         [](std::size_t n) {
             // The padding sits in a script, which no text bound covers: only the whole size holds it.
             Sequence s = show();
             s.segments.emplace_back().effect_definition.computation = ComputationModel::lua("");
             // The base is taken after the segment and its empty script are in place; adding
             // either later would push the sequence past n.
             const std::size_t base = json_text_bytes(s, json::Style::Compact);
             std::get<LuaComputation>(s.segments[0].effect_definition.computation.data).source_code =
                 std::string(n - base, '-');
             return show_cue(s);
         },
         kMaxSequenceJsonBytes,
         "Sequenz zu gross: cues[1].action.sequence hat 8388609 Bytes als JSON, erlaubt sind hoechstens 8388608"},
    };
}

TEST(CueBounds, EachBoundIsTakenAtItsLimitAndRefusedJustOverWithItsPlace) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The limit itself must be taken, which catches a comparison that is off by one.
        for (std::size_t n : {c.limit - 1, c.limit}) {
            EXPECT_TRUE(check_cue_bounds({look_cue(""), c.make(n)})) << n;
        }
        // The small cue in front takes index 0, so the refusal has to name cues[1]. A check that
        // looked only at the first cue would let this list through.
        auto over = check_cue_bounds({look_cue(""), c.make(c.limit + 1)});
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), c.over);
    }
}

TEST(CueBounds, UntypedCuesAreHeldToTheSameBoundsWhenTheyReadAsCues) {
    Sequence s = show();
    s.markers.resize(kMaxSequenceMarkers + 1, s.markers[0]);
    // The same kind of show as in the table, but as json::Value. The check has to read it as a cue
    // first, and the refusal is the same text as for typed cues.
    const std::vector<json::Value> cues = {json::to_value(look_cue("A")), json::to_value(show_cue(s))};
    auto over = check_cue_value_bounds(cues);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              "Sequenz zu gross: cues[1].action.sequence.markers hat 10001 Eintraege, erlaubt sind hoechstens 10000");

    // An entry the studio could never store as a cue is no cue: it stays as it stands.
    auto other = json::parse_value(R"([{"number": 7, "label": ")" + std::string(2000, 'x') + R"("}, "frei"])");
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(check_cue_value_bounds(other->get_array() ? *other->get_array() : std::vector<json::Value>{}));
}

// A preset is held to the bounds of the cue it becomes: its name as the label, its slots as the
// look, its sequence as the show.
TEST(CueBounds, APresetIsHeldToTheBoundsOfItsCue) {
    Sequence markers_over = show();
    markers_over.markers.resize(kMaxSequenceMarkers + 1, markers_over.markers[0]);
    Sequence markers_at = show();
    markers_at.markers.resize(kMaxSequenceMarkers, markers_at.markers[0]);
    std::vector<SlotSnapshot> id_over = {slot()};
    id_over[0].target_fixture_ids = std::vector<std::string>{umlauts(kMaxSequenceIdChars + 1)};
    // The slots and the sequence are JSON texts here, and a preset without a show has no sequence
    // at all.
    struct Case {
        std::string name;
        std::string preset_name;
        std::string slots;
        std::optional<std::string> sequence;
        std::string refusal;  // empty: taken
    };
    const std::string no_slots = "[]";
    // The first preset reaches three bounds at once, 1024 characters, 8388608 bytes and 10000
    // markers, and is still taken, so they are not added together. Paths in the refusals begin
    // with slots_json or sequence_json, the texts the values came from.
    const std::vector<Case> cases = {
        {"all at their bounds", umlauts(kMaxSequenceTextChars), json::to_compact(slots_of_bytes(kMaxSequenceJsonBytes)),
         write_sequence_pretty(markers_at), ""},
        {"name over", umlauts(kMaxSequenceTextChars + 1), no_slots, std::nullopt,
         "Preset zu gross: name hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"slot's fixture id over", "P", json::to_compact(id_over), std::nullopt,
         "Preset zu gross: slots_json[0].target_fixture_ids[0] hat 129 Zeichen, erlaubt sind hoechstens 128"},
        {"slots over as JSON", "P", json::to_compact(slots_of_bytes(kMaxSequenceJsonBytes + 1)), std::nullopt,
         "Preset zu gross: slots_json hat 8388609 Bytes als JSON, erlaubt sind hoechstens 8388608"},
        {"show one marker over", "P", no_slots, write_sequence_pretty(markers_over),
         "Sequenz zu gross: sequence_json.markers hat 10001 Eintraege, erlaubt sind hoechstens 10000"},
        // Texts that do not read are stored unread, as ever.
        {"texts that are no slots or sequence", "P", "keine slots", std::string("keine sequenz"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_preset_bounds(c.preset_name, c.slots, c.sequence);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.refusal);
        }
    }
}

}  // namespace
}  // namespace lumavant::model
