// The exact text of replies as they leave the IPC bridge: a real bridge on 127.0.0.1 in front of
// the real dispatcher with every command registered. Replies that are declared records keep their
// members in declaration order and their numbers in their own width; values built in memory list
// their members sorted.
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../commands/device_test_support.h"
#include "effects/registry.h"
#include "engine/active_effect.h"
#include "http/client.h"
#include "http/io_pool.h"
#include "model/parameter_value.h"
#include "shell/ipc_bridge.h"
#include "shell/plugins.h"
#include "shell/wire.h"

namespace lumavant::shell {
namespace {

using commands::testing::Studio;
using namespace std::chrono_literals;

// Hands the bridge's requests to the studio's dispatcher.
class Forward final : public commands::Invoker {
public:
    explicit Forward(commands::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    void invoke(commands::Invocation invocation, commands::Responder respond) override {
        dispatcher_.invoke(std::move(invocation), std::move(respond));
    }

private:
    // Borrowed, not owned. The bridge shares the Forward object, so the dispatcher has to outlive
    // the bridge; the fixture sees to it by declaring studio_ first, which destroys it last.
    commands::Dispatcher& dispatcher_;
};

class ReplyWire : public ::testing::Test {
protected:
    void SetUp() override {
        effects::register_builtin_effects(studio_.state->lock()->effect_registry);
        auto bridge = IpcBridge::create(std::make_shared<PluginHost>());
        ASSERT_TRUE(bridge) << bridge.error();
        bridge_ = *bridge;
        BridgeOptions options;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
        // number can be asked for only after listen, which is why the client's options are filled
        // in further down.
        options.port = 0;
        ASSERT_TRUE(bridge_->listen(pool_.context(), options, std::make_shared<Forward>(*studio_.dispatcher)));
        http::WebSocketClient::Options o;
        o.target = "/ipc";
        o.host = "127.0.0.1:" + std::to_string(bridge_->port());
        // The token travels as a second subprotocol beside the protocol's name, because a
        // browser's WebSocket cannot set headers of its own.
        o.subprotocols = {"lumavant-ipc.v1", "auth." + bridge_->token()};
        auto outcome = http::WebSocketClient::connect("127.0.0.1", bridge_->port(), o);
        ASSERT_TRUE(outcome.client) << outcome.error;
        client_ = std::move(outcome.client);
    }

    // The client is null when SetUp ended early. The pool stops last because the bridge works on
    // its context.
    void TearDown() override {
        if (client_) client_->close();
        bridge_->stop();
        pool_.stop();
    }

    // The reply frame's text for one invoke; events on the way are skipped.
    std::string call(const std::string& cmd, const std::string& args = "{}") {
        // Ids start at 1 for each test, which lets the tests write out the ids they expect. The
        // command and arguments go into the frame unescaped, so args has to be JSON already. The
        // first reply frame is taken without comparing its id, so there must be one call at a
        // time.
        std::uint64_t id = next_id_++;
        std::string frame = R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
        EXPECT_TRUE(client_->send_text(frame));
        for (;;) {
            auto text = client_->read_text();
            // A read error comes back in angle brackets, a text that no expected frame equals, so
            // the failing comparison shows the reason.
            if (!text) return "<" + text.error() + ">";
            if (text->rfind(R"({"t":"reply")", 0) == 0) return *text;
        }
    }

    // The text of the "value" member of a successful reply frame.
    std::string value_of(const std::string& cmd, const std::string& args = "{}") {
        std::string frame = call(cmd, args);
        // call has already moved next_id_ on, so the id it used is one less.
        std::string head = R"({"t":"reply","id":)" + std::to_string(next_id_ - 1) + R"(,"ok":true,"value":)";
        EXPECT_EQ(frame.rfind(head, 0), 0u) << frame;
        // An unexpected frame is returned whole; the check above has already reported it, and
        // cutting it at the head's length would garble the message.
        if (frame.rfind(head, 0) != 0 || frame.back() != '}') return frame;
        // Takes off the head and the frame's closing brace: a frame ending in "value":null} leaves
        // null.
        return frame.substr(head.size(), frame.size() - head.size() - 1);
    }

    Studio studio_;
    // Declared before the bridge and the client, so it is destroyed after them.
    http::IoPool pool_{2, "wire-test"};
    std::shared_ptr<IpcBridge> bridge_;
    std::unique_ptr<http::WebSocketClient> client_;
    std::uint64_t next_id_ = 1;
};

// Every new id in `text` becomes "<id>", so that the expected texts can be written out.
std::string without_ids(std::string text) {
    // The pattern fits random UUIDs in lower case: a 4 opens the third group and 8, 9, a or b the
    // fourth. Another kind of id would stay in the text and fail the comparison.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_replace(text, uuid, "<id>");
}

TEST_F(ReplyWire, DeclaredRecordsKeepTheirMemberOrder) {
    const std::string device_text =
        R"({"id":"<id>","name":"Strip","protocol":"ArtNet","connection":{"ip":"10.0.0.5","port":6454},)"
        R"("fixtures":[],"status":"Disconnected","export_konfiguration":null,"fixture_gruppen":[],"sacn_priority":100})";
    std::string device = value_of("add_device", R"({"name":"Strip","ip":"10.0.0.5","port":6454})");
    EXPECT_EQ(without_ids(device), device_text);
    // {"id":" takes 7 characters and a UUID 36, so this cuts out the new device's id, which the
    // fixture and group commands below need.
    const std::string device_id = device.substr(7, 36);

    struct Case {
        std::string cmd;
        std::string args;
        std::string value;  // ids written "<id>"
    };
    // The order matters, as the cases share one studio: get_canvas_config answers null until
    // set_canvas_config has run, then the stored size with the defaults for the members that were
    // not given.
    const std::vector<Case> cases = {
        {"add_udp_protocol_device", R"({"name":"U","ip":"10.0.0.6","port":65506,"protocol":"Tpm2"})",
         R"({"id":"<id>","name":"U","protocol":"Tpm2","connection":{"ip":"10.0.0.6","port":65506},)"
         R"("fixtures":[],"status":"Disconnected","export_konfiguration":null,"fixture_gruppen":[],"sacn_priority":100})"},
        {"add_fixture",
         R"({"deviceId":")" + device_id +
             R"(","universe":2,"name":"Bar","ledType":"RGBW","startAddress":7,"ledCount":10,"pixelOffset":33})",
         R"({"id":"<id>","name":"Bar","led_type":"RGBW","start_address":7,"universe":2,"led_count":10,)"
         R"("pixel_offset":33,"color_order":[],"color_temperature_kelvin":4000,"matrix_breite":0,)"
         R"("matrix_serpentin":true,"matrix_vertikal":false,"matrix_start":"ObenLinks","channel_align":false,)"
         R"("reverse":false})"},
        {"add_fixture_gruppe", R"({"deviceId":")" + device_id + R"(","name":"Vorne"})",
         R"({"id":"<id>","name":"Vorne","fixture_ids":[]})"},
        {"get_canvas_config", "{}", "null"},
        {"set_canvas_config", R"({"breite":200,"hoehe":50})", "null"},
        {"get_canvas_config", "{}", R"({"breite":200,"hoehe":50,"polsterung":0,"platzierungen":{}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(without_ids(value_of(c.cmd, c.args)), c.value) << c.cmd;

    // Strip was added first and has to lead the list. The fixture and the group created above must
    // now appear inside it, in the same member order as in their own replies.
    std::string devices = without_ids(value_of("list_devices"));
    EXPECT_EQ(devices.rfind(R"([{"id":"<id>","name":"Strip","protocol":"ArtNet","connection":)", 0), 0u) << devices;
    EXPECT_NE(devices.find(R"("fixtures":[{"id":"<id>","name":"Bar","led_type":"RGBW",)"), std::string::npos) << devices;
    EXPECT_NE(devices.find(R"("fixture_gruppen":[{"id":"<id>","name":"Vorne","fixture_ids":[]}],"sacn_priority":100})"),
              std::string::npos)
        << devices;
}

TEST_F(ReplyWire, EffectListsAndParameterDefinitions) {
    std::string effects = value_of("list_effects");
    EXPECT_EQ(effects.rfind(R"([{"id":")", 0), 0u) << effects;
    // The closing brace right after the third member makes the pattern strict: an entry with its
    // members in another order, or with one more, is not counted. Registering a further built-in
    // effect changes the 22 below.
    std::regex entry(R"(\{"id":"[^"]+","name":"[^"]+","beschreibung":"[^"]*"\})");
    std::size_t count = std::distance(std::sregex_iterator(effects.begin(), effects.end(), entry), std::sregex_iterator());
    EXPECT_EQ(count, 22u) << effects;

    std::string parameters = value_of("get_effect_parameters", R"({"effectId":"volltonfarbe"})");
    EXPECT_EQ(parameters,
              R"([{"id":"farbe","name":"Color","description":"The color applied to all LEDs","group":null,)"
              R"("param_type":{"type":"Color","config":{"default":[1.0,0.0,0.0,1.0]}},"automatable":true}])");
}

// The render loop's side of get_active_effects is played by the test.
TEST_F(ReplyWire, ActiveEffectsWriteTheirColoursInTheirOwnWidth) {
    // The call blocks until its reply arrives, and the reply waits for this test to answer the
    // render command, so it needs a thread of its own. Until asked.get() returns, client_ and
    // next_id_ belong to that thread.
    auto asked = std::async(std::launch::async, [&] { return call("get_active_effects"); });
    std::optional<engine::RenderCommand> request;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (studio_.render_rx.try_receive(request) != util::ReceiveStatus::Received &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(request.has_value());
    auto* get = std::get_if<engine::cmd::GetActiveEffects>(&*request);
    ASSERT_NE(get, nullptr);
    engine::ActiveEffectInfo info{"slot-3", "volltonfarbe", std::vector<std::string>{"f1"}, {}};
    // The colour's numbers are floats. Widened to double, 0.1f would be written as
    // 0.10000000149011612; the expected 0.1 shows that they are written in float width.
    info.parameters.emplace("farbe", model::ParameterValue::color(model::LinRgba{0.1f, 0.2f, 0.3f, 1.0f, 0.0f, 0.5f}));
    // No fixture list is something other than an empty one: it has to reach the page as null, not
    // as [].
    engine::ActiveEffectInfo all{"lua-4", "lua", std::nullopt, {}};
    get->reply.send({info, all});
    EXPECT_EQ(asked.get(),
              R"({"t":"reply","id":1,"ok":true,"value":[)"
              R"({"slot_id":"slot-3","effect_id":"volltonfarbe","target_fixture_ids":["f1"],)"
              R"("parameter":{"farbe":{"Color":{"r":0.1,"g":0.2,"b":0.3,"a":1.0,"w":0.0,"ct":0.5}}}},)"
              R"({"slot_id":"lua-4","effect_id":"lua","target_fixture_ids":null,"parameter":{}}]})");
}

TEST_F(ReplyWire, ValuesBuiltInMemoryAndFailures) {
    // Successes carry "value" and failures "error", never both. The ids 1 to 3 are this test's own
    // three calls.
    EXPECT_EQ(call("greet", R"({"name":"Ada"})"),
              R"({"t":"reply","id":1,"ok":true,"value":"Hallo, Ada! Willkommen bei Lumavant Studio."})");
    EXPECT_EQ(call("remove_device", R"({"id":"x"})"),
              R"({"t":"reply","id":2,"ok":false,"error":"Device mit ID 'x' nicht gefunden"})");
    EXPECT_EQ(call("nope"), R"({"t":"reply","id":3,"ok":false,"error":"Command nope not found"})");
}

TEST(OrderedEvents, ThePayloadTextGoesOutAsWritten) {
    // Sorted members would put "message" before "slot_id"; the payload text has to go out
    // untouched.
    EXPECT_EQ(encode_event_text("script-error", R"({"slot_id":"lua-1","message":"boom"})"),
              R"({"t":"event","event":"script-error","payload":{"slot_id":"lua-1","message":"boom"}})");
    commands::Reply reply = commands::Reply::ordered(R"({"b":0.1,"a":[1,2]})");
    EXPECT_EQ(encode_reply(7, reply), R"({"t":"reply","id":7,"ok":true,"value":{"b":0.1,"a":[1,2]}})");
    // The ordered text is also readable as an ordinary value, so code that inspects reply.value
    // finds the same members.
    EXPECT_EQ(reply.value, json::Value::object({{"a", json::Value::array({1, 2})}, {"b", 0.1}}));
}

}  // namespace
}  // namespace lumavant::shell
