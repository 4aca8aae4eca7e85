/*
 * Drives the engine commands through a CommandHarness and looks at both ends of a call: the reply
 * the caller gets and the RenderCommand that arrives for the render loop. Master brightness is
 * checked in a third place, the shared state, because it is kept there even when nothing can be
 * sent. The later tests change the channel instead of the arguments: no render loop, a closed
 * receiver, and a full queue that a second thread has to wait on.
 */
#include <chrono>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "commands/effect_commands_support.h"

namespace lumavant::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::error_of;
using testing::parse;

// Discards whatever it is sent. The tests compare channels by pointer, so identity is all that
// matters here.
class NullChannel final : public ByteChannel {
public:
    util::Status send(std::vector<std::uint8_t>) override { return {}; }
};

// Hands out one channel per "__CHANNEL__:<n>" reference, the same one for the same n.
class FakeContext final : public InvokeContext {
public:
    std::shared_ptr<ByteChannel> channel(const json::Value& argument) override {
        const std::string* text = argument.get_string();
        // rfind with position 0 can match only at the start, so this is a prefix test. The nullptr
        // for other values is what turns "kanal" into an argument error below.
        if (!text || text->rfind("__CHANNEL__:", 0) != 0) return nullptr;
        // The slot is a reference into the map: a new key starts as an empty pointer, and the next
        // line fills it in place.
        auto& slot = channels[*text];
        if (!slot) slot = std::make_shared<NullChannel>();
        return slot;
    }
    std::map<std::string, std::shared_ptr<ByteChannel>> channels;
};

// The lock is a temporary that ends with this statement, so it is no longer held when a test makes
// its next call.
float stored_brightness(CommandHarness& h) { return h.state->lock()->master_brightness; }

TEST(EngineCommands, MasterBrightnessIsClampedStoredAndSent) {
    struct Case {
        // Kept as text and spliced into the JSON unchanged, so "1" arrives as an integer literal,
        // not as 1.0.
        const char* value;
        float stored;
    };
    // Out-of-range values land on the nearest bound instead of failing: 1.7 becomes 1.0 and -0.2
    // becomes 0.0.
    for (const Case& c : {Case{"1.7", 1.0f}, Case{"-0.2", 0.0f}, Case{"0.3", 0.3f}, Case{"1", 1.0f}}) {
        SCOPED_TRACE(c.value);
        CommandHarness h;
        Reply set = h.call("set_master_brightness", parse(std::string(R"({"value":)") + c.value + "}"));
        ASSERT_TRUE(set.ok) << error_of(set);
        EXPECT_TRUE(set.value.is_null());
        EXPECT_EQ(stored_brightness(h), c.stored);
        EXPECT_EQ(h.only_sent<engine::cmd::SetMasterBrightness>().brightness, c.stored);
        Reply get = h.call("get_master_brightness");
        ASSERT_TRUE(get.ok);
        EXPECT_EQ(get.value, json::Value(c.stored));
    }
    CommandHarness h;
    // Nothing has been set on this harness yet, so this is the starting brightness; a whole float
    // is still written with its ".0".
    EXPECT_EQ(json::to_compact(h.call("get_master_brightness").value), "1.0");
    h.call("set_master_brightness", R"({"value":0.3})");
    // The reply carries the stored float widened to double, so the 0.3 that was sent comes back as
    // 0.30000001192092896.
    EXPECT_EQ(json::to_compact(h.call("get_master_brightness").value), "0.30000001192092896");
    EXPECT_EQ(error_of(h.call("set_master_brightness", R"({"value":"hell"})")).rfind(
                  "invalid args `value` for command `set_master_brightness`: invalid type: string", 0),
              0u);
}

TEST(EngineCommands, EachCommandSendsItsSetting) {
    struct Case {
        const char* command;
        const char* args;
        // std::get throws if the command holds another alternative, so a check covers the
        // message's type as well as its value.
        std::function<void(engine::RenderCommand&)> check;
    };
    // The returned lambda captures `want` by value because the factory's parameter is gone by the
    // time the check runs.
    auto fps = [](std::uint32_t want) {
        return [want](engine::RenderCommand& c) { EXPECT_EQ(std::get<engine::cmd::SetTargetFps>(c).fps, want); };
    };
    // The optional keeps "no value" apart from zero: null and a missing key both give nullopt,
    // while 0 stays 0.
    auto interval = [](std::optional<std::uint8_t> want) {
        return [want](engine::RenderCommand& c) {
            EXPECT_EQ(std::get<engine::cmd::SetPreviewInterval>(c).frames, want);
        };
    };
    auto monitor = [](std::optional<std::size_t> want) {
        return [want](engine::RenderCommand& c) { EXPECT_EQ(std::get<engine::cmd::SetDmxMonitor>(c).index, want); };
    };
    // Unlike brightness, a frame rate is passed on unclamped, even 0 or 1000. Unsubscribing sends
    // the same command type as subscribing, with a null channel.
    const std::vector<Case> cases = {
        {"set_target_fps", R"({"fps":0})", fps(0)},
        {"set_target_fps", R"({"fps":1000})", fps(1000)},
        {"set_preview_interval", R"({"frames":null})", interval(std::nullopt)},
        {"set_preview_interval", "{}", interval(std::nullopt)},
        {"set_preview_interval", R"({"frames":0})", interval(0)},
        {"set_preview_interval", R"({"frames":255})", interval(255)},
        {"set_dmx_monitor", R"({"index":2})", monitor(2)},
        {"set_dmx_monitor", "{}", monitor(std::nullopt)},
        {"unsubscribe_led_preview", "{}",
         [](engine::RenderCommand& c) { EXPECT_EQ(std::get<engine::cmd::SetPreviewChannel>(c).channel, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        CommandHarness h;
        Reply reply = h.call(c.command, c.args);
        ASSERT_TRUE(reply.ok) << error_of(reply);
        EXPECT_TRUE(reply.value.is_null());
        std::vector<engine::RenderCommand> sent = h.sent();
        // Must be an ASSERT: front() on an empty vector is undefined.
        ASSERT_EQ(sent.size(), 1u);
        c.check(sent.front());
    }
}

TEST(EngineCommands, ArgumentErrorsSendNothing) {
    // The numeric rows do not fit their target types: 300 exceeds the 8-bit maximum of 255,
    // 4294967296 is one more than 32 bits hold, and -1 and 1.5 are not unsigned integers.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"set_preview_interval", R"({"frames":300})"},
        {"set_preview_interval", R"({"frames":1.5})"},
        {"set_target_fps", R"({"fps":-1})"},
        {"set_target_fps", R"({"fps":4294967296})"},
        {"set_dmx_monitor", R"({"index":-1})"},
        {"subscribe_led_preview", R"({"channel":"kanal"})"},
        {"subscribe_led_preview", "{}"},
    };
    for (const auto& [command, args] : cases) {
        SCOPED_TRACE(command + " " + args);
        CommandHarness h;
        // With a context present, the subscribe rows fail because of their argument and not for
        // want of a context.
        h.context = std::make_shared<FakeContext>();
        std::string error = error_of(h.call(command, args));
        EXPECT_EQ(error.rfind("invalid args `", 0), 0u) << error;
        EXPECT_TRUE(h.sent().empty());
    }
}

TEST(EngineCommands, SubscribeHandsTheConnectionsChannelToTheRenderLoop) {
    CommandHarness h;
    auto context = std::make_shared<FakeContext>();
    h.context = context;
    ASSERT_TRUE(h.call("subscribe_led_preview", R"({"channel":"__CHANNEL__:7"})").ok);
    ASSERT_TRUE(h.call("subscribe_led_preview", R"({"channel":"__CHANNEL__:8"})").ok);
    std::vector<engine::RenderCommand> sent = h.sent();
    // A second subscription is queued behind the first instead of replacing it, so both messages
    // arrive in call order.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<engine::cmd::SetPreviewChannel>(sent[0]).channel, context->channels.at("__CHANNEL__:7"));
    EXPECT_EQ(std::get<engine::cmd::SetPreviewChannel>(sent[1]).channel, context->channels.at("__CHANNEL__:8"));
}

TEST(EngineCommands, WithoutARenderLoopTheySucceedAndSendNothing) {
    CommandHarness h({.render_loop = false});
    h.context = std::make_shared<FakeContext>();
    for (const auto& [command, args] :
         std::vector<std::pair<std::string, std::string>>{{"set_target_fps", R"({"fps":30})"},
                                                          {"set_preview_interval", "{}"},
                                                          {"set_dmx_monitor", "{}"},
                                                          {"subscribe_led_preview", R"({"channel":"__CHANNEL__:1"})"},
                                                          {"unsubscribe_led_preview", "{}"},
                                                          {"set_master_brightness", R"({"value":0.5})"}}) {
        Reply reply = h.call(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << error_of(reply);
    }
    // The missing render loop skips the send but not the store.
    EXPECT_EQ(stored_brightness(h), 0.5f);
}

TEST(EngineCommands, AClosedChannelIsAnsweredInEnglish) {
    CommandHarness h;
    h.context = std::make_shared<FakeContext>();
    h.receiver.close();
    for (const auto& [command, args] :
         std::vector<std::pair<std::string, std::string>>{{"set_target_fps", R"({"fps":30})"},
                                                          {"set_preview_interval", "{}"},
                                                          {"set_dmx_monitor", "{}"},
                                                          {"subscribe_led_preview", R"({"channel":"__CHANNEL__:1"})"},
                                                          {"unsubscribe_led_preview", "{}"},
                                                          {"set_master_brightness", R"({"value":0.25})"}}) {
        EXPECT_EQ(error_of(h.call(command, args)), "channel closed") << command;
    }
    // The value is stored even though the send failed, so the caller gets an error while the new
    // brightness stays in effect for later reads.
    EXPECT_EQ(stored_brightness(h), 0.25f);
    EXPECT_EQ(h.call("get_master_brightness").value, json::Value(0.25f));
}

// A full channel makes an engine command wait where a window command fails at once.
TEST(EngineCommands, AFullChannelIsWaitedFor) {
    CommandHarness h({.render_loop = true, .capacity = 1});
    h.fill_channel();
    EXPECT_EQ(error_of(h.call("play_sequence")), "Senden fehlgeschlagen: no available capacity");

    // The call blocks, so it needs its own thread. Without launch::async it could be deferred
    // until get(), and wait_for would then report deferred instead of timeout.
    auto waiting = std::async(std::launch::async, [&] { return h.call("set_target_fps", R"({"fps":30})"); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    std::optional<engine::RenderCommand> filler;
    // Taking the filler out frees the single slot. This has to happen before waiting.get(), or
    // both threads would wait for each other.
    ASSERT_EQ(h.receiver.try_receive(filler), util::ReceiveStatus::Received);
    Reply reply = waiting.get();
    EXPECT_TRUE(reply.ok) << error_of(reply);
    // The refused play_sequence left nothing in the queue, so the frame rate is the one message to
    // arrive after the filler.
    EXPECT_EQ(h.only_sent<engine::cmd::SetTargetFps>().fps, 30u);
}

}  // namespace
}  // namespace lumavant::commands
