#pragma once
// The audio commands with an injected audio input and start-up time limit (tests use the scripted
// input and a short limit; register_audio_commands in register.h uses the system's input and 5 s).
#include <chrono>
#include <memory>

#include "audio/input.h"
#include "commands/dispatcher.h"

namespace lumavant::commands {

struct AudioCommandOptions {
    std::shared_ptr<audio::AudioInput> input;                 // null: the system's
    std::chrono::milliseconds start_timeout{5000};            // for the capture thread's start-up reply
    // How long a streamed read_audio_file waits for a page that takes none of its bytes before it
    // gives up, so a stalled page cannot hold a task thread for ever.
    std::chrono::milliseconds stream_stall_timeout{30000};
};

// start_audio_capture, stop_audio_capture, list_audio_devices, get_audio_levels, set_audio_gain,
// set_audio_agc, get_audio_gain_info, read_audio_file.
void register_audio_commands(Dispatcher& dispatcher, AudioCommandOptions options);

}  // namespace lumavant::commands
