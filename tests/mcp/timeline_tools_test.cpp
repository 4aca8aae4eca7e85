/*
 * Drives the timeline tools by name with JSON text, as a client would, and compares their answers
 * word for word. Most tests use a harness with a running render loop, so an edit is applied before
 * get_sequence reads it back, and the recorded "sequence-replaced" events show what was announced.
 * Ids are generated at run time, so the tests cut them out of the success texts and splice them
 * into later calls, which makes the order of calls matter. The last two tests use a channel
 * without a loop, to show what is refused before sending and how waiting for a reply ends.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/writer.h"
#include "mcp/tool_support.h"
#include "model/sequence.h"
#include "tool_harness.h"

namespace lumavant::mcp {
namespace {

using testing::parse;
using testing::RenderLoopKind;
using testing::ToolHarness;

// Says that no sequence is loaded and that create_sequence must be called first. Edits are refused
// with this text, while get_sequence reports the same state in English and as a success.
constexpr const char* kNoSequence = "Keine Sequenz geladen. Zuerst create_sequence aufrufen.";

// The id between the last pair of single quotes of a success text.
std::string quoted_id(const std::string& text) {
    // Searching from the back keeps earlier quoted words out of the result. For "Created sequence
    // 'ab'" the closing quote is at 20 and the opening one at 17, so two characters from 18 on are
    // returned. A text without quotes comes back whole, because npos + 1 wraps to 0.
    const std::size_t end = text.rfind('\'');
    const std::size_t begin = text.rfind('\'', end - 1);
    return text.substr(begin + 1, end - begin - 1);
}

TEST(TimelineTools, EditsBeforeASequenceExistAreRefusedByTheEngine) {
    ToolHarness h(RenderLoopKind::Thread);
    // text() fails the test on an error answer, so this also pins that reading without a sequence
    // counts as a success, unlike the edits below.
    EXPECT_EQ(h.text("get_sequence"), "No sequence loaded.");
    ToolError refused = h.error("add_track", R"({"name":"T"})");
    EXPECT_EQ(refused.code, -32602);
    EXPECT_EQ(refused.message, kNoSequence);
    EXPECT_EQ(h.error("remove_marker", R"({"marker_id":"m"})").message, kNoSequence);
    json::Value state = parse(h.text("get_playback_state"));
    // Comparing the compact text rather than single members pins the whole object: an added,
    // missing or reordered member fails here.
    EXPECT_EQ(json::to_compact(state), R"({"active_segment_ids":[],"duration_ms":0,"has_sequence":false,)"
                                       R"("loop_active":false,"position_ms":0,"state":"Stopped"})");
    // Playing and looping answer with success even though nothing is loaded. The answer confirms
    // the request only, so the state is read again afterwards to show that no sequence came into
    // being.
    EXPECT_EQ(h.text("play_sequence"), "Sequence playing");
    EXPECT_EQ(h.text("set_sequence_loop", R"({"loop_active":true})"), "Loop enabled");
    EXPECT_FALSE(parse(h.text("get_playback_state"))["has_sequence"].as_bool());
}

// Texts too long for a sequence are refused by the engine with the bound's text; the sequence and
// the windows see nothing of them.
TEST(TimelineTools, TextsBeyondTheSequenceBoundsAreRefused) {
    ToolHarness h(RenderLoopKind::Thread);
    // One character more than the 1024 allowed, so the shortest label that must be refused.
    const std::string long_label(1025, 'x');
    const std::string why = " has 1025 characters, at most 1024 are allowed";
    ToolError refused = h.error("create_sequence", R"({"label":")" + long_label + R"(","duration_ms":1000})");
    EXPECT_EQ(refused.code, -32602);
    EXPECT_EQ(refused.message, "Sequence too large: label" + why);
    h.text("create_sequence", R"({"label":"Show","duration_ms":1000})");
    // Taken after the one successful create_sequence, as the baseline: the four refused edits
    // below must leave this count unchanged.
    const std::size_t events = h.events->named("sequence-replaced").size();
    refused = h.error("add_marker", R"({"time_ms":5,"label":")" + long_label + R"("})");
    EXPECT_EQ(refused.code, -32602);
    // The path names the place the new element would have taken. There are no markers yet, so it
    // is index 0.
    EXPECT_EQ(refused.message, "Sequence too large: markers[0].label" + why);
    EXPECT_EQ(h.error("update_sequence_meta", R"({"label":")" + long_label + R"("})").message,
              "Sequence too large: label" + why);
    // Index 1, not 0, because create_sequence already made one track. The count of 1 checked
    // further down is that track.
    EXPECT_EQ(h.error("add_track", R"({"name":")" + long_label + R"("})").message,
              "Sequence too large: tracks[1].name" + why);
    EXPECT_EQ(h.error("add_segment", R"({"effect_id":"regenbogen","start_ms":0,"end_ms":10,"label":")" + long_label +
                                         R"("})")
                  .message,
              "Sequence too large: segments[0].label" + why);
    json::Value sequence = parse(h.text("get_sequence"));
    EXPECT_EQ(sequence["label"], json::Value("Show"));
    EXPECT_TRUE(sequence["markers"].as_array().empty());
    EXPECT_EQ(sequence["tracks"].size(), 1u);
    EXPECT_EQ(h.events->named("sequence-replaced").size(), events);
}

// Builds one sequence step by step, reads it back once to check all edits together, then takes
// parts away again. Each step relies on the ids and values left by the earlier ones, so moving or
// dropping a call changes the expected counts below.
TEST(TimelineTools, BuildAndEditASequence) {
    ToolHarness h(RenderLoopKind::Thread);
    // The duration is passed as text on purpose; numeric arguments may be written either way, and
    // it reads back as the number 10000 at the end.
    std::string created = h.text("create_sequence", R"({"label":"Show","duration_ms":"10000","bpm":120})");
    const std::string sequence_id = quoted_id(created);
    EXPECT_EQ(created, "Created sequence '" + sequence_id + "'");
    EXPECT_EQ(sequence_id.size(), 36u);

    std::string track = quoted_id(h.text("add_track", R"({"name":"Lichter"})"));
    // Three values here are changed on the way in: opacity 1.7 is cut to 1.0, the empty target
    // list reads back as null, and the label left out becomes the effect id.
    std::string segment = quoted_id(h.text(
        "add_segment", R"({"effect_id":"regenbogen","start_ms":0,"end_ms":4000,"opacity":1.7,"target_fixture_ids":[],)"
                       R"("track_id":")" + track + R"("})"));
    // An effect id that is not registered is still accepted for a segment. The opacity, a text
    // below the range, ends up as 0.0. No track_id is given, which matters when the track is
    // removed later.
    std::string faint = quoted_id(h.text("add_segment", R"({"effect_id":"gibt-es-nicht","start_ms":100,"end_ms":200,)"
                                                        R"("opacity":"-0.2","label":"Leise"})"));
    // value_json is JSON text inside a JSON string, hence the escaped quotes. This keyframe and
    // the next share segment, parameter and time, so the second replaces the first: one keyframe
    // remains, with 2.5 and EaseIn instead of 1.0.
    EXPECT_EQ(h.text("add_keyframe", R"({"segment_id":")" + segment +
                                         R"(","parameter_id":"geschwindigkeit","time_ms":"2500","value_json":"{\"Float\": 1.0}"})"),
              "Added keyframe at 2500ms to 'geschwindigkeit'");
    h.text("add_keyframe", R"({"segment_id":")" + segment +
                               R"(","parameter_id":"geschwindigkeit","time_ms":2500,"value_json":"{\"Float\": 2.5}","easing":"EaseIn"})");
    std::string marker = quoted_id(h.text("add_marker", R"({"time_ms":500,"label":"Drop"})"));
    EXPECT_EQ(h.text("update_segment", R"({"segment_id":")" + faint + R"(","blend_mode":"Screen"})"),
              "Updated segment '" + faint + "'");
    EXPECT_EQ(h.text("set_segment_transition", R"({"segment_id":")" + segment + R"(","fade_in_ms":250,"fade_out_easing":"EaseOutCubic"})"),
              "Set transition on segment '" + segment + "'");
    EXPECT_EQ(h.text("set_segment_static_parameter", R"({"segment_id":")" + segment +
                                                         R"(","parameter_id":"helligkeit","value_json":"{\"Float\": 0.5}"})"),
              "Set static parameter 'helligkeit' on segment '" + segment + "'");
    // The crossfade is as long as the whole sequence, 10000 ms. The call still answers with
    // success, but the value reads back as 0 below.
    EXPECT_EQ(h.text("update_sequence_meta", R"({"loop_crossfade_ms":10000,"label":"Neu"})"), "Sequence metadata updated");

    json::Value sequence = parse(h.text("get_sequence"));
    EXPECT_EQ(sequence["id"], json::Value(sequence_id));
    EXPECT_EQ(sequence["label"], json::Value("Neu"));
    EXPECT_EQ(sequence["loop_crossfade_ms"], json::Value(0));
    // ASSERT instead of EXPECT, because the lines after it index into the list and would make no
    // sense with another size.
    ASSERT_EQ(sequence["segments"].size(), 2u);
    const json::Value& first = sequence["segments"][0];
    EXPECT_EQ(first["opacity"], json::Value(1.0));
    EXPECT_EQ(first["label"], json::Value("regenbogen"));
    EXPECT_EQ(first["color"], json::Value("#6366f1"));
    EXPECT_TRUE(first["target_fixture_ids"].is_null());
    EXPECT_EQ(first["effect_definition"]["metadata"]["description"], json::Value("Built-in effect: regenbogen"));
    EXPECT_EQ(first["transition"]["fade_in_ms"], json::Value(250));
    EXPECT_EQ(first["transition"]["fade_out_easing"], json::Value("EaseOutCubic"));
    EXPECT_EQ(first["parameter"]["helligkeit"], parse(R"({"Float":0.5})"));
    ASSERT_EQ(first["automations"].size(), 1u);
    ASSERT_EQ(first["automations"][0]["keyframes"].size(), 1u);
    EXPECT_EQ(first["automations"][0]["keyframes"][0]["value"], parse(R"({"Float":2.5})"));
    EXPECT_EQ(first["automations"][0]["keyframes"][0]["easing"], json::Value("EaseIn"));
    const json::Value& second = sequence["segments"][1];
    EXPECT_EQ(second["opacity"], json::Value(0.0));
    EXPECT_EQ(second["label"], json::Value("Leise"));
    EXPECT_EQ(second["blend_mode"], json::Value("Screen"));
    // The track made by create_sequence comes first, so the added one is at index 1. It got no
    // color and shows the default.
    ASSERT_EQ(sequence["tracks"].size(), 2u);
    EXPECT_EQ(sequence["tracks"][1]["color"], json::Value("#6366f1"));
    ASSERT_EQ(sequence["markers"].size(), 1u);
    EXPECT_EQ(sequence["markers"][0]["id"], json::Value(marker));
    // Kind and color were not given to add_marker; these are the defaults.
    EXPECT_EQ(sequence["markers"][0]["kind"], json::Value("Cue"));
    EXPECT_EQ(sequence["markers"][0]["color"], json::Value("#f59e0b"));
    EXPECT_FALSE(h.events->named("sequence-replaced").empty());

    EXPECT_EQ(h.text("remove_keyframe", R"({"segment_id":")" + segment + R"(","parameter_id":"geschwindigkeit","time_ms":2500})"),
              "Removed keyframe at 2500ms");
    EXPECT_EQ(h.error("remove_keyframe", R"({"segment_id":")" + segment + R"(","parameter_id":"x","time_ms":1})").message,
              "Automation 'x' nicht gefunden");
    // Only the start is given, so it is checked against the end the segment already has: 5000 lies
    // after 4000 and the move is refused. The next call gives only the end, 6000, which fits the
    // unchanged start of 0.
    EXPECT_EQ(h.error("move_segment", R"({"segment_id":")" + segment + R"(","start_ms":5000})").message,
              "end_ms darf nicht vor start_ms liegen");
    EXPECT_EQ(h.text("move_segment", R"({"segment_id":")" + segment + R"(","end_ms":6000})"),
              "Moved segment '" + segment + "'");
    EXPECT_EQ(h.text("remove_marker", R"({"marker_id":")" + marker + R"("})"), "Removed marker '" + marker + "'");
    // The segment placed on this track goes with it, so the two segments become one. The sequence
    // keeps its length.
    EXPECT_EQ(h.text("remove_track", R"({"track_id":")" + track + R"("})"), "Removed track '" + track + "'");
    json::Value after = parse(h.text("get_sequence"));
    EXPECT_EQ(after["segments"].size(), 1u);
    EXPECT_EQ(after["duration_ms"], json::Value(10000));

    // The answer repeats the requested position, while the state read next holds it cut to the
    // sequence's duration of 10000 ms.
    EXPECT_EQ(h.text("set_sequence_position", R"({"position_ms":"999999"})"), "Sequence position set to 999999ms");
    EXPECT_EQ(parse(h.text("get_playback_state"))["position_ms"], json::Value(10000));
}

// get_sequence writes the loaded sequence pretty, byte for byte as the engine holds it: after
// edits (the sequence the last "sequence-replaced" carried) and after the loop flag and the
// crossfade were set in place, fire and forget, just before the read.
TEST(TimelineTools, GetSequenceWritesTheLoadedSequence) {
    ToolHarness h(RenderLoopKind::Thread);
    h.text("create_sequence", R"({"label":"Show","duration_ms":60000})");
    h.text("add_segment", R"({"effect_id":"regenbogen","start_ms":0,"end_ms":5000,"label":"Bogen"})");
    h.text("add_marker", R"({"time_ms":1500,"label":"Refrain"})");
    // Turns the newest event's payload back into a model, so that both sides of the comparisons
    // are written by the same writer. EXPECT is used because gtest's ASSERT macros cannot stand in
    // a lambda that returns a value.
    auto last_event = [&] {
        auto events = h.events->named("sequence-replaced");
        EXPECT_FALSE(events.empty());
        auto sequence = model::parse_sequence_json(json::to_compact(events.back().payload["sequence"]));
        EXPECT_TRUE(sequence) << sequence.error();
        return sequence ? *sequence : model::Sequence{};
    };
    model::Sequence expected = last_event();
    EXPECT_EQ(h.text("get_sequence"), model::write_sequence_pretty(expected));

    EXPECT_EQ(h.text("set_sequence_loop", R"({"loop_active":true})"), "Loop enabled");
    // Setting the loop flag is mirrored by hand in the expected copy instead of being taken from
    // an event.
    expected.loop_active = true;
    EXPECT_EQ(h.text("get_sequence"), model::write_sequence_pretty(expected));
    // A second read with no edit between must give the same bytes.
    EXPECT_EQ(h.text("get_sequence"), model::write_sequence_pretty(expected));

    h.text("update_sequence_meta", R"({"label":"Neu"})");
    model::Sequence renamed = last_event();
    EXPECT_EQ(renamed.label, "Neu");
    // The edit must build on the flag set before it: a rename that started from an older copy
    // would lose the loop.
    EXPECT_TRUE(renamed.loop_active);
    EXPECT_EQ(h.text("get_sequence"), model::write_sequence_pretty(renamed));
}

TEST(TimelineTools, NamesAreComparedExactlyAndRefusedBeforeSending) {
    // The default harness has a channel that only the test reads, so a command sent by mistake
    // would stay queued and show up in sent() at the end.
    ToolHarness h;
    struct Case {
        const char* tool;
        const char* args;
        const char* message;
    };
    // Names differing only in case are refused. With two bad easings the fade-in one is reported.
    // A null message means that only the code is checked, and 499 against 500 is the smallest
    // reversed range.
    const std::vector<Case> cases = {
        {"add_keyframe", R"({"segment_id":"s","parameter_id":"p","time_ms":1,"value_json":"{\"Float\": 1}","easing":"linear"})",
         "Unknown easing function: 'linear'"},
        {"set_segment_transition", R"({"segment_id":"s","fade_in_easing":"in","fade_out_easing":"out"})",
         "Unknown easing function: 'in'"},
        {"set_segment_transition", R"({"segment_id":"s","fade_out_easing":"EaseInOutcubic"})",
         "Unknown easing function: 'EaseInOutcubic'"},
        {"update_segment", R"({"segment_id":"s","blend_mode":"screen"})", "Unknown blend mode: 'screen'"},
        {"add_marker", R"({"time_ms":1,"label":"L","kind":"cue"})", "Unknown marker kind: 'cue'"},
        {"add_keyframe", R"({"segment_id":"s","parameter_id":"p","time_ms":1,"value_json":"Float"})", nullptr},
        {"add_segment", R"({"effect_id":"feuer","start_ms":500,"end_ms":499})", "end_ms darf nicht vor start_ms liegen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        ToolError error = h.error(c.tool, c.args);
        EXPECT_EQ(error.code, -32602);
        if (c.message) {
            EXPECT_EQ(error.message, c.message);
        }
    }
    EXPECT_TRUE(h.sent().empty());
}

TEST(TimelineTools, RoundTripsGiveUpAfterTheirLimit) {
    ToolHarness h;  // nobody reads the channel
    const auto begin = std::chrono::steady_clock::now();
    // The receiver is alive but unread, so the command is queued and the wait for its reply runs
    // out.
    auto failed = send_sequence_edit(h.context, engine::edit::RemoveMarker{"m"}, std::chrono::milliseconds(50));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, -32603);
    EXPECT_EQ(failed->message, "Render loop did not respond");
    // Shows that the call waited its full limit rather than failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));

    // A render loop that drops the reply without answering.
    std::thread dropper([&] {
        for (;;) {
            std::optional<engine::RenderCommand> command;
            auto status = h.receiver.try_receive(command);
            if (status == util::ReceiveStatus::Received) {
                // The RemoveMarker left over from the first half is still queued and is skipped
                // first. Returning destroys the command together with its reply end, which is what
                // the waiting side notices.
                if (std::holds_alternative<engine::cmd::GetPlaybackState>(*command)) return;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    engine::PlaybackSnapshot snapshot;
    // The limit is far longer than the dropper needs, so the failure comes from the lost reply and
    // not from the clock.
    auto dropped = fetch_playback_snapshot(h.context, snapshot, true, std::chrono::seconds(5));
    // Must come before the ASSERT: that returns on failure, and destroying a thread that was not
    // joined ends the whole program.
    dropper.join();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->message, "Render loop dropped reply");

    // Without a render sender, reading and editing fail with the same text.
    ToolHarness none(RenderLoopKind::None);
    EXPECT_EQ(none.error("get_sequence").message, "Render loop not started");
    EXPECT_EQ(none.error("create_sequence", R"({"label":"L","duration_ms":1})").message, "Render loop not started");
}

}  // namespace
}  // namespace lumavant::mcp
