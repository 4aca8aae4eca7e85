// OSC dispatch over recording actions, the argument conversions, and the socket loop on loopback.
#include "control/osc_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/capture.h"
#include "osc_test_support.h"

namespace lumavant::control {
namespace {

using logging::Level;
using testing::Bytes;
using testing::serialise;

// Every call as text: "play", "seek 1234", "brightness 0.25", "cue 5".
class RecordingActions : public OscActions {
public:
    // One entry per call, in call order, so comparing it with an expected list checks the order,
    // the count and the converted values together.
    std::vector<std::string> calls;
    // The cue id that go_cue refuses. It is public and writable because the flood test moves it on
    // before each dispatch; with the default, cue 5 succeeds and cue 9 fails.
    std::string failing_cue = "9";

    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    void stop() override { calls.push_back("stop"); }
    void seek(std::uint64_t ms) override { calls.push_back("seek " + std::to_string(ms)); }
    // fmt prints the shortest text that reads back as the same float, so 0.25f becomes "0.25" and
    // 1.0f becomes "1" without a decimal point. The expected strings in the tables depend on this.
    void set_brightness(float value) override { calls.push_back(fmt::format("brightness {}", value)); }
    // The call is recorded before the id is compared, so a refused cue still shows up in `calls`.
    // The error text ends up inside the dispatcher's own log line.
    util::Status go_cue(std::string_view id) override {
        calls.push_back("cue " + std::string(id));
        if (id == failing_cue) return util::err(fmt::format("Cue '{}' not found", id));
        return {};
    }
};

// Wraps one message as a packet, the form that both dispatch and the elements of a bundle take.
OscPacket message(std::string address, std::vector<OscArgument> arguments = {}) {
    return OscPacket{OscMessage{std::move(address), std::move(arguments)}};
}

// Starts with a fresh recorder for each packet, so no case sees the calls of another. Use a
// RecordingActions of your own where something has to last over several packets, as the flood test
// does.
std::vector<std::string> dispatched(const OscPacket& packet) {
    RecordingActions actions;
    dispatch_osc_packet(actions, packet);
    return actions.calls;
}

using Calls = std::vector<std::string>;

// Three outcomes are told apart: an address that leads to a call, a known address whose argument
// is missing or unusable (no call and no log), and an unknown address (no call and one Debug
// record).
TEST(OscDispatch, AddressesAndArguments) {
    const double nan = std::nan("");
    struct Case {
        OscPacket packet;
        Calls calls;
        // True where the address matches no action. False together with empty `calls` means that
        // the address was known but its argument could not be used.
        bool unhandled;
    };
    // Missing or doubled slashes in front are accepted, while a trailing slash, a doubled inner
    // slash or other letter case makes the address unknown. A position is cut to whole
    // milliseconds (1234.9 gives 1234) and held within the range of uint64, with -500 and NaN
    // giving 0; a second argument is ignored. Brightness is passed on unclamped, so 1.5 and -2
    // reach the action as they are. An empty cue id is passed on too and is left to the action to
    // judge.
    const std::vector<Case> cases = {
        {message("/lumavant/playback/play"), {"play"}, false},
        {message("lumavant/playback/play"), {"play"}, false},
        {message("//lumavant/playback/play"), {"play"}, false},
        {message("/lumavant/playback/play/"), {}, true},
        {message("/Lumavant/playback/play"), {}, true},
        {message("/lumavant//playback/play"), {}, true},
        {message("/lumavant/playback/rewind"), {}, true},
        {message("/lumavant/playback/pause", {OscOther{'s'}}), {"pause"}, false},
        {message("/lumavant/playback/stop"), {"stop"}, false},
        {message("/lumavant/playback/position", {std::int32_t{-500}}), {"seek 0"}, false},
        {message("/lumavant/playback/position", {1234.9f}), {"seek 1234"}, false},
        {message("/lumavant/playback/position", {nan}), {"seek 0"}, false},
        {message("/lumavant/playback/position", {1e30}), {"seek 18446744073709551615"}, false},
        {message("/lumavant/playback/position", {std::int64_t{90000}, std::int32_t{1}}), {"seek 90000"}, false},
        {message("/lumavant/playback/position", {OscOther{'s'}}), {}, false},
        {message("/lumavant/playback/position"), {}, false},
        {message("/lumavant/brightness", {std::int32_t{1}}), {"brightness 1"}, false},
        {message("/lumavant/brightness", {0.25}), {"brightness 0.25"}, false},
        {message("/lumavant/brightness", {1.5f}), {"brightness 1.5"}, false},
        {message("/lumavant/brightness", {std::int64_t{-2}}), {"brightness -2"}, false},
        {message("/lumavant/brightness"), {}, false},
        {message("/lumavant/brightness", {OscOther{'T'}}), {}, false},
        {message("/lumavant/cue/5/go"), {"cue 5"}, false},
        {message("/lumavant/cue//go"), {"cue "}, false},
        {message("/lumavant/cue/5/Go"), {}, true},
        {message("/other"), {}, true},
        {message(""), {}, true},
    };
    for (const Case& c : cases) {
        // std::get throws if the packet holds a bundle, so a case in this table has to be a single
        // message.
        const auto& address = std::get<OscMessage>(c.packet.content).address;
        SCOPED_TRACE(address);
        // A new capture for each case, so that the record counts below cover this one dispatch.
        logging::ScopedCapture capture;
        EXPECT_EQ(dispatched(c.packet), c.calls);
        if (c.unhandled) {
            EXPECT_TRUE(capture.contains(Level::Debug, "OSC unhandled address: " + address));
            EXPECT_EQ(capture.records().size(), 1u);
        } else {
            // Holds for the known addresses with an unusable argument as well: they are dropped
            // without a log line.
            EXPECT_TRUE(capture.records().empty());
        }
    }
}

// The id appears twice in the line: the dispatcher names the cue, then appends the error that
// RecordingActions returned.
TEST(OscDispatch, AFailedCueIsLogged) {
    logging::ScopedCapture capture;
    EXPECT_EQ(dispatched(message("/lumavant/cue/9/go")), Calls{"cue 9"});
    auto found = capture.find(Level::Warn, "OSC cue '9' failed: Cue '9' not found");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].target, "lumavant_studio_lib::control::osc");
}

// 20,000 unknown cues, each with its own id, through one OscActions (one server): one line, then
// one with a count per 5 s.
TEST(OscDispatch, AFloodOfFailedCuesIsLoggedOncePerInterval) {
    logging::ScopedCapture capture;
    RecordingActions actions;
    // Taken before the first dispatch, so the measured time covers the whole flood and the
    // allowance below cannot come out too small.
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        // The refused id moves along with the loop, so each dispatch fails and with a text not
        // seen before. Holding back only repeated identical messages would let all 20,000 lines
        // through.
        actions.failing_cue = std::to_string(i);
        dispatch_osc_packet(actions, message("/lumavant/cue/" + actions.failing_cue + "/go"));
    }
    // Dividing two durations gives a whole number: a run of 12 s gives 12 / 5 = 2, plus 1 for the
    // line written at the start, so 3 lines. A run under 5 s allows one.
    const auto intervals = 1 + (std::chrono::steady_clock::now() - began) / std::chrono::seconds(5);
    EXPECT_EQ(actions.calls.size(), 20000u);  // every cue is still tried
    const auto lines = capture.find(Level::Warn, "OSC cue '");
    ASSERT_GE(lines.size(), 1u);
    // An upper bound and not an exact count, because a slow machine may spend several intervals in
    // the loop.
    EXPECT_LE(static_cast<long>(lines.size()), intervals);
    // The first failure is logged at once and without a count; what is held back shows up in later
    // lines.
    EXPECT_EQ(lines[0].message, "OSC cue '0' failed: Cue '0' not found");
}

// The inner bundle's two messages have to act between play and stop, at the place where the bundle
// stands. The outer time tag delays nothing: the calls have been made by the time dispatched()
// returns.
TEST(OscDispatch, BundlesActInOrderDepthFirst) {
    OscBundle inner;
    inner.elements.push_back(message("/lumavant/playback/position", {std::int32_t{1500}}));
    inner.elements.push_back(message("/lumavant/brightness", {0.5f}));
    OscBundle outer;
    outer.time_tag = 12345;
    outer.elements.push_back(message("/lumavant/playback/play"));
    outer.elements.push_back(OscPacket{std::move(inner)});
    outer.elements.push_back(message("/lumavant/playback/stop"));
    EXPECT_EQ(dispatched(OscPacket{std::move(outer)}),
              (Calls{"play", "seek 1500", "brightness 0.5", "stop"}));
}

// Calls the two conversion functions directly, at the edges of the integer and floating-point
// ranges that the dispatch table does not reach.
TEST(OscDispatch, ConversionsSaturateByHand) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    OscArgument other = OscOther{'s'};
    struct Case {
        OscArgument argument;
        // std::nullopt where the argument has no numeric reading, which is different from a number
        // that is clamped to 0.
        std::optional<std::uint64_t> ms;
    };
    // The two large doubles sit on either side of the limit. 18446744073709551616.0 is 2^64, one
    // more than uint64 can hold, so it becomes the maximum; 18446744073709549568.0 is 2^64 - 2048,
    // the next double below, and converts exactly. Fractions are cut and not rounded, so 0.999
    // gives 0.
    const std::vector<Case> cases = {
        {std::int32_t{0}, 0},
        {std::int32_t{std::numeric_limits<std::int32_t>::max()}, 2147483647u},
        {std::int64_t{std::numeric_limits<std::int64_t>::min()}, 0},
        {std::int64_t{std::numeric_limits<std::int64_t>::max()}, 9223372036854775807u},
        {-0.5f, 0},
        {0.999f, 0},
        {inf, max},
        {-inf, 0},
        {18446744073709551616.0, max},
        {18446744073709549568.0, 18446744073709549568u},
        {other, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(osc_arg_to_ms(&c.argument), c.ms);
    // A null pointer stands for a message without arguments and gives no value, the same result as
    // an argument of an unusable type.
    EXPECT_EQ(osc_arg_to_ms(nullptr), std::nullopt);

    // 1e300 is far beyond the largest float, so the narrowed value is infinity. Nothing is clamped
    // to the 0 to 1 range at this stage.
    OscArgument huge = 1e300;
    EXPECT_EQ(osc_arg_to_brightness(&huge), inf);
    OscArgument tiny = -1e300;
    EXPECT_EQ(osc_arg_to_brightness(&tiny), -inf);
    OscArgument nan = std::nan("");
    // NaN stays NaN for brightness, whereas the conversion to milliseconds turns it into 0.
    EXPECT_TRUE(std::isnan(*osc_arg_to_brightness(&nan)));
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold. It lies halfway between
    // 16777216 and 16777218 and rounds to the one with the even significand, 16777216.
    OscArgument big = std::int32_t{16777217};
    EXPECT_EQ(osc_arg_to_brightness(&big), 16777216.0f);
}

// Sends `bytes` to 127.0.0.1:`port`.
void send_to(std::uint16_t port, const Bytes& bytes) {
    // The ASSERT macros need a function returning void, and a failure leaves send_to alone: the
    // calling test runs on.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A UDP datagram is sent whole, so one call here is one packet for the receiver.
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Three datagrams are queued first and then taken one by one: too large, undecodable, good. The
// good one has to come through, which shows that the loop can go on after either kind of failure.
TEST(OscSocketLoop, ReceivesDecodesAndDropsWhatIsBroken) {
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // port() then has to report the chosen one.
    auto socket = bind_osc_socket("127.0.0.1", 0);
    ASSERT_TRUE(socket.has_value()) << socket.error();
    ASSERT_NE(socket->port(), 0);
    EXPECT_EQ(socket->address(), "127.0.0.1:" + std::to_string(socket->port()));
    EXPECT_TRUE(socket->loopback());

    // A bundle too large for the buffer whose first 1536 bytes would decode on their own.
    lo_bundle large = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_bundle_add_message(large, "/lumavant/playback/play", lo_message_new());
    // The padding of 1600 characters is by itself longer than the 1536-byte buffer, so the
    // datagram is too large whatever the bundle adds around it.
    std::string padding(1600, 'p');
    lo_message filler = lo_message_new();
    lo_message_add_string(filler, padding.c_str());
    lo_bundle_add_message(large, "/filler", filler);
    // serialise() frees the bundle together with its messages, so neither `large` nor `filler` may
    // be used after this line.
    send_to(socket->port(), serialise(large));
    // Seven bytes without a zero byte, so the address string never ends and decoding stops at byte
    // 0.
    send_to(socket->port(), {'n', 'o', 't', ' ', 'o', 's', 'c'});
    lo_message brightness = lo_message_new();
    lo_message_add_double(brightness, 0.25);
    send_to(socket->port(), serialise(brightness, "/lumavant/brightness"));

    logging::ScopedCapture capture;
    std::array<std::uint8_t, kOscBufferSize> buffer{};
    // The oversized datagram is refused as a whole instead of being cut to the buffer; otherwise
    // the play message at its front could act.
    EXPECT_FALSE(receive_osc_packet(*socket, buffer).has_value());
    EXPECT_TRUE(capture.contains(Level::Warn, "OSC recv error: datagram larger than 1536 bytes"));
    EXPECT_FALSE(receive_osc_packet(*socket, buffer).has_value());
    EXPECT_TRUE(capture.contains(Level::Warn, "OSC decode error: at byte 0: string without NUL"));
    auto packet = receive_osc_packet(*socket, buffer);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(dispatched(*packet), Calls{"brightness 0.25"});
    // Still the two warnings from the broken datagrams: receiving and dispatching the good one
    // logged nothing.
    EXPECT_EQ(capture.records().size(), 2u);
}

// 20,000 junk datagrams of changing content, and as many too large: per socket one line of each,
// then one with a count per 5 s; a good datagram after them still acts.
TEST(OscSocketLoop, AFloodOfBrokenDatagramsIsLoggedOncePerInterval) {
    auto socket = bind_osc_socket("127.0.0.1", 0);
    ASSERT_TRUE(socket.has_value()) << socket.error();
    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(socket->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns a bool and does not assert itself, so that an ASSERT_TRUE in the test body ends the
    // test on a failed send. It also reuses one socket for the 40,000 datagrams of the loop.
    auto send_one = [&](const Bytes& bytes) {
        return ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(bytes.size());
    };

    logging::ScopedCapture capture;
    std::array<std::uint8_t, kOscBufferSize> buffer{};
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        // One at a time, so that the socket's receive buffer never drops one.
        std::string junk = "junk " + std::to_string(i);
        ASSERT_TRUE(send_one(Bytes(junk.begin(), junk.end())));
        ASSERT_FALSE(receive_osc_packet(*socket, buffer).has_value());
        // Sizes run from 1537 to 1600 bytes as i % 64 goes from 0 to 63, so the first is just one
        // byte too many. The two kinds of failure alternate, so neither may use up or reset the
        // other's log allowance.
        ASSERT_TRUE(send_one(Bytes(kOscBufferSize + 1 + i % 64, 'x')));
        ASSERT_FALSE(receive_osc_packet(*socket, buffer).has_value());
    }
    const auto intervals = 1 + (std::chrono::steady_clock::now() - began) / std::chrono::seconds(5);
    lo_message brightness = lo_message_new();
    lo_message_add_double(brightness, 0.25);
    ASSERT_TRUE(send_one(serialise(brightness, "/lumavant/brightness")));
    auto packet = receive_osc_packet(*socket, buffer);
    ::close(sender);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(dispatched(*packet), Calls{"brightness 0.25"});

    // The allowance is checked for each kind separately: both must appear at least once, and
    // neither more often than once per started interval.
    for (const char* kind : {"OSC decode error: ", "OSC recv error: datagram larger than 1536 bytes"}) {
        const auto lines = capture.find(Level::Warn, kind);
        ASSERT_GE(lines.size(), 1u) << kind;
        EXPECT_LE(static_cast<long>(lines.size()), intervals) << kind;
    }
    EXPECT_EQ(capture.find(Level::Warn, "OSC decode error: ")[0].message,
              "OSC decode error: at byte 0: string without NUL");
}

// `first` has to stay alive here: it still holds its port when `second` asks for the same one.
TEST(OscSocketLoop, BindFailuresGiveTheSystemsText) {
    auto first = bind_osc_socket("127.0.0.1", 0);
    ASSERT_TRUE(first.has_value());
    auto second = bind_osc_socket("127.0.0.1", first->port());
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("Address already in use"), std::string::npos) << second.error();

    // An address from a block reserved for documentation, which a machine does not normally have
    // on an interface, so the bind is refused.
    auto not_local = bind_osc_socket("192.0.2.1", 0);
    EXPECT_FALSE(not_local.has_value());

    // The wildcard address takes datagrams from other machines too, so it does not count as
    // loopback even though loopback traffic reaches it.
    auto everywhere = bind_osc_socket("0.0.0.0", 0);
    ASSERT_TRUE(everywhere.has_value());
    EXPECT_FALSE(everywhere->loopback());
}

}  // namespace
}  // namespace lumavant::control
