// The OSC decoder against packets that liblo serialises, and against hand-made broken bytes.
#include "control/osc_packet.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "osc_test_support.h"

namespace lumavant::control {
namespace {

using testing::Bytes;
using testing::serialise;

// Returns a reference into the packet, so the packet must outlive its use; callers that pass a
// temporary copy the message or finish with it in the same expression. On a wrong alternative the
// check fails without ending the test, and the static empty message gives the reference something
// valid to point to.
const OscMessage& as_message(const OscPacket& packet) {
    static const OscMessage none;
    const auto* message = std::get_if<OscMessage>(&packet.content);
    EXPECT_NE(message, nullptr);
    return message ? *message : none;
}

// The counterpart of as_message for bundles, with the same lifetime rule: a nested bundle taken by
// reference stays valid only while the outer one lives.
const OscBundle& as_bundle(const OscPacket& packet) {
    static const OscBundle none;
    const auto* bundle = std::get_if<OscBundle>(&packet.content);
    EXPECT_NE(bundle, nullptr);
    return bundle ? *bundle : none;
}

// Reports a decoding error as a test failure and then hands back a default packet, so the caller
// can go on. The error text is read only if the check fails, since gtest evaluates the streamed
// part only then.
OscPacket decode_ok(const Bytes& bytes) {
    auto packet = decode_osc_packet(bytes);
    EXPECT_TRUE(packet.has_value()) << packet.error();
    return packet ? *packet : OscPacket{};
}

// The reverse of decode_ok: a packet that decodes is the failure here, and the empty string
// returned for it then also misses the expected error text.
std::string decode_error(const Bytes& bytes) {
    auto packet = decode_osc_packet(bytes);
    EXPECT_FALSE(packet.has_value());
    return packet ? std::string() : packet.error();
}

// Big-endian helpers for hand-made packets.
void put_string(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    // Yields 1 to 4 zero bytes, never 0, because an OSC string needs at least one NUL: "/x" gets 2
    // and fills 4 bytes, while a text of 4 characters gets 4 and fills 8.
    std::size_t pad = 4 - text.size() % 4;
    out.insert(out.end(), pad, 0);
}
void put_u32(Bytes& out, std::uint32_t v) {
    // Takes the highest byte first whatever the byte order of the host: 9 becomes 0, 0, 0, 9.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_bytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

TEST(OscPacket, ValueArgumentsKeepTheirValues) {
    lo_message m = lo_message_new();
    lo_message_add_int32(m, -500);
    lo_message_add_float(m, 1234.9f);
    lo_message_add_int64(m, std::numeric_limits<std::int64_t>::min());
    lo_message_add_double(m, 1e30);
    // NaN compares unequal even to itself, so this value is checked with isnan below, while the
    // others are compared exactly.
    lo_message_add_double(m, std::nan(""));
    OscMessage message = as_message(decode_ok(serialise(m, "/lumavant/playback/position")));
    EXPECT_EQ(message.address, "/lumavant/playback/position");
    ASSERT_EQ(message.arguments.size(), 5u);
    EXPECT_EQ(std::get<std::int32_t>(message.arguments[0]), -500);
    EXPECT_EQ(std::get<float>(message.arguments[1]), 1234.9f);
    EXPECT_EQ(std::get<std::int64_t>(message.arguments[2]), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(std::get<double>(message.arguments[3]), 1e30);
    EXPECT_TRUE(std::isnan(std::get<double>(message.arguments[4])));
}

// Every skipped type, each followed by an integer that must still be read at the right place.
TEST(OscPacket, SkippedTypesAreSteppedOverByTheirSizes) {
    const std::uint8_t blob_data[5] = {1, 2, 3, 4, 5};
    std::uint8_t midi[4] = {0x90, 60, 100, 0};
    struct Case {
        char tag;
        // A plain function pointer, so the lambdas can capture nothing; the blob and MIDI bytes
        // therefore come in as parameters, which most cases ignore.
        void (*add)(lo_message, const std::uint8_t*, std::uint8_t*);
    };
    const Case cases[] = {
        {'s', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_string(m, "abc"); }},
        {'S', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_symbol(m, "abcd"); }},
        {'b',
         [](lo_message m, const std::uint8_t* data, std::uint8_t*) {
             lo_blob blob = lo_blob_new(5, data);
             lo_message_add_blob(m, blob);
             lo_blob_free(blob);
         }},
        {'t', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_timetag(m, {7, 9}); }},
        {'c', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_char(m, 'x'); }},
        {'m', [](lo_message m, const std::uint8_t*, std::uint8_t* midi) { lo_message_add_midi(m, midi); }},
        {'T', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_true(m); }},
        {'F', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_false(m); }},
        {'N', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_nil(m); }},
        {'I', [](lo_message m, const std::uint8_t*, std::uint8_t*) { lo_message_add_infinitum(m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        lo_message m = lo_message_new();
        c.add(m, blob_data, midi);
        // The marker shows whether the step was the right size. The blob, for example, takes 4
        // bytes of size, 5 of data and 3 of padding; stepping over only 9 would read the marker
        // from the wrong place.
        lo_message_add_int32(m, 42);
        OscMessage message = as_message(decode_ok(serialise(m, "/x")));
        ASSERT_EQ(message.arguments.size(), 2u);
        EXPECT_EQ(std::get<OscOther>(message.arguments[0]).tag, c.tag);
        EXPECT_EQ(std::get<std::int32_t>(message.arguments[1]), 42);
    }
}

// Colours and arrays, which liblo does not write, by hand.
TEST(OscPacket, ColourAndArrayTagsAreSkipped) {
    Bytes bytes;
    put_string(bytes, "/x");
    put_string(bytes, ",r[i]f");
    // Three 4-byte words follow the tags: the colour, the integer 7 and the bits of the float 1.0.
    // The brackets carry no data but still count as arguments, which makes five entries from three
    // words.
    put_u32(bytes, 0xff0000ffu);
    put_u32(bytes, 7);
    put_u32(bytes, 0x3f800000u);
    OscMessage message = as_message(decode_ok(bytes));
    ASSERT_EQ(message.arguments.size(), 5u);
    EXPECT_EQ(std::get<OscOther>(message.arguments[0]).tag, 'r');
    EXPECT_EQ(std::get<OscOther>(message.arguments[1]).tag, '[');
    EXPECT_EQ(std::get<std::int32_t>(message.arguments[2]), 7);
    EXPECT_EQ(std::get<OscOther>(message.arguments[3]).tag, ']');
    EXPECT_EQ(std::get<float>(message.arguments[4]), 1.0f);
}

// Addresses and string arguments of every length, so that every padding length occurs.
TEST(OscPacket, StringsAtEveryPaddingLength) {
    for (std::size_t length = 1; length <= 9; ++length) {
        std::string address(length, 'a');
        // At length 1 the address is just "/". Lengths 1 to 4 need 3, 2, 1 and 4 bytes of padding,
        // and the longer ones repeat that cycle.
        address[0] = '/';
        std::string text(length, 'z');
        lo_message m = lo_message_new();
        lo_message_add_string(m, text.c_str());
        lo_message_add_int32(m, static_cast<std::int32_t>(length));
        OscMessage message = as_message(decode_ok(serialise(m, address)));
        EXPECT_EQ(message.address, address);
        ASSERT_EQ(message.arguments.size(), 2u);
        // The integer comes after the string, so it is right only if the decoder skipped the
        // string's text and padding exactly.
        EXPECT_EQ(std::get<std::int32_t>(message.arguments[1]), static_cast<std::int32_t>(length));
    }
}

TEST(OscPacket, AMessageWithoutTypeTagsOrLeadingSlash) {
    // The packet ends right after the address, with no type tag string at all; this must count as
    // a message without arguments and not as a truncated one.
    Bytes bare;
    put_string(bare, "/lumavant/playback/play");
    OscMessage message = as_message(decode_ok(bare));
    EXPECT_EQ(message.address, "/lumavant/playback/play");
    EXPECT_TRUE(message.arguments.empty());

    Bytes relative;
    put_string(relative, "lumavant/brightness");
    put_string(relative, ",i");
    put_u32(relative, 1);
    message = as_message(decode_ok(relative));
    EXPECT_EQ(message.address, "lumavant/brightness");
    ASSERT_EQ(message.arguments.size(), 1u);

    // Here the type tag string is present but holds only its comma, which must give the same empty
    // argument list.
    Bytes no_arguments;
    put_string(no_arguments, "/a");
    put_string(no_arguments, ",");
    EXPECT_TRUE(as_message(decode_ok(no_arguments)).arguments.empty());
}

TEST(OscPacket, NestedBundlesKeepTheirOrder) {
    // The two 32-bit halves differ in every byte, so swapped halves or a wrong byte order would
    // show in the combined 64-bit time tag, where the first half is the upper one.
    lo_timetag tag{0x01020304u, 0x05060708u};
    lo_bundle outer = lo_bundle_new(tag);
    lo_bundle_add_message(outer, "/lumavant/playback/play", lo_message_new());
    lo_bundle inner = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message seek = lo_message_new();
    lo_message_add_int32(seek, 1500);
    lo_bundle_add_message(inner, "/lumavant/playback/position", seek);
    lo_bundle_add_bundle(outer, inner);
    lo_bundle_add_message(outer, "/last", lo_message_new());

    OscBundle bundle = as_bundle(decode_ok(serialise(outer)));
    EXPECT_EQ(bundle.time_tag, 0x0102030405060708ull);
    ASSERT_EQ(bundle.elements.size(), 3u);
    EXPECT_EQ(as_message(bundle.elements[0]).address, "/lumavant/playback/play");
    const OscBundle& nested = as_bundle(bundle.elements[1]);
    // LO_TT_IMMEDIATE has 0 in its upper half and 1 in its lower, hence the value 1.
    EXPECT_EQ(nested.time_tag, 1u);
    ASSERT_EQ(nested.elements.size(), 1u);
    EXPECT_EQ(std::get<std::int32_t>(as_message(nested.elements[0]).arguments.at(0)), 1500);
    EXPECT_EQ(as_message(bundle.elements[2]).address, "/last");
}

// Builds from the inside out: each round wraps the packet so far as the single element of a new
// bundle. Depth 0 gives the bare message "/x", and every level puts 20 bytes in front: 8 for the
// "#bundle" string, 8 for the time tag and 4 for the element size.
Bytes nested_bundles(int depth) {
    Bytes inner;
    put_string(inner, "/x");
    for (int i = 0; i < depth; ++i) {
        Bytes outer = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        put_u32(outer, static_cast<std::uint32_t>(inner.size()));
        put_bytes(outer, inner);
        inner = std::move(outer);
    }
    return inner;
}

TEST(OscPacket, BundlesNestUpToThirtyTwoDeep) {
    EXPECT_TRUE(decode_osc_packet(nested_bundles(kOscMaxBundleDepth)).has_value());
    std::string error = decode_error(nested_bundles(kOscMaxBundleDepth + 1));
    // The offset is where the first bundle too many begins. With the limit at 32, the 32 allowed
    // levels put 20 bytes each before it, so it starts at byte 640.
    EXPECT_EQ(error, "at byte " + std::to_string(20 * kOscMaxBundleDepth) + ": bundles nested deeper than 32");
}

TEST(OscPacket, MalformedPacketsNameTheirFaultAndOffset) {
    // Address and tags are padded properly, so the fault lies in the tags or in rest. With "/x"
    // and a short tag string, the tags start at byte 4 and the arguments at byte 8.
    auto message = [](const std::string& address, const std::string& tags, const Bytes& rest) {
        Bytes bytes;
        put_string(bytes, address);
        put_string(bytes, tags);
        put_bytes(bytes, rest);
        return bytes;
    };
    // The size is written as given and need not match rest, which lets a case lie about it. The
    // size field is at byte 16 and the element starts at byte 20.
    auto bundle_with = [](std::uint32_t size, const Bytes& rest) {
        Bytes bytes = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        put_u32(bytes, size);
        put_bytes(bytes, rest);
        return bytes;
    };
    Bytes x;
    put_string(x, "/x");
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // Each packet breaks one rule, so that no other check answers first. The element size
    // 0xfffffffc is -4, a multiple of 4, so only its sign is wrong; size 3 would fit into the 4
    // bytes of x, so only the multiple is wrong. In the last case the element starts at byte 20
    // and its tags at 24, which puts 'z' at 25: offsets count from the start of the whole packet,
    // not of the element.
    const std::vector<Case> cases = {
        {"empty", {}, "at byte 0: string without NUL"},
        {"address without NUL", {'/', 'a', 'b', 'c'}, "at byte 0: string without NUL"},
        {"address padding cut", {'/', 'a', 0}, "at byte 0: string padding runs past the end"},
        {"type tags without NUL", [] { Bytes b; put_string(b, "/x"); b.insert(b.end(), {',', 'i', 'i', 'i'}); return b; }(),
         "at byte 4: string without NUL"},
        {"unknown tag", message("/x", ",ix", {0, 0, 0, 1}), "at byte 6: unknown type tag 'x'"},
        {"unknown control tag", message("/x", std::string(",\x01", 2), {}), "at byte 5: unknown type tag 0x01"},
        {"int past the end", message("/x", ",i", {0, 0}), "at byte 8: argument 'i' runs past the end"},
        {"double past the end", message("/x", ",d", {0, 0, 0, 0}), "at byte 8: argument 'd' runs past the end"},
        {"string argument without NUL", message("/x", ",s", {'a', 'b'}), "at byte 8: string without NUL"},
        {"blob size negative", message("/x", ",b", {0xff, 0xff, 0xff, 0xfe}), "at byte 8: blob size negative"},
        {"blob past the end", message("/x", ",b", {0, 0, 0, 9, 1, 2, 3, 4}), "at byte 8: blob runs past the end"},
        {"bundle without time tag", {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0}, "at byte 8: bundle time tag runs past the end"},
        {"element size negative", bundle_with(0xfffffffcu, x), "at byte 16: bundle element size negative"},
        {"element size not a multiple of 4", bundle_with(3, x), "at byte 16: bundle element size not a multiple of 4"},
        {"element past the end", bundle_with(8, x), "at byte 16: bundle element runs past the end"},
        {"element size cut", [] { Bytes b = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}; return b; }(),
         "at byte 16: bundle element size runs past the end"},
        {"broken element names its own offset", bundle_with(8, message("/x", ",z", {})), "at byte 25: unknown type tag 'z'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_error(c.bytes), c.error);
    }
}

TEST(OscPacket, AnEmptyBundleHasNoElements) {
    // The 16 header bytes alone are a complete bundle: the data ends where the first element size
    // would stand, which is no error.
    Bytes bytes = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(as_bundle(decode_ok(bytes)).elements.empty());
}

}  // namespace
}  // namespace lumavant::control
