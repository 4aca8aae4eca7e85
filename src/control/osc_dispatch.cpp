/*
 * Turns decoded OSC packets into calls on an OscActions object. dispatch_osc_packet walks bundles
 * recursively and hands each message to dispatch_message, which matches the number of address
 * segments before their words. Position and brightness arguments go through a converter first, and
 * no action is called when it yields none. An error returned by go_cue is logged through the
 * throttle the actions object owns.
 */
#include "control/osc_dispatch.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "logging/log.h"

namespace lumavant::control {

namespace {

constexpr std::string_view kLogTarget = kOscLogTarget;

// Position conversion of a float: 2^64 and beyond saturate, NaN and negatives give 0; a C++
// cast of either would be undefined.
std::uint64_t float_to_ms(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    // 2^64 is exact as a double while the largest u64 is not, so the test below compares against
    // the power itself with >=.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (value >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// The nearest f32; beyond its range the infinity of that sign.
float to_f32(double value) {
    // For example 1e39 becomes infinity. NaN fails both comparisons and stays NaN through the
    // cast.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// "//lumavant/brightness/" gives "lumavant", "brightness" and an empty third segment, so it does
// not match the two-segment brightness address. An address that is empty or only slashes gives one
// empty segment. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_address(std::string_view address) {
    std::size_t start = address.find_first_not_of('/');
    address = start == std::string_view::npos ? std::string_view() : address.substr(start);
    std::vector<std::string_view> segments;
    for (;;) {
        std::size_t slash = address.find('/');
        // Without a further slash, `slash` is npos and substr takes the whole rest.
        segments.push_back(address.substr(0, slash));
        if (slash == std::string_view::npos) break;
        address.remove_prefix(slash + 1);
    }
    return segments;
}

const OscArgument* first_argument(const OscMessage& message) {
    return message.arguments.empty() ? nullptr : &message.arguments.front();
}

void dispatch_message(OscActions& actions, const OscMessage& message) {
    std::vector<std::string_view> segments = split_address(message.address);
    if (segments.size() == 3 && segments[0] == "lumavant" && segments[1] == "playback") {
        // An unknown verb falls out of this branch to the debug line at the end.
        const std::string_view verb = segments[2];
        if (verb == "play") return actions.play();
        if (verb == "pause") return actions.pause();
        if (verb == "stop") return actions.stop();
        if (verb == "position") {
            if (auto ms = osc_arg_to_ms(first_argument(message))) actions.seek(*ms);
            return;
        }
    } else if (segments.size() == 4 && segments[0] == "lumavant" && segments[1] == "cue" && segments[3] == "go") {
        if (auto fired = actions.go_cue(segments[2]); !fired) log_cue_failure(actions, segments[2], fired.error());
        return;
    } else if (segments.size() == 2 && segments[0] == "lumavant" && segments[1] == "brightness") {
        if (auto value = osc_arg_to_brightness(first_argument(message))) actions.set_brightness(*value);
        return;
    }
    LV_LOG_DEBUG(kLogTarget, "OSC unhandled address: {}", message.address);
}

}  // namespace

std::optional<std::uint64_t> osc_arg_to_ms(const OscArgument* first) {
    if (first == nullptr) return std::nullopt;
    if (const auto* i = std::get_if<std::int32_t>(first)) return *i > 0 ? static_cast<std::uint64_t>(*i) : 0;
    if (const auto* h = std::get_if<std::int64_t>(first)) return *h > 0 ? static_cast<std::uint64_t>(*h) : 0;
    if (const auto* f = std::get_if<float>(first)) return float_to_ms(*f);
    if (const auto* d = std::get_if<double>(first)) return float_to_ms(*d);
    return std::nullopt;
}

std::optional<float> osc_arg_to_brightness(const OscArgument* first) {
    if (first == nullptr) return std::nullopt;
    if (const auto* i = std::get_if<std::int32_t>(first)) return static_cast<float>(*i);
    // A float holds integers exactly only up to 2^24, so larger values may be rounded.
    if (const auto* h = std::get_if<std::int64_t>(first)) return static_cast<float>(*h);
    if (const auto* f = std::get_if<float>(first)) return *f;
    if (const auto* d = std::get_if<double>(first)) return to_f32(*d);
    return std::nullopt;
}

void log_cue_failure(OscActions& actions, std::string_view id, const std::string& error) {
    // An empty result from admit() means this line is held back; otherwise its value goes into the
    // repeat note.
    if (auto held = actions.cue_failure_log().admit())
        LV_LOG_WARN(kLogTarget, "OSC cue '{}' failed: {}{}", id, error, logging::repeat_note(*held));
}

void dispatch_osc_packet(OscActions& actions, const OscPacket& packet) {
    if (const auto* bundle = std::get_if<OscBundle>(&packet.content)) {
        // For packets from decode_osc_packet the recursion is bounded, because the decoder refuses
        // bundles nested deeper than kOscMaxBundleDepth.
        for (const OscPacket& element : bundle->elements) dispatch_osc_packet(actions, element);
        return;
    }
    dispatch_message(actions, std::get<OscMessage>(packet.content));
}

}  // namespace lumavant::control
