/*
 * Exercises the device tools from the tool call down to the routing, and once down to the network
 * packet. Devices and fixtures are added with JSON arguments, and `apply_device_config` then
 * numbers the pixels across them and hands the routing to the render loop. The tests look at the
 * reply text, the events sent to the interface and the commands queued for the loop. The kind of
 * render loop given to the harness decides how far a call gets: none at all, a channel the test
 * can read, or a running thread.
 */
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "json/writer.h"
#include "model/device.h"
#include "tool_harness.h"

namespace lumavant::mcp {
namespace {

using testing::parse;
using testing::RenderLoopKind;
using testing::ToolHarness;

// Adds a device on the loopback address and returns the id the tool gave it. The name goes into
// the JSON unescaped, so it must not contain quotes or backslashes.
std::string add_device(ToolHarness& h, const std::string& name, int port = 6454) {
    json::Value device = parse(h.text("add_device", R"({"name":")" + name + R"(","ip":"127.0.0.1","port":)" +
                                                        std::to_string(port) + "}"));
    return device["id"].as_string();
}

// `extra` is pasted in before the closing brace, so it must begin with a comma, as in
// `,"matrix_start":"UntenRechts"`.
std::string fixture_args(const std::string& device, std::uint64_t leds, const std::string& extra = "") {
    return R"({"device_id":")" + device + R"(","universe":0,"name":"F","led_type":"RGB","start_address":1,)" +
           R"("led_count":)" + std::to_string(leds) + R"(,"pixel_offset":0)" + extra + "}";
}

TEST(DeviceTools, AddListAndRemoveDevices) {
    ToolHarness h(RenderLoopKind::None);
    EXPECT_EQ(h.text("list_devices"), "[]");
    std::string text = h.text("add_device", R"({"name":"Bar","ip":"10.0.0.9","port":"6455"})");
    EXPECT_EQ(text.rfind("{\n  \"id\": \"", 0), 0u) << text;
    json::Value device = parse(text);
    EXPECT_EQ(device["id"].as_string().size(), 36u);
    EXPECT_EQ(device["protocol"], json::Value("ArtNet"));
    // The port was passed as the string "6455" and comes back as a number, so both spellings are
    // accepted as arguments.
    EXPECT_EQ(device["connection"]["port"], json::Value(6455));
    EXPECT_EQ(device["status"], json::Value("Disconnected"));
    EXPECT_EQ(device["sacn_priority"], json::Value(100));
    EXPECT_EQ(h.events->named("geraete-aktualisiert").size(), 1u);
    EXPECT_TRUE(h.events->named("geraete-aktualisiert")[0].payload.is_null());

    std::string second = add_device(h, "Zwei");
    std::string third = add_device(h, "Drei");
    EXPECT_EQ(h.text("remove_device", R"({"device_id":")" + second + R"("})"), "Device '" + second + "' removed");
    json::Value list = parse(h.text("list_devices"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], json::Value("Bar"));
    EXPECT_EQ(list[1]["id"], json::Value(third));
    ToolError missing = h.error("remove_device", R"({"device_id":"nope"})");
    EXPECT_EQ(missing.code, -32602);
    EXPECT_EQ(missing.message, "Device 'nope' not found");
    // Three additions and one successful removal make four; the refused removal of `nope` emits no
    // event.
    EXPECT_EQ(h.events->named("geraete-aktualisiert").size(), 4u);
}

TEST(DeviceTools, AddFixtureChecksTheTypeFirstAndFillsTheDefaults) {
    ToolHarness h(RenderLoopKind::None);
    std::string device = add_device(h, "Bar");
    // Both the device and the LED type are wrong here, and the reply names the type, which fixes
    // the order of the two checks. The type is also compared by exact case: `rgb` is not `RGB`.
    ToolError rgb = h.error("add_fixture", R"({"device_id":"nope","universe":0,"name":"F","led_type":"rgb",)"
                                           R"("start_address":1,"led_count":1,"pixel_offset":0})");
    EXPECT_EQ(rgb.code, -32602);
    EXPECT_EQ(rgb.message, "Unknown LED type: 'rgb'. Allowed: RGB, RGBW, RGBCCT, CCT");
    EXPECT_EQ(h.error("add_fixture", fixture_args("nope", 5)).message, "Device 'nope' not found");

    // Unlike an unknown LED type, an unknown `matrix_start` is no error: `obenrechts` falls back
    // to `ObenLinks`. The exact spelling `UntenRechts` below is kept.
    json::Value fixture = parse(h.text("add_fixture", fixture_args(device, 5, R"(,"matrix_start":"obenrechts")")));
    EXPECT_EQ(fixture["matrix_start"], json::Value("ObenLinks"));
    EXPECT_EQ(fixture["matrix_serpentin"], json::Value(true));
    EXPECT_EQ(fixture["matrix_vertikal"], json::Value(false));
    EXPECT_EQ(fixture["color_temperature_kelvin"], json::Value(4000));
    EXPECT_EQ(fixture["matrix_breite"], json::Value(0));
    json::Value corner = parse(h.text("add_fixture", fixture_args(device, 5, R"(,"matrix_start":"UntenRechts")")));
    EXPECT_EQ(corner["matrix_start"], json::Value("UntenRechts"));

    ToolError empty = h.error("add_fixture", fixture_args(device, 0));
    EXPECT_EQ(empty.code, -32602);
    EXPECT_EQ(empty.message, "LED-Anzahl muss mindestens 1 sein");

    // The largest 64-bit count would wrap around in a multiplication or addition by offset or
    // channels, so it has to be met by a limit and refused with an ordinary error.
    ToolError huge = h.error("add_fixture", fixture_args(device, 18446744073709551615ull));
    EXPECT_EQ(huge.code, -32602);
    EXPECT_NE(huge.message.find("ueberschreitet die Grenze"), std::string::npos) << huge.message;
    EXPECT_EQ(parse(h.text("list_devices"))[0]["fixtures"].size(), 2u);
}

TEST(DeviceTools, ApplyRoutesEveryProtocolAndCountsAllPixels) {
    ToolHarness h;
    std::string a = add_device(h, "A");
    h.text("add_fixture", fixture_args(a, 100));
    h.text("add_fixture", fixture_args(a, 50));
    std::string b = add_device(h, "B");
    h.text("add_fixture", fixture_args(b, 30));
    std::string c = add_device(h, "C", 6455);
    h.text("add_fixture", fixture_args(c, 20));
    {
        // Changes the state directly instead of through a tool. The block ends the lock's life
        // before the next tool call.
        auto locked = h.context.state->lock();
        locked->devices[1].protocol = model::DeviceProtocol::Sacn;
        locked->devices[1].fixtures[0].universe = 1;  // sACN universes count from 1
    }
    h.events->clear();
    EXPECT_EQ(h.text("apply_device_config"), "Device config applied: 200 total pixels");
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    const engine::DeviceRouting& routing = std::get<engine::cmd::ApplyDeviceConfig>(sent[0]).routing;
    EXPECT_EQ(routing.led_count, 200u);
    // Device A has two fixtures but adds one output; C, on another port, adds the second. B was
    // switched to sACN and is counted separately.
    EXPECT_EQ(routing.artnet_outputs.size(), 2u);
    EXPECT_EQ(routing.sacn_outputs.size(), 1u);
    json::Value list = parse(h.text("list_devices"));
    // Offsets run on across fixtures and devices in list order, whatever the protocol: 0, then
    // 100, then 100 + 50 = 150, then 150 + 30 = 180. The last 20 pixels complete the 200.
    EXPECT_EQ(list[0]["fixtures"][0]["pixel_offset"], json::Value(0));
    EXPECT_EQ(list[0]["fixtures"][1]["pixel_offset"], json::Value(100));
    EXPECT_EQ(list[1]["fixtures"][0]["pixel_offset"], json::Value(150));
    EXPECT_EQ(list[2]["fixtures"][0]["pixel_offset"], json::Value(180));
    EXPECT_EQ(h.events->named("geraete-aktualisiert").size(), 1u);
}

TEST(DeviceTools, ApplyWithoutRenderLoopKeepsTheNewOffsets) {
    ToolHarness empty;
    EXPECT_EQ(empty.text("apply_device_config"), "Device config applied: 0 total pixels");

    ToolHarness h(RenderLoopKind::None);
    std::string a = add_device(h, "A");
    h.text("add_fixture", fixture_args(a, 10));
    h.text("add_fixture", fixture_args(a, 10));
    h.events->clear();
    // The error comes after the numbering: the second fixture keeps its new offset of 10 although
    // nothing could be sent. The event is left out, so listeners aren't told of a configuration
    // that didn't reach the loop.
    ToolError missing = h.error("apply_device_config");
    EXPECT_EQ(missing.code, -32603);
    EXPECT_EQ(missing.message, "Render loop not started");
    EXPECT_EQ(parse(h.text("list_devices"))[0]["fixtures"][1]["pixel_offset"], json::Value(10));
    EXPECT_TRUE(h.events->events().empty());
}

}  // namespace
}  // namespace lumavant::mcp

// A plain UDP receiver on the loopback address.
namespace lumavant::mcp {
namespace {

class UdpReceiver {
public:
    UdpReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which `getsockname` then reads back. Test
        // runs side by side therefore don't compete for a fixed one.
        address.sin_port = 0;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Three seconds bound each receive, so a packet that never comes fails the test instead of
        // hanging it.
        timeval timeout{3, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~UdpReceiver() { ::close(fd_); }
    int port() const { return port_; }
    // The next datagram, empty after the time-out.
    std::vector<unsigned char> receive() {
        std::vector<unsigned char> buffer(1024);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(DeviceTools, AnAppliedDeviceReceivesTheStartedEffect) {
    UdpReceiver receiver;
    ToolHarness h(RenderLoopKind::Thread);
    std::string device = add_device(h, "Strip", receiver.port());
    h.text("add_fixture", fixture_args(device, 10));
    EXPECT_EQ(h.text("apply_device_config"), "Device config applied: 10 total pixels");
    std::string started = h.text("start_effect", R"({"effect_id":"volltonfarbe"})");
    EXPECT_EQ(started.rfind("Effect 'volltonfarbe' started in slot 'mcp-", 0), 0u) << started;
    std::vector<unsigned char> packet;
    // The loop may send other datagrams first, so up to 20 are looked through. One time-out ends
    // the search early, which avoids waiting 20 times three seconds.
    for (int i = 0; i < 20 && packet.empty(); ++i) {
        std::vector<unsigned char> next = receiver.receive();
        // An ArtDmx packet starts with an 18-byte header: the name `Art-Net` with a closing zero,
        // then the opcode 0x5000 with its low byte first, hence 0x00 at 8 and 0x50 at 9. The
        // length is tested first, so the indexing stays inside the buffer.
        if (next.size() >= 18 && std::string(next.begin(), next.begin() + 7) == "Art-Net" && next[8] == 0x00 &&
            next[9] == 0x50)
            packet = std::move(next);
        if (next.empty()) break;
    }
    ASSERT_FALSE(packet.empty()) << "no ArtDmx arrived";
    EXPECT_EQ(h.events->named("effekt-gestartet").size(), 1u);
}

}  // namespace
}  // namespace lumavant::mcp
