#pragma once
// OSC 1.0 packets, decoded from the bytes of one datagram. Pure: no I/O, no logging.
//
// A packet is a message (address and arguments) or a bundle (time tag and elements, which are
// packets again). Bytes starting with "#bundle\0" are a bundle; anything else is a message, so an
// address need not start with "/". Numbers are big-endian; OSC-strings end in a NUL and are padded
// with NULs to a multiple of 4 bytes. A message without a type-tag string has no arguments.
//
// Arguments i, f, h and d keep their values; every other known type (s S b t c r m T F N I [ ])
// is skipped by its size and kept as "other" with its tag. Errors name the byte offset.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace lumavant::control {

// An argument of a type that carries no value we use: its type tag.
struct OscOther {
    char tag = 0;
    bool operator==(const OscOther&) const = default;
};

using OscArgument = std::variant<std::int32_t, float, std::int64_t, double, OscOther>;

struct OscMessage {
    std::string address;
    std::vector<OscArgument> arguments;
};

struct OscPacket;

struct OscBundle {
    std::uint64_t time_tag = 0;
    std::vector<OscPacket> elements;
};

struct OscPacket {
    std::variant<OscMessage, OscBundle> content;
};

// Bundles nested deeper than this are refused.
inline constexpr int kOscMaxBundleDepth = 32;

util::Result<OscPacket> decode_osc_packet(std::span<const std::uint8_t> bytes);

}  // namespace lumavant::control
