#pragma once
// What an OSC packet does, over injected actions. Addresses (leading "/" removed, split at "/",
// empty segments kept, exact and case-sensitive):
//   lumavant/playback/{play|pause|stop|position}   position takes its first argument in ms
//   lumavant/cue/{id}/go                            fires the cue; a failure is logged (one line,
//                                                   then one with a count per 5 s for each OscActions)
//   lumavant/brightness                             the first argument as the master brightness
// Anything else is logged at debug. Log target "lumavant_studio_lib::control::osc".
#include <cstdint>
#include <optional>
#include <string_view>

#include "control/osc_packet.h"
#include "logging/throttle.h"
#include "util/result.h"

namespace lumavant::control {

inline constexpr std::string_view kOscLogTarget = "lumavant_studio_lib::control::osc";

// What a packet can do; the real ones are the control actions and actions::trigger_cue.
class OscActions {
public:
    virtual ~OscActions() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(std::uint64_t position_ms) = 0;
    virtual void set_brightness(float value) = 0;
    virtual util::Status go_cue(std::string_view id) = 0;

    // A sender chooses how many cues it fires that fail, whatever their ids.
    logging::Throttle& cue_failure_log() { return cue_failure_log_; }

private:
    logging::Throttle cue_failure_log_{std::chrono::seconds(5), 1};
};

// The first argument as a position in ms: integers below 0 and negative or NaN floats give 0,
// floats are truncated toward zero and saturate at the largest u64. None for no argument or a
// type without a number.
std::optional<std::uint64_t> osc_arg_to_ms(const OscArgument* first);
// The first argument as a brightness: the nearest f32, unclamped. None as above.
std::optional<float> osc_arg_to_brightness(const OscArgument* first);

// The line of a cue that failed: "OSC cue '{id}' failed: {error}", bounded by the actions' throttle.
void log_cue_failure(OscActions& actions, std::string_view id, const std::string& error);

// Acts on one packet: a bundle's elements in order, depth first, its time tag ignored.
void dispatch_osc_packet(OscActions& actions, const OscPacket& packet);

}  // namespace lumavant::control
