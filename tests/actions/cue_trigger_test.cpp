/*
 * Checks trigger_cue from the outside: what it returns, which commands it queues for the render
 * loop, which cue it marks active and which event it emits. Each test puts cues into a
 * StateHarness, fires one by number or label, then reads the queued commands back with sent(). The
 * failure tests check that a cue that cannot be fired queues nothing or leaves the active cue as
 * it was.
 */
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "actions/cue_trigger.h"
#include "actions/state_harness.h"
#include "json/writer.h"
#include "model/cue.h"

namespace lumavant::actions {
namespace {

using model::ActiveCue;
using model::Cue;
using testing::StateHarness;

// One slot per effect id, in the given order. An unknown id is accepted here and fails only when
// the cue is triggered.
Cue look_cue(std::string number, std::string label, std::vector<std::string> effect_ids) {
    model::LookAction look;
    for (const std::string& id : effect_ids) {
        model::SlotSnapshot slot;
        slot.effect_definition = model::make_builtin_effect_definition(id, model::BuiltInDescriptionLanguage::German);
        look.slots.push_back(std::move(slot));
    }
    return Cue{std::move(number), std::move(label), model::CueAction{std::move(look)}};
}

// The length of 4000 ms is what the first test looks for in the queued sequence.
Cue show_cue(std::string number, std::string label) {
    model::ShowAction show;
    show.sequence.edit().duration_ms = 4000;
    return Cue{std::move(number), std::move(label), model::CueAction{std::move(show)}};
}

TEST(CueTrigger, AShowQueuesSequenceSeekAndPlay) {
    StateHarness h;
    h.state->lock()->cues = {show_cue("5", "")};
    auto name = trigger_cue(*h.state, h.events.get(), "5");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "5");  // the number when the label is empty
    // sent() also empties the queue, so each later call sees only what was queued since.
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 3u);
    auto* load = std::get_if<engine::cmd::SetSequence>(&sent[0]);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->sequence->duration_ms, 4000u);
    EXPECT_EQ(load->registry.size(), 22u);
    // The seek to 0 comes before the play, so that playback begins at the start of the show.
    ASSERT_TRUE(std::holds_alternative<engine::cmd::Seek>(sent[1]));
    EXPECT_EQ(std::get<engine::cmd::Seek>(sent[1]).position_ms, 0u);
    EXPECT_TRUE(std::holds_alternative<engine::cmd::Play>(sent[2]));

    auto active = h.state->lock()->active_cue;
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, (ActiveCue{"5", "", "show"}));
    auto events = h.events->named("cue-triggered");
    ASSERT_EQ(events.size(), 1u);
    // The payload's keys come out in alphabetical order here; the order in the emitted text has a
    // test of its own.
    EXPECT_EQ(json::to_compact(events[0].payload), R"({"kind":"show","label":"","number":"5"})");
}

// A show is handed over shared: the cue's copy is never copied under the lock, and a cue fired
// again sends no copy of its own for the loop that still holds it.
TEST(CueTrigger, AShowFiredAgainIsHandedOverWithoutACopy) {
    StateHarness h;
    h.state->lock()->cues = {show_cue("1", ""), show_cue("2", "")};
    // Taken before the first trigger, so that the pointer comparison below proves the very same
    // object is handed over, not just an equal one.
    const std::shared_ptr<const model::Sequence> shared = h.state->lock()->cues[0].action.as_show()->sequence.shared();
    struct Step {
        const char* cue;
        bool copy_of_its_own;
    };
    // A sequence of its own is expected only when the cue differs from the one fired before. The
    // last step returns to cue 1 after cue 2, so it needs one again although cue 1 was sent
    // earlier.
    for (const Step& step : {Step{"1", true}, Step{"1", false}, Step{"1", false}, Step{"2", true}, Step{"1", true}}) {
        ASSERT_TRUE(trigger_cue(*h.state, h.events.get(), step.cue));
        auto sent = h.sent();
        ASSERT_EQ(sent.size(), 3u);
        auto& load = std::get<engine::cmd::SetSequence>(sent[0]);
        ASSERT_TRUE(load.copy);
        if (std::string(step.cue) == "1") {
            EXPECT_EQ(load.copy, shared);
        }
        EXPECT_EQ(load.sequence != nullptr, step.copy_of_its_own) << step.cue;
        if (load.sequence) {
            EXPECT_EQ(*load.sequence, *load.copy);
        }
    }
}

TEST(CueTrigger, ALookStopsEverythingThenStartsItsSlots) {
    StateHarness h;
    h.state->lock()->cues = {look_cue("1", "Warm", {"volltonfarbe", "regenbogen"})};
    // Fired by its label this time; the other tests use the number.
    auto name = trigger_cue(*h.state, h.events.get(), "Warm");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "Warm");
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<engine::cmd::StopEffect>(sent[0]));
    // The stop names no slot and comes first, so it cannot hit the effects started after it.
    EXPECT_FALSE(std::get<engine::cmd::StopEffect>(sent[0]).slot_id);
    auto& first = std::get<engine::cmd::StartEffect>(sent[1]);
    auto& second = std::get<engine::cmd::StartEffect>(sent[2]);
    EXPECT_EQ(first.effect_id, "volltonfarbe");
    EXPECT_EQ(second.effect_id, "regenbogen");
    ASSERT_TRUE(first.slot_id.starts_with("cue-"));
    // The part after "cue-" is compared as a number, because as text "10" would sort before "9".
    // Later slots must get higher ids.
    EXPECT_LT(std::stoull(first.slot_id.substr(4)), std::stoull(second.slot_id.substr(4)));
    // The effect is already made when its command is queued, which is why a slot that fails can
    // still hold back the whole look.
    EXPECT_TRUE(first.instance);
    EXPECT_EQ(h.state->lock()->active_cue->kind, "look");

    // A look without slots only stops.
    h.state->lock()->cues = {look_cue("2", "", {})};
    ASSERT_TRUE(trigger_cue(*h.state, h.events.get(), "2"));
    // first and second refer into the old contents of sent and must not be used after this
    // assignment.
    sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::cmd::StopEffect>(sent[0]));
}

TEST(CueTrigger, ALookWithASlotThatCannotBeMadeQueuesNothing) {
    StateHarness h;
    // The good slot stands before the bad one, so queuing slots one by one as they are made would
    // leave a stop or a start behind and fail the test.
    h.state->lock()->cues = {show_cue("1", "ok"), look_cue("2", "", {"volltonfarbe", "no_such_effect"})};
    ASSERT_TRUE(trigger_cue(*h.state, h.events.get(), "1"));
    // Clears away the show's three commands and its event, so that the empty checks below speak of
    // cue 2 alone.
    h.sent();
    h.events->clear();
    auto failed = trigger_cue(*h.state, h.events.get(), "2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Unbekannter Built-in-Effekt: 'no_such_effect'");
    EXPECT_TRUE(h.sent().empty());  // the running show is left alone
    EXPECT_EQ(h.state->lock()->active_cue->number, "1");
    EXPECT_TRUE(h.events->events().empty());
}

TEST(CueTrigger, TheEventNamesNumberLabelAndKindInThatOrder) {
    StateHarness h;
    h.state->lock()->cues = {look_cue("3", "Blau", {"volltonfarbe"})};
    ASSERT_TRUE(trigger_cue(*h.state, h.events.get(), "3"));
    auto events = h.events->named("cue-triggered");
    ASSERT_EQ(events.size(), 1u);
    // Compares the raw text, since the compact payload in the first test would not show the order
    // of the keys.
    EXPECT_EQ(events[0].text, std::optional<std::string>(R"({"number":"3","label":"Blau","kind":"look"})"));
}

// A script slot's set-up (here one that runs into its time limit) runs while others may lock the state.
TEST(CueTrigger, AScriptSlotIsMadeWithoutHoldingTheStateLock) {
    StateHarness h;
    // The look is copied out of the temporary cue, which is gone at the end of this statement.
    model::LookAction look = *look_cue("1", "", {"volltonfarbe"}).action.as_look();
    model::SlotSnapshot script;
    script.effect_definition = model::make_lua_effect_definition("Stuck", "while true do end", {});
    look.slots.push_back(std::move(script));
    h.state->lock()->cues = {Cue{"1", "Stuck", model::CueAction{std::move(look)}}};

    auto trigger = std::async(std::launch::async, [&] { return trigger_cue(*h.state, h.events.get(), "1"); });
    // Gives the other thread time to get into the script's set-up. Locking too early would succeed
    // simply because the trigger had not begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    { auto locked = h.state->lock(); }
    const auto waited = std::chrono::steady_clock::now() - asked;
    // Must be asked after the lock was taken: had the trigger already finished, a short wait would
    // prove nothing.
    EXPECT_NE(trigger.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // the set-up still ran
    EXPECT_LT(waited, std::chrono::milliseconds(300));
    // get() waits for the trigger to end, so the queue is read only once nothing more can arrive.
    // The stuck script fails the cue, and the good slot before it is not queued either.
    EXPECT_FALSE(trigger.get());
    EXPECT_TRUE(h.sent().empty());
}

TEST(CueTrigger, ReportsMissingCuesLoopsAndRoom) {
    StateHarness h;
    auto missing = trigger_cue(*h.state, h.events.get(), "7");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cue '7' not found");

    h.state->lock()->cues = {show_cue("1", "")};
    // Leaves no room in the channel, so the send fails although the cue exists.
    h.fill_channel();
    auto full = trigger_cue(*h.state, h.events.get(), "1");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Send failed: no available capacity");
    // A failed send must not mark the cue as active.
    EXPECT_FALSE(h.state->lock()->active_cue);

    // A harness built with false has no render loop, which gives a different error from a full
    // channel.
    StateHarness no_loop(false);
    no_loop.state->lock()->cues = {show_cue("1", "")};
    auto not_started = trigger_cue(*no_loop.state, no_loop.events.get(), "1");
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error(), "Render loop not started");
}

}  // namespace
}  // namespace lumavant::actions
