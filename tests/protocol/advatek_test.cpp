/*
 * Tests the discovery of Advatek controllers from the raw datagrams up to the merged list. The
 * first part feeds hand-built replies to the two parsers and checks how rows are recognised as
 * duplicates, limited in number and merged. The second part runs real discovery over loopback in a
 * private network, with threads playing the controllers: they wait for a request of the right
 * size, answer it, and the test blocks on a future until the callback delivers the result. Sockets
 * are bound before discovery starts so that the request is not missed, and each thread is joined
 * before its socket goes away.
 */
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "logging/capture.h"
#include "protocol/advatek.h"
#include "protocol/io_runner.h"
#include "protocol/netns.h"
#include "protocol/udp_socket.h"

namespace lumavant::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using logging::Level;
using testing_io::IoRunner;

// Builds a well-formed Mk1/Mk2 reply whose fields a test can change before calling bytes. With the
// defaults it is 62 bytes long, and several tests below compute offsets from that layout.
struct Mk12Reply {
    std::string model = "PixLite 16";
    std::string firmware = "2.1";
    std::array<std::uint8_t, 4> ip{127, 0, 0, 8};
    std::uint8_t protocol = 1;
    std::uint8_t outputs = 16;
    std::array<std::uint8_t, 6> mac{0x00, 0x1e, 0xc0, 0x0a, 0x0b, 0x0c};

    Bytes bytes() const {
        // Thirteen fixed bytes, with the message kind 2 at index 10. The MAC follows at 13 to 18
        // and the model length at 19.
        Bytes d = {'A', 'd', 'v', 'a', 't', 'e', 'c', 'h', 0, 0, 2, 0, 0};
        d.insert(d.end(), mac.begin(), mac.end());
        // The length is stored in one byte, so the model may have at most 255 characters. Later
        // offsets shift with it: the firmware length sits at 24 plus the model length, which is 34
        // for "PixLite 16".
        d.push_back(static_cast<std::uint8_t>(model.size()));
        d.insert(d.end(), model.begin(), model.end());
        // Skipped bytes hold 0xEE rather than zero, so a parser reading at a wrong offset picks up
        // a conspicuous value.
        d.insert(d.end(), 4, 0xEE);
        d.push_back(static_cast<std::uint8_t>(firmware.size()));
        d.insert(d.end(), firmware.begin(), firmware.end());
        d.push_back(0xEE);
        d.insert(d.end(), ip.begin(), ip.end());
        d.insert(d.end(), 13, 0xEE);
        d.push_back(protocol);
        d.insert(d.end(), 4, 0xEE);
        d.push_back(outputs);
        return d;
    }
};

// Puts a 12-byte header before the JSON, with the message kind at index 8. The text is a
// std::string so that it may contain NUL bytes, which one test needs.
Bytes mk3_reply(std::string json, std::uint8_t kind = 0x21) {
    const std::string header = "DiscProt";
    Bytes d(12 + json.size(), 0);
    std::copy(header.begin(), header.end(), d.begin());
    d[8] = kind;
    d[9] = 2;
    std::copy(json.begin(), json.end(), d.begin() + 12);
    return d;
}

TEST(AdvatekRequests, Bytes) {
    auto mk12 = build_advatek_mk12_request();
    EXPECT_EQ(Bytes(mk12.begin(), mk12.end()), (Bytes{'A', 'd', 'v', 'a', 't', 'e', 'c', 'h', 0, 0, 1, 6}));
    auto mk3 = build_advatek_mk3_request();
    // Adds up to 34 bytes: 12 for the header, then 8, 6, 6 and 2. The simulated controllers
    // recognise the requests by length, 12 for Mk1/Mk2 and 34 for Mk3, so a changed size has to be
    // changed there too.
    Bytes expected = {'D', 'i', 's', 'c', 'P', 'r', 'o', 't', 0x12, 1, 1, 1};
    expected.insert(expected.end(), 8, 0xFF);
    expected.insert(expected.end(), 6, 0x00);
    expected.insert(expected.end(), 6, 0xFF);
    expected.insert(expected.end(), 2, 0x00);
    EXPECT_EQ(Bytes(mk3.begin(), mk3.end()), expected);
}

TEST(AdvatekMk12Reply, Fields) {
    Mk12Reply reply;
    // The length 14 is given explicitly because construction from a bare literal would stop at the
    // first NUL. The parser must strip the leading spaces as well as the trailing NULs.
    reply.model = std::string("  PixLite 16\0\0", 14);
    auto row = parse_advatek_mk12_reply(reply.bytes(), ipv4(127, 0, 0, 99));
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (AdvatekControllerInfo{"127.0.0.8", "00:1E:C0:0A:0B:0C", "PixLite 16", "2.1", "", "Mk1/Mk2",
                                           "Art-Net", 16}));
}

TEST(AdvatekMk12Reply, ProtocolAndAddressFallback) {
    struct Case {
        std::uint8_t protocol;
        std::string text;
    };
    for (const Case& c : {Case{0, "sACN"}, Case{1, "Art-Net"}, Case{2, "? (2)"}, Case{255, "? (255)"}}) {
        Mk12Reply reply;
        reply.protocol = c.protocol;
        reply.ip = {0, 0, 0, 0};
        auto row = parse_advatek_mk12_reply(reply.bytes(), ipv4(127, 0, 0, 99));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->protokoll, c.text);
        EXPECT_EQ(row->ip_adresse, "127.0.0.99");
    }
}

TEST(AdvatekMk12Reply, EveryLengthIsCheckedFirst) {
    Bytes full = Mk12Reply{}.bytes();
    // Cuts the reply at places where a length or a field is missing: 19 bytes end just before the
    // model length, one byte short loses the output count, and 32 bytes end two short of the
    // firmware length at index 34.
    std::vector<std::pair<const char*, Bytes>> bad = {
        {"empty", {}},
        {"19 bytes", Bytes(full.begin(), full.begin() + 19)},
        {"one byte short", Bytes(full.begin(), full.end() - 1)},
        {"before the firmware length", Bytes(full.begin(), full.begin() + 20 + 10 + 2)},
    };
    Bytes model_too_long = full;
    // The claimed 250 characters do not fit in a 62-byte datagram, so the length has to be checked
    // before the model is read.
    model_too_long[19] = 250;
    bad.emplace_back("model length past the end", model_too_long);
    Bytes firmware_too_long = full;
    firmware_too_long[24 + 10] = 200;
    bad.emplace_back("firmware length past the end", firmware_too_long);
    Bytes wrong_kind = full;
    // The value 1 is what our own request carries at this index, so a request that comes back is
    // not taken for a reply.
    wrong_kind[10] = 1;
    bad.emplace_back("byte 10 is not 2", wrong_kind);
    Bytes wrong_magic = full;
    wrong_magic[0] = 'a';
    bad.emplace_back("not Advatech", wrong_magic);
    for (const auto& [name, datagram] : bad) EXPECT_FALSE(parse_advatek_mk12_reply(datagram, 0)) << name;

    // Extra bytes after the output count are tolerated; the length is a minimum.
    Bytes longer = full;
    longer.push_back(0);
    EXPECT_TRUE(parse_advatek_mk12_reply(longer, 0));
}

TEST(AdvatekMk3Reply, JsonMembers) {
    // The JSON ends at the first NUL, so the seven bytes of tail after it are ignored, as is the
    // unknown member x. This generation reports neither protocol nor output count, which stay ""
    // and 0.
    auto row = parse_advatek_mk3_reply(
        mk3_reply(R"({"ipAddr":"127.0.0.9","prodName":"PixLite A4-S","fwVer":"1.0","mac":"AA:BB","nickname":"Stage","x":[1]})" +
                  std::string("\0\0 tail", 7)),
        "127.0.0.50");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (AdvatekControllerInfo{"127.0.0.9", "AA:BB", "PixLite A4-S", "1.0", "Stage", "Mk3", "", 0}));

    // Null counts as missing. Text members become empty, and the address falls back to the one the
    // datagram came from.
    auto sparse = parse_advatek_mk3_reply(mk3_reply(R"({"prodName":null})"), "127.0.0.50");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, (AdvatekControllerInfo{"127.0.0.50", "", "", "", "", "Mk3", "", 0}));

    // Covers a member of the wrong type, a repeated key, a root that is not an object, text after
    // the object, truncated JSON and no JSON at all.
    for (const char* bad : {R"({"ipAddr":5})", R"({"mac":"a","mac":"b"})", R"([1])", R"({"a":1} x})", R"({"a":)", ""}) {
        EXPECT_FALSE(parse_advatek_mk3_reply(mk3_reply(bad), "127.0.0.50")) << bad;
    }
    // The kind 0x12 belongs to the request, so it is refused even with valid JSON behind it.
    EXPECT_FALSE(parse_advatek_mk3_reply(mk3_reply("{}", 0x12), "x"));
    EXPECT_FALSE(parse_advatek_mk3_reply(Bytes{'D', 'i', 's', 'c', 'P', 'r', 'o', 't', 0x21, 2, 0, 0}, "x"));
}

AdvatekControllerInfo row(std::string ip, std::string mac, std::string generation) {
    return AdvatekControllerInfo{std::move(ip), std::move(mac), "m", "f", "", std::move(generation), "", 0};
}

TEST(AdvatekMerge, AddressOrNonEmptyMac) {
    logging::ScopedCapture capture;
    AdvatekPassResults passes;
    // The second row shares the address of the first and is dropped in the merge although its MAC
    // differs.
    passes.mk12 = std::vector<AdvatekControllerInfo>{row("10.0.0.1", "00:01", "Mk1/Mk2"), row("10.0.0.1", "00:02", "Mk1/Mk2")};
    // The first row falls to its address and the second to the MAC 00:01, both known from the
    // Mk1/Mk2 pass. The last two both have an empty MAC, which must not count as a match, so both
    // stay and the total is three.
    passes.mk3 = std::vector<AdvatekControllerInfo>{row("10.0.0.1", "", "Mk3"), row("10.0.0.2", "00:01", "Mk3"),
                                                    row("10.0.0.3", "", "Mk3"), row("10.0.0.4", "", "Mk3")};
    auto merged = merge_advatek_passes(passes);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].generation, "Mk1/Mk2");
    EXPECT_EQ(merged[1].ip_adresse, "10.0.0.3");
    EXPECT_EQ(merged[2].ip_adresse, "10.0.0.4");

    // A failed pass costs its own rows and leaves a warning; the rows of the other pass are still
    // returned.
    passes.mk3 = util::err("Invalid interface IP 'x': invalid IPv4 address syntax");
    EXPECT_EQ(merge_advatek_passes(passes).size(), 1u);
    EXPECT_TRUE(capture.contains(Level::Warn, "Advatek discovery pass failed: Invalid interface IP 'x'"));
}

TEST(AdvatekRows, KeyedAsThePassAndBounded) {
    using Add = AdvatekRows::Add;
    using Key = AdvatekRows::Key;
    struct Step {
        const char* ip;
        const char* mac;
        Add expected;
    };
    struct Case {
        Key key;
        std::size_t bound;
        std::vector<Step> steps;
        std::uint64_t left_out;
    };
    for (const Case& c : {
             // The Mk1/Mk2 pass: the MAC alone decides.
             Case{Key::Mac, 8,
                  {{"10.0.0.1", "00:01", Add::Added},
                   {"10.0.0.2", "00:01", Add::Known},
                   {"10.0.0.1", "00:02", Add::Added}},
                  0},
             // The Mk3 pass: the address, or a MAC that is not empty.
             Case{Key::AddressOrMac, 8,
                  {{"10.0.0.1", "", Add::Added},
                   {"10.0.0.2", "", Add::Added},
                   {"10.0.0.1", "00:09", Add::Known},
                   {"10.0.0.3", "00:01", Add::Added},
                   {"10.0.0.4", "00:01", Add::Known}},
                  0},
             // A full list counts each new row and still knows its own.
             Case{Key::AddressOrMac, 2,
                  {{"10.0.0.1", "00:01", Add::Added},
                   {"10.0.0.2", "00:02", Add::Added},
                   {"10.0.0.3", "00:03", Add::LeftOut},
                   {"10.0.0.1", "", Add::Known},
                   {"10.0.0.3", "00:03", Add::LeftOut}},
                  2},
         }) {
        AdvatekRows rows(c.key, c.bound);
        std::size_t added = 0;
        for (const Step& step : c.steps) {
            EXPECT_EQ(rows.add(row(step.ip, step.mac, "Mk3")), step.expected) << step.ip << " " << step.mac;
            // Derived from the expected outcomes, so the size check below also notices a row
            // stored in spite of being reported as Known or LeftOut.
            added += step.expected == Add::Added ? 1 : 0;
        }
        EXPECT_EQ(rows.rows().size(), added);
        EXPECT_EQ(rows.left_out(), c.left_out);
    }
}

TEST(AdvatekRows, APassKeepsAtMostItsBoundInArrivalOrder) {
    AdvatekRows rows(AdvatekRows::Key::Mac);
    // Each row has its own MAC, so none is a duplicate. Rows 0 to 1023 fill the default bound,
    // which makes "MAC 1023" the last one kept, and the other 1976 are counted as left out.
    for (std::uint32_t n = 0; n < 3000; ++n) {
        rows.add(row(format_ipv4(ipv4(10, 0, 0, 0) + n), "MAC " + std::to_string(n), "Mk1/Mk2"));
    }
    EXPECT_EQ(AdvatekRows::kMaxRows, 1024u);
    ASSERT_EQ(rows.rows().size(), AdvatekRows::kMaxRows);
    EXPECT_EQ(rows.rows().back().mac_adresse, "MAC 1023");
    EXPECT_EQ(rows.left_out(), 3000u - 1024u);
}

TEST(AdvatekJson, KeysInRecordOrder) {
    EXPECT_EQ(advatek_controllers_json({AdvatekControllerInfo{"10.0.0.1", "00:01", "PixLite", "2.1", "", "Mk1/Mk2",
                                                              "sACN", 8}}),
              "[{\"ip_adresse\":\"10.0.0.1\",\"mac_adresse\":\"00:01\",\"modell\":\"PixLite\",\"firmware\":\"2.1\","
              "\"nickname\":\"\",\"generation\":\"Mk1/Mk2\",\"protokoll\":\"sACN\",\"anzahl_outputs\":8}]");
}

UdpSocket reusable(Ipv4Endpoint local) {
    auto socket = UdpSocket::open();
    EXPECT_TRUE(socket);
    // Address reuse has to be set before bind, because it decides whether the bind may share a
    // port with another socket on this host.
    EXPECT_TRUE(socket->set_reuse_address(true));
    EXPECT_TRUE(socket->bind(local));
    return std::move(socket).value();
}

// Waits for a datagram of exactly the given size and returns its sender. Others are passed over,
// up to ten datagrams in total; a wait of ten seconds without one ends the search with no result.
std::optional<Ipv4Endpoint> wait_for_request(UdpSocket& socket, std::size_t size) {
    std::array<std::uint8_t, 2048> buffer{};
    for (int i = 0; i < 10; ++i) {
        auto ready = socket.wait_readable(std::chrono::milliseconds(10000));
        if (!ready || !*ready) return std::nullopt;
        auto got = socket.try_receive(buffer);
        if (got && got->has_value() && (*got)->size == size) return (*got)->from;
    }
    return std::nullopt;
}

// Returns the two passes unmerged, so a test can look at the error of one pass that the merge
// would reduce to a log line. The callback writes into a local promise, which stays alive because
// get blocks until the value is there.
AdvatekPassResults run_passes(IoRunner& runner, AdvatekDiscoveryRequest request) {
    std::promise<AdvatekPassResults> promise;
    auto future = promise.get_future();
    discover_advatek_controllers(runner.io(), std::move(request),
                                 [&promise](AdvatekPassResults r) { promise.set_value(std::move(r)); });
    return future.get();
}

// A Mk1/Mk2 controller at 127.0.0.8 that answers the request twice.
std::thread fake_mk12_controller(UdpSocket& socket) {
    // The thread keeps a reference to the caller's socket and must be joined before that socket is
    // destroyed.
    return std::thread([&socket] {
        auto from = wait_for_request(socket, 12);
        ASSERT_TRUE(from);
        Bytes reply = Mk12Reply{}.bytes();
        // Answers go to the requester's address but to the fixed protocol port, not to the port
        // the request came from. The second, identical answer must not add a row.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(socket.send_to(reply, {from->address, kAdvatekMk12Port}));
    });
}

TEST(AdvatekDiscovery, BothPassesParsedAndMerged) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    logging::ScopedCapture capture;
    IoRunner runner;
    UdpSocket mk12 = reusable({ipv4(127, 0, 0, 8), kAdvatekMk12Port});
    std::thread mk12_thread = fake_mk12_controller(mk12);

    UdpSocket mk3_listener = reusable({0, kAdvatekMk3Port});
    ASSERT_TRUE(mk3_listener.join_multicast_group(ipv4(239, 255, 251, 1), ipv4(127, 0, 0, 1)));
    UdpSocket mk3_sender = reusable({ipv4(127, 0, 0, 9), 0});
    ASSERT_TRUE(mk3_sender.set_multicast_interface(ipv4(127, 0, 0, 1)));
    std::thread mk3_thread([&] {
        ASSERT_TRUE(wait_for_request(mk3_listener, 34));
        Ipv4Endpoint group{ipv4(239, 255, 251, 2), kAdvatekMk3Port};
        for (std::string json : {R"({"ipAddr":"127.0.0.9","prodName":"PixLite A4-S","mac":"AA:BB","nickname":"Stage"})",
                                 R"({"prodName":"Again, without an address","mac":"CC:DD"})",
                                 R"({"ipAddr":"127.0.0.8","prodName":"Seen by Mk1/Mk2 too"})"}) {
            EXPECT_TRUE(mk3_sender.send_to(mk3_reply(json), group));
        }
    });

    AdvatekDiscoveryRequest request;
    request.bind_ip = "127.0.0.1";
    // Points the broadcast straight at the simulated controller, so no real broadcast is needed on
    // loopback.
    request.broadcast_addr = "127.0.0.8";
    request.timeout_ms = 2000;
    std::promise<std::vector<AdvatekControllerInfo>> promise;
    auto future = promise.get_future();
    start_advatek_discovery(runner.io(), request,
                            [&promise](std::vector<AdvatekControllerInfo> rows) { promise.set_value(std::move(rows)); });
    auto rows = future.get();
    // Joined before the assertions, because an ASSERT returns early and destroying a thread that
    // is still joinable terminates the program.
    mk12_thread.join();
    mk3_thread.join();

    ASSERT_EQ(rows.size(), 2u) << advatek_controllers_json(rows);
    EXPECT_EQ(rows[0], (AdvatekControllerInfo{"127.0.0.8", "00:1E:C0:0A:0B:0C", "PixLite 16", "2.1", "", "Mk1/Mk2",
                                              "Art-Net", 16}));
    EXPECT_EQ(rows[1], (AdvatekControllerInfo{"127.0.0.9", "AA:BB", "PixLite A4-S", "", "Stage", "Mk3", "", 0}));
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek Mk1/Mk2 discovery sent via 127.0.0.1 to 127.0.0.8:49150"));
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek Mk3 (ADAR) discovery sent via 127.0.0.1 to 239.255.251.1:49151"));
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek Mk1/Mk2 controller found: PixLite 16 (00:1E:C0:0A:0B:0C) at 127.0.0.8"));
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek Mk3 controller found: PixLite A4-S ('Stage') at 127.0.0.9"));
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek discovery finished: 2 controller(s) found"));
}

TEST(AdvatekDiscovery, AFloodOfNewControllersIsBoundedAndLoggedInAFewLines) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    logging::ScopedCapture capture;
    IoRunner runner;
    // A host that forges 100 controllers, each with its own MAC and address.
    UdpSocket mk12 = reusable({ipv4(127, 0, 0, 8), kAdvatekMk12Port});
    std::thread forger([&mk12] {
        auto from = wait_for_request(mk12, 12);
        ASSERT_TRUE(from);
        for (std::uint8_t n = 1; n <= 100; ++n) {
            Mk12Reply reply;
            // Replaces the last MAC byte, so the first reply carries 00:1E:C0:0A:0B:01 and no two
            // replies share a MAC or an address.
            reply.mac[5] = n;
            reply.ip = {10, 0, 1, n};
            EXPECT_TRUE(mk12.send_to(reply.bytes(), {from->address, kAdvatekMk12Port}));
        }
    });
    AdvatekDiscoveryRequest request;
    request.bind_ip = "127.0.0.1";
    request.broadcast_addr = "127.0.0.8";
    request.timeout_ms = 2000;
    // Well below the 100 replies: rows 1 to 40 are kept in arrival order, and the remaining 60 go
    // into the single warning about the limit.
    request.max_rows = 40;
    std::promise<std::vector<AdvatekControllerInfo>> promise;
    auto future = promise.get_future();
    start_advatek_discovery(runner.io(), request,
                            [&promise](std::vector<AdvatekControllerInfo> rows) { promise.set_value(std::move(rows)); });
    auto rows = future.get();
    forger.join();

    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows.front().ip_adresse, "10.0.1.1");
    EXPECT_EQ(rows.back().ip_adresse, "10.0.1.40");
    // Sixteen found lines in the throttle's interval, then the one line on what was left out.
    EXPECT_EQ(capture.find(Level::Info, "Advatek Mk1/Mk2 controller found: ").size(), 16u);
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek Mk1/Mk2 controller found: PixLite 16 (00:1E:C0:0A:0B:01) at 10.0.1.1"));
    EXPECT_EQ(capture.find(Level::Warn, "controller limit of ").size(), 1u);
    EXPECT_TRUE(capture.contains(
        Level::Warn, "Advatek Mk1/Mk2 controller limit of 40 reached, 60 replies of further controllers left out"));
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek discovery finished: 40 controller(s) found"));
}

TEST(AdvatekDiscovery, InvalidInterfaceFailsOnlyTheMk3Pass) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    IoRunner runner;
    UdpSocket mk12 = reusable({ipv4(127, 0, 0, 8), kAdvatekMk12Port});
    std::thread mk12_thread = fake_mk12_controller(mk12);
    AdvatekDiscoveryRequest request;
    request.bind_ip = "studio-pc";
    request.broadcast_addr = "127.0.0.8";
    request.timeout_ms = 1000;
    // The host name is not an IPv4 address, which the Mk3 pass reports as its error. The Mk1/Mk2
    // pass still gets its answer, and the repeated reply leaves one row.
    AdvatekPassResults passes = run_passes(runner, request);
    mk12_thread.join();
    ASSERT_FALSE(passes.mk3);
    EXPECT_EQ(passes.mk3.error(), "Invalid interface IP 'studio-pc': invalid IPv4 address syntax");
    ASSERT_TRUE(passes.mk12) << passes.mk12.error();
    EXPECT_EQ(passes.mk12->size(), 1u);
}

TEST(AdvatekDiscovery, ZeroTimeoutAnswersAnEmptyList) {
    LUMAVANT_RUN_IN_PRIVATE_NETWORK();
    logging::ScopedCapture capture;
    IoRunner runner;
    AdvatekDiscoveryRequest request;
    request.bind_ip = "127.0.0.1";
    // With no time to wait, the Mk1/Mk2 pass does not even send its request, while the Mk3 pass
    // does, as the two log checks show. The callback is still called, with an empty list, so a
    // waiting caller does not hang.
    request.timeout_ms = 0;
    std::promise<std::vector<AdvatekControllerInfo>> promise;
    auto future = promise.get_future();
    start_advatek_discovery(runner.io(), request,
                            [&promise](std::vector<AdvatekControllerInfo> rows) { promise.set_value(std::move(rows)); });
    EXPECT_TRUE(future.get().empty());
    EXPECT_FALSE(capture.contains(Level::Info, "Advatek Mk1/Mk2 discovery sent via"));
    EXPECT_TRUE(capture.contains(Level::Info, "Advatek Mk3 (ADAR) discovery sent via"));
}

}  // namespace
}  // namespace lumavant::protocol
