/*
 * Fixes the form of the messages between a client and the shell. Text from the client is parsed
 * into an invoke or a refusal, while replies, events and channel messages are encoded and compared
 * whole with the expected text or bytes. Channel references, plugin command names and base64 are
 * checked as small tables of input and result. The tests share no state, so their order does not
 * matter.
 */
#include "shell/wire.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "json/writer.h"

namespace lumavant::shell {
namespace {

TEST(Wire, ClientFramesAreInvokesOrRefusals) {
    struct Case {
        std::string text;
        std::uint16_t code;  // 0: accepted
        // Only the start is compared, because after "invalid JSON: " the parser's own wording may
        // follow.
        std::string reason_start;
    };
    // Key order is free and an id of 0 is valid, but a missing, negative or fractional id is
    // refused. A well-formed frame of an unknown type gets 1003; the other refusals here get 1007.
    const std::vector<Case> cases = {
        {R"({"t":"invoke","id":1,"cmd":"greet","args":{"name":"x"}})", 0, ""},
        {R"({"cmd":"greet","id":0,"t":"invoke"})", 0, ""},
        {R"(not json)", 1007, "invalid JSON: "},
        {R"({"t":"invoke","id":1,"cmd":"x"} trailing)", 1007, "invalid JSON: trailing characters"},
        {R"([1,2])", 1007, "a frame must be a JSON object"},
        {R"({"id":1,"cmd":"x"})", 1007, "a frame needs a text \"t\""},
        {R"({"t":"reply","id":1})", 1003, "unknown message type `reply`"},
        {R"({"t":"invoke","cmd":"x"})", 1007, "an invoke needs a non-negative integer \"id\""},
        {R"({"t":"invoke","id":-1,"cmd":"x"})", 1007, "an invoke needs a non-negative integer \"id\""},
        {R"({"t":"invoke","id":1.5,"cmd":"x"})", 1007, "an invoke needs a non-negative integer \"id\""},
        {R"({"t":"invoke","id":1,"cmd":7})", 1007, "an invoke needs a text \"cmd\""},
    };
    for (const Case& c : cases) {
        auto frame = parse_client_frame(c.text);
        if (c.code == 0) {
            EXPECT_TRUE(std::holds_alternative<InvokeFrame>(frame)) << c.text;
            continue;
        }
        // The assertion has to stop the test here: std::get on the wrong alternative would throw.
        ASSERT_TRUE(std::holds_alternative<FrameRefusal>(frame)) << c.text;
        const FrameRefusal& refusal = std::get<FrameRefusal>(frame);
        EXPECT_EQ(refusal.code, c.code) << c.text;
        // A backward search from position 0 can match only at 0, so this is a "starts with" check.
        EXPECT_EQ(refusal.reason.rfind(c.reason_start, 0), 0u) << c.text << " -> " << refusal.reason;
        EXPECT_LE(refusal.reason.size(), 123u);
    }

    auto frame = std::get<InvokeFrame>(parse_client_frame(R"({"t":"invoke","id":42,"cmd":"greet","args":{"name":"x"}})"));
    EXPECT_EQ(frame.id, 42u);
    EXPECT_EQ(frame.cmd, "greet");
    EXPECT_EQ(json::to_compact(frame.args), R"({"name":"x"})");
    auto bare = std::get<InvokeFrame>(parse_client_frame(R"({"t":"invoke","id":1,"cmd":"list_effects"})"));
    // An invoke without "args" is accepted and hands the command null.
    EXPECT_TRUE(bare.args.is_null());
}

// The refusal quotes the unknown type, so 300 letters would make the reason longer than a close
// frame can hold. A WebSocket control frame carries at most 125 bytes and the close code takes two
// of them, which leaves 123.
TEST(Wire, ALongRefusalReasonIsCutToFitACloseFrame) {
    std::string text = R"({"t":")" + std::string(300, 'x') + R"("})";
    auto refusal = std::get<FrameRefusal>(parse_client_frame(text));
    EXPECT_EQ(refusal.reason.size(), 123u);
}

TEST(Wire, RepliesAndEvents) {
    EXPECT_EQ(encode_reply(3, commands::Reply::success(json::Value("Hallo"))),
              R"({"t":"reply","id":3,"ok":true,"value":"Hallo"})");
    EXPECT_EQ(encode_reply(4, commands::Reply::success()), R"({"t":"reply","id":4,"ok":true,"value":null})");
    EXPECT_EQ(encode_reply(5, commands::Reply::failure("Command x not found")),
              R"({"t":"reply","id":5,"ok":false,"error":"Command x not found"})");
    // Binary results travel as base64 under "bytes" instead of "value": 00 FF splits into the
    // six-bit groups 0, 15 and 60, which are A, P and 8, plus one pad. The explicit length 2 keeps
    // the leading NUL, where a C string would end.
    EXPECT_EQ(encode_reply(6, commands::Reply::binary(std::string("\x00\xff", 2))),
              R"({"t":"reply","id":6,"ok":true,"bytes":"AP8="})");
    EXPECT_EQ(encode_event("deep-link-pending", json::Value()),
              R"({"t":"event","event":"deep-link-pending","payload":null})");
    // The payload's keys come out sorted, effect_id before slot_id, although they were given the
    // other way round; the envelope keeps the order t, event, payload.
    EXPECT_EQ(encode_event("effekt-gestartet", json::Value::object({{"slot_id", "slot-1"}, {"effect_id", "x"}})),
              R"({"t":"event","event":"effekt-gestartet","payload":{"effect_id":"x","slot_id":"slot-1"}})");
}

TEST(Wire, ChannelReferences) {
    struct Case {
        json::Value argument;
        std::optional<std::uint32_t> id;
    };
    // 4294967295 is the largest 32-bit id; one more is refused instead of wrapping round to 0.
    // After the exact, case-sensitive prefix only digits may stand, at least one and no sign.
    const std::vector<Case> cases = {
        {"__CHANNEL__:0", 0u},
        {"__CHANNEL__:7", 7u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:4294967296", std::nullopt},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__CHANNEL__:+1", std::nullopt},
        {"__CHANNEL__:1x", std::nullopt},
        {"__channel__:1", std::nullopt},
        {json::Value(7), std::nullopt},
        {json::Value(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_channel_reference(c.argument), c.id) << json::to_compact(c.argument);

    // The id leads as four bytes, lowest first, whatever its size: 0x01020304 becomes 04 03 02 01.
    // An empty payload leaves just those four bytes.
    EXPECT_EQ(encode_channel_message(0x01020304u, {0xAA, 0xBB}),
              (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB}));
    EXPECT_EQ(encode_channel_message(7, {}), (std::vector<std::uint8_t>{7, 0, 0, 0}));
}

TEST(Wire, PluginCommandNames) {
    auto open = parse_plugin_command("plugin:dialog|open");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->plugin, "dialog");
    EXPECT_EQ(open->operation, "open");
    // The lower-case prefix, the bar and a non-empty name on both sides of it are all required.
    for (std::string_view bad : {"dialog|open", "plugin:dialog", "plugin:|open", "plugin:dialog|", "Plugin:a|b"})
        EXPECT_FALSE(parse_plugin_command(bad)) << bad;
}

TEST(Wire, Base64) {
    // The lengths cover each remainder of three: one byte left over gives two characters and "==",
    // two give three and "=", none gives no padding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

}  // namespace
}  // namespace lumavant::shell
