// The bridge on 127.0.0.1 with a fake dispatcher, driven by a real WebSocket client.
#include "shell/ipc_bridge.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "http/io_pool.h"
#include "http/slow_senders.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logging/capture.h"
#include "shell/wire.h"
#include "util/fs.h"

namespace lumavant::shell {
namespace {

using namespace std::chrono_literals;

// The bridge works on other threads, so tests poll for its state instead of sleeping a fixed time.
// The condition may run many times and must bear that. It is asked once more after the deadline,
// so a change during the last sleep still counts.
template <class F>
bool eventually(F&& condition) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// Bad JSON is recorded as a failure but does not end the test; the caller goes on with whatever
// the reader left in the value.
json::Value parse(const std::string& text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

// Answers a few commands the way the real dispatcher would, and remembers what reached it.
class FakeInvoker : public commands::Invoker {
public:
    // The command is recorded before it is answered, so a test that holds a reply can rely on
    // seen() containing its command, and one that waits on seen() knows the command has started.
    void invoke(commands::Invocation invocation, commands::Responder respond) override {
        {
            // The lock covers the list alone. Answering or sending under it could deadlock if that
            // led back into connection_closed(), which takes the same mutex.
            std::lock_guard lock(mutex_);
            seen_.push_back(invocation.command);
        }
        const std::string& cmd = invocation.command;
        if (cmd == "greet") {
            const std::string* name = invocation.args["name"].get_string();
            respond(commands::Reply::success(json::Value("Hello, " + (name ? *name : std::string("?")) + "!")));
        } else if (cmd == "whoami") {
            // Without a context or a key the reply is null, which the test tells apart from a
            // number by get_u64().
            std::optional<std::uint64_t> key = invocation.context ? invocation.context->connection_key() : std::nullopt;
            respond(commands::Reply::success(key ? json::Value(*key) : json::Value()));
        } else if (cmd == "later") {
            // Answers from another thread after invoke() has returned. The responder is captured
            // by copy because the parameter is gone by then, and the thread touches nothing of the
            // fake, which it could outlive.
            std::thread([respond] {
                std::this_thread::sleep_for(20ms);
                respond(commands::Reply::success(json::Value("late")));
            }).detach();
        } else if (cmd == "stream") {
            // 64 parts of 256 KiB on an ordered channel, far more than the sockets hold, then the reply.
            auto channel = invocation.context ? invocation.context->ordered_channel(invocation.args["channel"]) : nullptr;
            if (!channel) {
                respond(commands::Reply::failure("no channel"));
                return;
            }
            // Every byte of a message is its part number, so the reader can check the order by
            // looking at a single byte.
            for (std::uint8_t part = 0; part < 64; ++part) (void)channel->send(std::vector<std::uint8_t>(256 * 1024, part));
            respond(commands::Reply::success(json::Value("streamed")));
        } else if (cmd == "subscribe") {
            auto channel = invocation.context ? invocation.context->channel(invocation.args["channel"]) : nullptr;
            if (!channel) {
                respond(commands::Reply::failure("no channel"));
                return;
            }
            {
                std::lock_guard lock(mutex_);
                // Kept beyond the command so that a test can send on the channel later, also after
                // its connection has closed.
                channel_ = channel;
            }
            // The message goes out before the reply is given, but the test that uses this command
            // accepts the two in either order.
            util::Status sent = channel->send({1, 2, 3});
            respond(sent ? commands::Reply::success() : commands::Reply::failure(sent.error()));
        } else {
            respond(commands::Reply::failure("Command " + cmd + " not found"));
        }
    }
    // The key is the number that "whoami" reports for the same connection, which lets a test match
    // the two.
    void connection_closed(std::uint64_t key) override {
        std::lock_guard lock(mutex_);
        closed_.push_back(key);
    }
    // Returns a copy, so a test can look through it while other threads go on appending.
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::uint64_t> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::shared_ptr<commands::ByteChannel> channel() const {
        std::lock_guard lock(mutex_);
        return channel_;
    }

private:
    // Guards the three fields below; mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::vector<std::uint64_t> closed_;
    std::shared_ptr<commands::ByteChannel> channel_;
};

class IpcBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The plugin host is shared by each bridge that start() makes, so this command is still
        // there after a restart.
        plugins_->add("app", "version", [](const json::Value&, const commands::Responder& respond) {
            respond(commands::Reply::success(json::Value("1.0.13")));
        });
        BridgeOptions options;
        // Small on purpose: the oversize frame of the bad-frames test, with its 5000 filler
        // characters, has to exceed it.
        options.max_message_bytes = 4096;
        start(options);
    }

    // A new bridge on a free port in place of the running one.
    void start(BridgeOptions options) {
        // Replacing the bridge changes the token as well as the port, so clients and options()
        // taken before a restart no longer fit the new one.
        if (bridge_) bridge_->stop();
        auto bridge = IpcBridge::create(plugins_);
        ASSERT_TRUE(bridge) << bridge.error();
        bridge_ = *bridge;
        // With port 0 the system picks a free one, so test runs side by side do not collide. The
        // real number is known only after listen(), and port_ and host_ are filled from it then.
        options.port = 0;
        auto listening = bridge_->listen(pool_.context(), options, invoker_);
        ASSERT_TRUE(listening) << listening.error();
        port_ = bridge_->port();
        host_ = "127.0.0.1:" + std::to_string(port_);
    }

    void TearDown() override {
        // The bridge runs on the pool's context, so it is stopped first, while there are still
        // threads to carry out its closing.
        bridge_->stop();
        pool_.stop();
    }

    // A set of options that the bridge accepts. Tests of refusals start from it and spoil one
    // part, so that the status can have no other cause.
    http::WebSocketClient::Options options() const {
        http::WebSocketClient::Options o;
        o.target = "/ipc";
        o.host = host_;
        o.subprotocols = {"lumavant-ipc.v1", "auth." + bridge_->token()};
        return o;
    }

    // On failure this returns null and merely records the error, so callers assert the pointer
    // before they use it.
    std::unique_ptr<http::WebSocketClient> connect() {
        auto outcome = http::WebSocketClient::connect("127.0.0.1", port_, options());
        EXPECT_TRUE(outcome.client) << outcome.error;
        return std::move(outcome.client);
    }

    // Takes the next text frame for the reply without comparing the id, so it may be used only
    // when no event or other reply is still on its way. Command and arguments are pasted in
    // unescaped, and args must already be JSON. After a failed read the result is a JSON null.
    json::Value call(http::WebSocketClient& client, std::uint64_t id, const std::string& cmd, const std::string& args) {
        std::string frame = R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
        EXPECT_TRUE(client.send_text(frame));
        auto reply = client.read_text();
        EXPECT_TRUE(reply) << reply.error();
        return parse(reply.value_or("null"));
    }

    http::Request get(std::string target, std::string host) const {
        http::Request request;
        request.method = "GET";
        request.target = std::move(target);
        request.headers.set("Host", std::move(host));
        return request;
    }

    // Declared first and therefore destroyed last: the bridge below still refers to the pool's
    // context.
    http::IoPool pool_{2, "bridge-test"};
    std::shared_ptr<PluginHost> plugins_ = std::make_shared<PluginHost>();
    std::shared_ptr<FakeInvoker> invoker_ = std::make_shared<FakeInvoker>();
    std::shared_ptr<IpcBridge> bridge_;
    std::uint16_t port_ = 0;
    std::string host_;
};

TEST_F(IpcBridgeTest, TheTokenIs32RandomBytesInHex) {
    // Two hex digits for each of the 32 bytes make 64 characters.
    EXPECT_EQ(bridge_->token().size(), 64u);
    EXPECT_EQ(bridge_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    // The token is made in create(), so a bridge that never listens has one too, and it needs no
    // plugin host for that.
    auto other = IpcBridge::create(nullptr);
    ASSERT_TRUE(other);
    EXPECT_NE((*other)->token(), bridge_->token());
    EXPECT_EQ(bridge_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/");
}

TEST_F(IpcBridgeTest, InvokeAndReplyWithTheChosenSubprotocol) {
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->subprotocol(), "lumavant-ipc.v1");
    json::Value reply = call(*client, 1, "greet", R"({"name":"Ada"})");
    // The reply was parsed and is written again here, so the keys come in the writer's sorted
    // order. On the wire the frame starts with "t", as the tests that compare the raw text show.
    EXPECT_EQ(json::to_compact(reply), R"({"id":1,"ok":true,"t":"reply","value":"Hello, Ada!"})");
    json::Value missing = call(*client, 2, "nope", "{}");
    EXPECT_EQ(json::to_compact(missing), R"({"error":"Command nope not found","id":2,"ok":false,"t":"reply"})");
}

TEST_F(IpcBridgeTest, RepliesMayComeLaterAndOutOfOrder) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(R"({"t":"invoke","id":10,"cmd":"later","args":{}})"));
    // Sent while the first command is still in its 20 ms sleep, so two requests are open on one
    // connection at once.
    ASSERT_TRUE(client->send_text(R"({"t":"invoke","id":11,"cmd":"greet","args":{"name":"B"}})"));
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 2; ++i) {
        auto text = client->read_text();
        ASSERT_TRUE(text) << text.error();
        ids.push_back(parse(*text)["id"].get_u64().value_or(0));
    }
    // Either reply may come first, so the ids are sorted before comparing. A reply without a
    // usable id counts as 0 and fails the comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 11}));
}

// Each connection gives its requests a number of its own, the same for all of them, and the
// dispatcher hears that number once the connection has closed.
TEST_F(IpcBridgeTest, EachConnectionNamesItsRequestsByANumberOfItsOwn) {
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    json::Value a1 = call(*first, 1, "whoami", "{}")["value"];
    json::Value a2 = call(*first, 2, "whoami", "{}")["value"];
    // This reuses request id 1 of the first connection, so a difference in the answers can come
    // only from the connection.
    json::Value b = call(*second, 1, "whoami", "{}")["value"];
    ASSERT_TRUE(a1.get_u64() && b.get_u64()) << json::to_compact(a1) << " " << json::to_compact(b);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b);
    first->close();
    // Waits up to 500 times 10 ms, five seconds, for the bridge to notice the close. The list must
    // then hold exactly one key, since the second connection is still open.
    for (int i = 0; i < 500 && invoker_->closed().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(invoker_->closed(), (std::vector<std::uint64_t>{*a1.get_u64()}));
    EXPECT_EQ(call(*second, 2, "whoami", "{}")["value"], b);
}

TEST_F(IpcBridgeTest, EventsReachEveryConnection) {
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    // The client may finish its handshake before the bridge counts the session, and an event
    // emitted in that gap would miss it. Hence the wait before the first emit.
    ASSERT_TRUE(eventually([&] { return bridge_->session_count() == 2; }));
    bridge_->emit("geraete-aktualisiert", json::Value());
    bridge_->emit("parameter-geaendert", json::Value::object({{"slot_id", "slot-1"}}));
    for (auto* client : {first.get(), second.get()}) {
        // Both connections get the two events in the order of the emit calls, and the raw text is
        // compared, so the order of the keys is part of the check.
        EXPECT_EQ(client->read_text().value_or("?"), R"({"t":"event","event":"geraete-aktualisiert","payload":null})");
        EXPECT_EQ(client->read_text().value_or("?"),
                  R"({"t":"event","event":"parameter-geaendert","payload":{"slot_id":"slot-1"}})");
    }
    first->close();
    // Until the bridge has dropped the first session the count is still 2; waiting makes sure the
    // last event goes out with one connection gone.
    ASSERT_TRUE(eventually([&] { return bridge_->session_count() == 1; }));
    bridge_->emit("menu-action", json::Value("log_anzeigen"));
    EXPECT_EQ(second->read_text().value_or("?"), R"({"t":"event","event":"menu-action","payload":"log_anzeigen"})");
}

TEST_F(IpcBridgeTest, APageThatFallsBehindGetsTheNewestValuesAndItsRepliesWithoutTheBacklog) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(eventually([&] { return bridge_->session_count() == 1; }));
    // The page reads nothing while the flood comes: far more than the sockets between hold.
    constexpr int kRounds = 300'000;
    constexpr int kOrdinaryEvery = 1000;
    for (int i = 1; i <= kRounds; ++i) {
        bridge_->emit("master-brightness", json::Value(i));
        // emit_ordered() is given its payload as finished JSON text, where emit() takes a value.
        bridge_->emit_ordered("render-stats", R"({"fps":)" + std::to_string(i) + "}");
        bridge_->emit_ordered("dmx-monitor", R"({"index":)" + std::to_string(i) + "}");
        // Ordinary events must not replace each other. There are 300,000 / 1000 = 300 of them,
        // numbered 1000, 2000 and so on up to 300,000.
        if (i % kOrdinaryEvery == 0) bridge_->emit("parameter-geaendert", json::Value::object({{"n", i}}));
    }
    ASSERT_TRUE(client->send_text(R"({"t":"invoke","id":7,"cmd":"greet","args":{"name":"x"}})"));

    std::map<std::string, int> received;
    std::map<std::string, std::string> newest;
    std::vector<int> ordinary;
    bool replied = false;
    // The reply and the three last values may arrive in any order among themselves, so the loop
    // runs until all four are in. A name not seen yet yields an empty string here, which matches
    // none of them. If a last value were lost, the read below would time out and fail.
    while (!replied || newest["master-brightness"] != std::to_string(kRounds) ||
           newest["render-stats"] != R"({"fps":)" + std::to_string(kRounds) + "}" ||
           newest["dmx-monitor"] != R"({"index":)" + std::to_string(kRounds) + "}") {
        auto text = client->read_text(10s);
        ASSERT_TRUE(text) << text.error();
        json::Value frame = parse(*text);
        if (frame["t"] == json::Value("reply")) {
            EXPECT_EQ(*text, R"({"t":"reply","id":7,"ok":true,"value":"Hello, x!"})");
            // Events queued before the command are not overtaken, except the newest values.
            EXPECT_EQ(ordinary.size(), static_cast<std::size_t>(kRounds / kOrdinaryEvery));
            replied = true;
            continue;
        }
        std::string name = frame["event"].as_string();
        ++received[name];
        newest[name] = json::to_compact(frame["payload"]);
        if (name == "parameter-geaendert") ordinary.push_back(static_cast<int>(frame["payload"]["n"].as_u64()));
    }
    // Element 0 must be 1000 and element 299 must be 300,000: none lost, doubled or out of order.
    for (std::size_t i = 0; i < ordinary.size(); ++i) EXPECT_EQ(ordinary[i], static_cast<int>(i + 1) * kOrdinaryEvery);
    // What the sockets held, and then one copy of each newest value.
    for (const char* name : {"master-brightness", "render-stats", "dmx-monitor"})
        EXPECT_LT(received[name], kRounds / 2) << name;
}

// A script that replaces a long sequence again and again while the page reads nothing: the page
// gets what the sockets held, then one copy, the newest; the copies in between never queue up.
TEST_F(IpcBridgeTest, AReplacedSequenceIsHeldOncePerConnectionTheNewestWinning) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(eventually([&] { return bridge_->session_count() == 1; }));
    constexpr int kRounds = 1000;
    const std::string filler(64 * 1024, 'x');  // 64 MiB in all: less than the queue holds
    for (int i = 1; i <= kRounds; ++i)
        bridge_->emit("sequence-replaced", json::Value::object({{"sequence", json::Value::object({{"n", i}, {"name", filler}})}}));

    int received = 0;
    int last = 0;
    // Reading starts after the last emit, so the loop ends only if the newest copy survived;
    // otherwise the read runs into its ten seconds.
    while (last != kRounds) {
        auto text = client->read_text(10s);
        ASSERT_TRUE(text) << text.error();
        json::Value frame = parse(*text);
        ASSERT_EQ(frame["event"], json::Value("sequence-replaced"));
        const int n = static_cast<int>(frame["payload"]["sequence"]["n"].as_u64());
        // Gaps are expected, as copies are replaced while waiting, but a number must not repeat or
        // go back.
        EXPECT_GT(n, last);
        last = n;
        ++received;
    }
    // Plain queueing would deliver all 1000 copies. The exact count depends on the socket buffers,
    // so the test only demands that fewer than half came through.
    EXPECT_LT(received, kRounds / 2);
    // Nothing older follows the newest.
    EXPECT_EQ(call(*client, 1, "greet", R"({"name":"x"})")["value"], json::Value("Hello, x!"));
}

// An event larger than a connection's whole send queue is left out for it, with a log line at a
// bounded rate, and the connection goes on.
TEST_F(IpcBridgeTest, AnEventLargerThanTheSendQueueIsLeftOutAndTheConnectionStays) {
    BridgeOptions options;
    options.max_message_bytes = 4096;
    // The event below carries 100 KiB, so it does not fit even into an empty queue of 64 KiB.
    options.max_queue_bytes = 64 * 1024;
    start(options);
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(eventually([&] { return bridge_->session_count() == 1; }));
    logging::ScopedCapture capture;
    const std::string huge(100 * 1024, 'x');
    for (int i = 0; i < 5; ++i) bridge_->emit("sequence-replaced", json::Value::object({{"sequence", huge}}));
    bridge_->emit("menu-action", json::Value("log_anzeigen"));
    // The small event is the very first frame to arrive, which shows that the five large ones were
    // left out and not merely delayed.
    EXPECT_EQ(client->read_text(10s).value_or("?"), R"({"t":"event","event":"menu-action","payload":"log_anzeigen"})");
    EXPECT_EQ(call(*client, 1, "greet", R"({"name":"x"})")["value"], json::Value("Hello, x!"));
    EXPECT_EQ(bridge_->session_count(), 1u);
    // Five events were dropped within a moment, yet only one line was written.
    EXPECT_EQ(capture.find(logging::Level::Warn, "IPC event \"sequence-replaced\" of").size(), 1u);
}

TEST_F(IpcBridgeTest, UpgradesAreRefusedBeforeTheHandshake) {
    struct Case {
        std::string name;
        std::string host;  // "" : the right one
        std::optional<std::string> origin;
        std::vector<std::string> protocols;  // {"*"}: the right ones
        std::string target = "/ipc";
        int status;
    };
    const std::string token = bridge_->token();
    const std::string port = std::to_string(port_);
    // Each row breaks one thing and leaves the rest valid. Wrong credentials, Host and Origin all
    // give 403, while an unknown path gives 404 although its token is right.
    const std::vector<Case> cases = {
        {"no token", "", std::nullopt, {"lumavant-ipc.v1"}, "/ipc", 403},
        {"no subprotocol at all", "", std::nullopt, {}, "/ipc", 403},
        {"wrong token", "", std::nullopt, {"lumavant-ipc.v1", "auth." + std::string(64, '0')}, "/ipc", 403},
        {"token without protocol", "", std::nullopt, {"auth." + token}, "/ipc", 403},
        {"foreign host", "evil.example:" + port, std::nullopt, {"*"}, "/ipc", 403},
        {"host without port", "127.0.0.1", std::nullopt, {"*"}, "/ipc", 403},
        {"foreign origin", "", "http://evil.example", {"*"}, "/ipc", 403},
        {"origin on another port", "", "http://127.0.0.1:1", {"*"}, "/ipc", 403},
        {"other path", "", std::nullopt, {"*"}, "/other", 404},
    };
    for (const Case& c : cases) {
        auto o = options();
        if (!c.host.empty()) o.host = c.host;
        o.origin = c.origin;
        // An empty list is a case of its own, offering no subprotocol at all, so "*" is what
        // stands for the valid ones.
        if (c.protocols != std::vector<std::string>{"*"}) o.subprotocols = c.protocols;
        o.target = c.target;
        auto outcome = http::WebSocketClient::connect("127.0.0.1", port_, o);
        EXPECT_FALSE(outcome.client) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.error;
        // Without this header a browser keeps the answer from a script of another origin, and a
        // refusal must not be the exception.
        EXPECT_FALSE(outcome.refusal.headers.has("Access-Control-Allow-Origin")) << c.name;
    }
    // The served origins and "localhost" are welcome.
    for (std::string origin : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
        // Host and Origin are checked separately: a Host of "localhost" goes together with an
        // Origin of 127.0.0.1.
        auto o = options();
        o.origin = origin;
        o.host = "localhost:" + port;
        auto outcome = http::WebSocketClient::connect("127.0.0.1", port_, o);
        EXPECT_TRUE(outcome.client) << origin << ": " << outcome.error;
    }
    // Even the accepted upgrades leave the dispatcher untouched, as a command needs an invoke
    // frame.
    EXPECT_TRUE(invoker_->seen().empty());
}

// Refused upgrades come as fast as a local page can knock: they are logged at a bounded rate.
TEST_F(IpcBridgeTest, RefusalsAreLoggedAtABoundedRate) {
    logging::ScopedCapture capture;
    for (int i = 0; i < 30; ++i) {
        auto o = options();
        o.origin = "http://evil.example";
        auto outcome = http::WebSocketClient::connect("127.0.0.1", port_, o);
        EXPECT_EQ(outcome.status, 403);
    }
    const auto logged = capture.find(logging::Level::Warn, "IPC connection from 127.0.0.1 refused: foreign Origin");
    // At least one line must appear, so refusals do not go unnoticed. The upper limit is above one
    // because a slow run may reach into the next interval, and far below the 30 attempts.
    EXPECT_GE(logged.size(), 1u);
    EXPECT_LE(logged.size(), 3u);  // one per five seconds
}

// A second Host or Origin field could hide a foreign one behind the first.
TEST_F(IpcBridgeTest, RequestsWithTwoHostOrOriginFieldsAreRefused) {
    const std::string served = "http://" + host_;
    // The last row repeats the valid origin: the number of fields decides, not whether their
    // values differ.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Host", "evil.example"}, {"Origin", "http://evil.example"}, {"Origin", served}}) {
        http::Request request = get("/", host_);
        // The request starts with one valid Origin, so add() below makes a second. For the Host
        // row it is taken out again, leaving the doubled Host as the only reason for a refusal.
        request.headers.add("Origin", served);
        if (name == "Host") request.headers.remove("Origin");
        request.headers.add(name, value);
        auto response = http::fetch("127.0.0.1", port_, request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 400) << name << " " << value;
    }
    // The same request with single fields passes. For HEAD the status is that of the page, but the
    // body stays empty.
    http::Request head = get("/", host_);
    head.method = "HEAD";
    auto response = http::fetch("127.0.0.1", port_, head);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
}

TEST_F(IpcBridgeTest, BadFramesCloseOnlyTheirConnection) {
    struct Case {
        std::string name;
        std::string frame;
        bool binary = false;
        std::uint16_t code;
    };
    // By the WebSocket standard 1007 means data that does not fit its type, 1003 a kind of data
    // that is not accepted, and 1009 a message that is too big. An invoke without id counts as
    // malformed, an unknown "t" as not accepted.
    const std::vector<Case> cases = {
        {"not JSON", "hello", false, 1007},
        {"not an object", "[1]", false, 1007},
        {"unknown type", R"({"t":"subscribe","id":1})", false, 1003},
        {"invoke without id", R"({"t":"invoke","cmd":"greet"})", false, 1007},
        {"binary frame", std::string("\x01\x02", 2), true, 1003},
        {"oversize", R"({"t":"invoke","id":1,"cmd":"greet","args":{"name":")" + std::string(5000, 'x') + R"("}})", false,
         1009},
    };
    // Stays open through all rows and is asked after each close, which shows that one bad client
    // does not disturb another.
    auto bystander = connect();
    ASSERT_TRUE(bystander);
    for (const Case& c : cases) {
        // A new client for each row, since the frame ends the connection it was sent on.
        auto client = connect();
        ASSERT_TRUE(client) << c.name;
        ASSERT_TRUE(c.binary ? client->send_binary(c.frame) : client->send_text(c.frame)) << c.name;
        // The close must be the first thing to come back; an error reply ahead of it would fail
        // the test.
        auto message = client->read();
        ASSERT_TRUE(message) << c.name << ": " << message.error();
        EXPECT_EQ(message->kind, http::WebSocketMessage::Closed) << c.name;
        EXPECT_EQ(message->close_code, c.code) << c.name;
        json::Value reply = call(*bystander, 99, "greet", R"({"name":"still here"})");
        EXPECT_EQ(reply["value"], json::Value("Hello, still here!")) << c.name;
    }
}

TEST_F(IpcBridgeTest, PluginCommandsNeverReachTheDispatcher) {
    auto client = connect();
    ASSERT_TRUE(client);
    // Answered by the plugin host, where SetUp() registered the pair "app" and "version".
    json::Value version = call(*client, 1, "plugin:app|version", "{}");
    EXPECT_EQ(version["value"], json::Value("1.0.13"));
    // The last name has no "|" and so names no command; it gets the same refusal as the
    // well-formed ones.
    for (std::string cmd : {"plugin:dialog|message", "plugin:process|exit", "plugin:deep-link|register", "plugin:oops"}) {
        json::Value refused = call(*client, 2, cmd, "{}");
        EXPECT_EQ(refused["ok"], json::Value(false)) << cmd;
        EXPECT_EQ(refused["error"], json::Value(cmd + " not allowed"));
    }
    // Neither the answered nor the refused names were passed on: the "plugin:" prefix alone keeps
    // a command from the dispatcher.
    EXPECT_TRUE(invoker_->seen().empty());
}

TEST_F(IpcBridgeTest, ByteChannelsCarryTheChannelIdAndEndWithTheConnection) {
    auto client = connect();
    ASSERT_TRUE(client);
    // 258 is 0x0102, so its two low bytes differ and a prefix in the wrong byte order would show.
    ASSERT_TRUE(client->send_text(R"({"t":"invoke","id":5,"cmd":"subscribe","args":{"channel":"__CHANNEL__:258"}})"));
    bool got_frame = false;
    bool got_reply = false;
    for (int i = 0; i < 2; ++i) {
        auto message = client->read();
        ASSERT_TRUE(message) << message.error();
        if (message->kind == http::WebSocketMessage::Binary) {
            // The id comes first as four bytes, lowest first: 02 01 00 00, then the message 1, 2,
            // 3. The length is given because the literal contains zero bytes.
            EXPECT_EQ(message->data, std::string("\x02\x01\x00\x00\x01\x02\x03", 7));
            got_frame = true;
        } else {
            EXPECT_EQ(parse(message->data)["ok"], json::Value(true));
            got_reply = true;
        }
    }
    EXPECT_TRUE(got_frame && got_reply);

    // An argument that names no channel yields an error reply and no binary frame, so call() can
    // read the reply directly.
    json::Value not_a_channel = call(*client, 6, "subscribe", R"({"channel":"nope"})");
    EXPECT_EQ(not_a_channel["error"], json::Value("no channel"));

    // A message with room for the prefix gets it written in place, the same bytes on the wire.
    auto channel = invoker_->channel();
    ASSERT_TRUE(channel);
    ASSERT_EQ(channel->room_before(), 4u);
    // The four 0xEE bytes are the room and get overwritten by the prefix. Six bytes go in and six
    // come out, with 7 and 8 following the id.
    ASSERT_TRUE(channel->send_with_room(util::PooledBuffer({0xEE, 0xEE, 0xEE, 0xEE, 7, 8})));
    auto roomy = client->read();
    ASSERT_TRUE(roomy) << roomy.error();
    EXPECT_EQ(roomy->data, std::string("\x02\x01\x00\x00\x07\x08", 6));

    client->close();
    // The bridge learns of the close some time later, and sends may still succeed until then, so
    // the test repeats them until one fails. The shared pointer keeps the channel usable for this
    // after its connection is gone.
    ASSERT_TRUE(eventually([&] { return !channel->send({9}); }));
    EXPECT_EQ(channel->send({9}).error(), "channel closed");
}

// Answers go before channel messages, but the reply of a command that streamed on an ordered
// channel follows the last of its messages, and events still go before them.
TEST_F(IpcBridgeTest, TheReplyOfAStreamFollowsItsLastMessage) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(eventually([&] { return bridge_->session_count() == 1; }));
    ASSERT_TRUE(client->send_text(R"({"t":"invoke","id":3,"cmd":"stream","args":{"channel":"__CHANNEL__:5"}})"));
    // The event has to be emitted after the stream command has reached the dispatcher; sent
    // earlier, it would come first anyway and show nothing about priority.
    ASSERT_TRUE(eventually([&] { return !invoker_->seen().empty(); }));
    bridge_->emit("menu-action", json::Value("log_anzeigen"));
    std::size_t parts = 0;
    bool event = false;
    for (;;) {
        auto message = client->read(10s);
        ASSERT_TRUE(message) << message.error();
        if (message->kind == http::WebSocketMessage::Binary) {
            // Four bytes of channel id and 262,144 of content, so the first content byte is at
            // index 4.
            ASSERT_EQ(message->data.size(), 4u + 256 * 1024);
            // The count of parts so far is also the number the next one must carry, so a lost or
            // swapped part fails here.
            EXPECT_EQ(static_cast<std::uint8_t>(message->data[4]), parts);
            ++parts;
            continue;
        }
        ASSERT_EQ(message->kind, http::WebSocketMessage::Text);
        if (message->data.find(R"("t":"event")") != std::string::npos) {
            EXPECT_LT(parts, 64u) << "the event waited behind the stream";
            event = true;
            continue;
        }
        EXPECT_EQ(message->data, R"({"t":"reply","id":3,"ok":true,"value":"streamed"})");
        // The reply ends the loop, so the count of 64 checked below means that no part was left to
        // come after it.
        break;
    }
    EXPECT_EQ(parts, 64u);
    EXPECT_TRUE(event);
}

TEST_F(IpcBridgeTest, PagesAreServedWithThePolicyAndNoCors) {
    auto page = http::fetch("127.0.0.1", port_, get("/", host_));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->headers.get("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<title>Lumavant Studio</title>"), std::string::npos);
    std::string policy(page->headers.get("Content-Security-Policy").value_or(""));
    EXPECT_NE(policy.find("ws://127.0.0.1:" + std::to_string(port_)), std::string::npos) << policy;
    // rfind with position 0 can match only at the start of the name, so this asks whether a header
    // begins with the prefix.
    for (const auto& [name, value] : page->headers.fields()) EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;

    // The path names no file, so the start page comes with status 200, here with a query attached
    // and under the name "localhost".
    auto unknown = http::fetch("127.0.0.1", port_, get("/_app/missing.js?x=1", "localhost:" + std::to_string(port_)));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 200);
    EXPECT_EQ(unknown->body, page->body);

    auto same_origin = get("/index.html", host_);
    same_origin.headers.set("Origin", "http://127.0.0.1:" + std::to_string(port_));
    auto fetched = http::fetch("127.0.0.1", port_, same_origin);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);

    struct Case {
        std::string name;
        http::Request request;
        int status;
    };
    auto foreign_origin = get("/", host_);
    foreign_origin.headers.set("Origin", "http://evil.example");
    auto post = get("/", host_);
    post.method = "POST";
    // A foreign Host or Origin is refused on plain pages just as on upgrades, while a wrong method
    // gets 405.
    const std::vector<Case> cases = {
        {"foreign host", get("/", "evil.example:" + std::to_string(port_)), 403},
        {"host on another port", get("/", "127.0.0.1:1"), 403},
        {"foreign origin", foreign_origin, 403},
        {"post", post, 405},
    };
    for (const Case& c : cases) {
        auto response = http::fetch("127.0.0.1", port_, c.request);
        ASSERT_TRUE(response) << c.name << ": " << response.error();
        EXPECT_EQ(response->status, c.status) << c.name;
    }
}

TEST_F(IpcBridgeTest, SlowBodiesDoNotLockOutTheUi) {
    http::testing::SlowSenders senders(port_, 300, "POST /");
    // The senders live until the end of the test, so page and bridge must answer beside them. The
    // limit of three seconds turns a lock-out into a failure instead of a long wait.
    auto page = http::fetch("127.0.0.1", port_, get("/", host_), std::chrono::seconds(3));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(call(*client, 1, "plugin:app|version", "{}")["value"], json::Value("1.0.13"));
}

TEST(IpcAnnouncement, LineAndFile) {
    EXPECT_EQ(ipc_announcement("http://127.0.0.1:9846/", "abcd"), "LUMAVANT_IPC http://127.0.0.1:9846/ abcd\n");
    // The process id in the name keeps test runs at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("lumavant-ipc-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_ipc_file(dir, "http://127.0.0.1:9846/", 9846, "abcd"));
    auto text = util::read_text_file(dir / "ipc.json");
    ASSERT_TRUE(text);
    json::Value record = parse(*text);
    EXPECT_EQ(record["url"], json::Value("http://127.0.0.1:9846/"));
    EXPECT_EQ(record["port"], json::Value(9846));
    EXPECT_EQ(record["token"], json::Value("abcd"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "ipc.json").c_str(), &info), 0);
    // The mask strips the file type bits. The file holds the token, so its owner alone may read
    // and write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumavant::shell
