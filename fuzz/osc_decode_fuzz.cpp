// libFuzzer target for the OSC decoder and the dispatch behind it: any datagram must decode or give
// an error naming an offset inside it, never crash or read past its end, and dispatching what
// decodes must not trip the sanitizers (no undefined conversion of an argument).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "control/osc_packet.h"
#include "control/osc_dispatch.h"

using namespace lumavant::control;

namespace {

class NoActions : public OscActions {
public:
    void play() override {}
    void pause() override {}
    void stop() override {}
    void seek(std::uint64_t) override {}
    void set_brightness(float) override {}
    lumavant::util::Status go_cue(std::string_view) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> datagram(data, data + size);
    auto packet = decode_osc_packet(std::span<const std::uint8_t>(datagram));
    if (!packet) {
        if (packet.error().rfind("at byte ", 0) != 0) std::abort();
        std::size_t offset = std::strtoull(packet.error().c_str() + 8, nullptr, 10);
        if (offset > size) std::abort();
        return 0;
    }
    NoActions actions;
    dispatch_osc_packet(actions, *packet);
    return 0;
}
