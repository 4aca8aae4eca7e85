#include "engine/output_stage.h"

#include <algorithm>

#include <fmt/format.h>

#include "logging/log.h"
#include "protocol/artnet.h"
#include "protocol/sacn.h"
#include "protocol/udp_protocol.h"

namespace lumavant::engine {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::engine::render_loop";
constexpr std::uint64_t kArtNetSacnThrottle = 300;
constexpr std::uint64_t kUdpThrottle = 60;
constexpr std::string_view kNotConnected = "Not connected: Socket is not open";

using Clock = std::chrono::steady_clock;

// Splits the stage's time between mapping and sending.
class StageTimer {
public:
    explicit StageTimer(OutputFrameReport& report) : report_(report), mark_(Clock::now()) {}
    void mapped() { report_.mapping_time += lap(); }
    void sent() { report_.sending_time += lap(); }

private:
    std::chrono::nanoseconds lap() {
        Clock::time_point now = Clock::now();
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - mark_);
        mark_ = now;
        return elapsed;
    }
    OutputFrameReport& report_;
    Clock::time_point mark_;
};

void capture(OutputFrameReport& report, std::optional<std::size_t> monitor_index, std::size_t number,
             const UniverseOutput& output, std::span<const std::uint8_t> bytes, std::uint16_t universe) {
    if (monitor_index != number) return;
    MonitorCapture& c = report.monitor.emplace();
    c.target = output.target;
    std::copy_n(bytes.begin(), std::min(bytes.size(), c.dmx_data.size()), c.dmx_data.begin());
    c.universe = universe;
}

util::Result<std::size_t> send_artnet(ArtNetSender& sender, const UniverseOutput& output, protocol::DmxData universe_bytes) {
    auto entry = sender.sequences.find(output.universe);
    std::uint8_t sequence = entry == sender.sequences.end() ? 1 : entry->second;
    auto packet = protocol::build_artdmx_packet(output.universe, sequence, universe_bytes);
    if (!packet) return util::err(packet.error());
    if (!sender.socket.is_open()) return util::err(std::string(kNotConnected));
    auto sent = sender.connected || !sender.destination ? sender.socket.send(*packet)
                                                        : sender.destination->send(sender.socket, *packet);
    if (!sent) return util::err("Art-Net send failed: " + sent.error());
    // 0 is never sent: after 255 the count starts again at 1.
    sender.sequences[output.universe] = sequence == 255 ? 1 : static_cast<std::uint8_t>(sequence + 1);
    return sent;
}

util::Result<std::size_t> send_sacn(SacnSender& sender, const UniverseOutput& output, protocol::DmxData universe_bytes) {
    if (!sender.socket.is_open() || !sender.destination) return util::err(std::string(kNotConnected));
    auto entry = sender.sequences.find(output.universe);
    std::uint8_t sequence = entry == sender.sequences.end() ? 0 : entry->second;
    protocol::E131Source source{sender.cid, sender.source_name, sender.priority};
    protocol::E131Packet packet = protocol::build_e131_packet(source, sequence, output.universe, universe_bytes);
    auto sent = sender.destination->send(sender.socket, packet);
    if (!sent) return util::err("sACN send failed: " + sent.error());
    sender.sequences[output.universe] = static_cast<std::uint8_t>(sequence + 1);
    return sent;
}

util::Result<std::size_t> send_udp(UdpProtocolSender& sender, std::span<const std::uint8_t> stream,
                                   std::vector<std::uint8_t>& packet) {
    if (sender.protocol != model::DeviceProtocol::Tpm2) {
        return util::err(fmt::format("Protokoll {} wird ueber UDP nicht unterstuetzt", model::device_protocol_name(sender.protocol)));
    }
    auto built = protocol::build_tpm2net_packet(stream, packet);
    if (!built) return util::err(fmt::format("UDP Send fehlgeschlagen ({}): {}", sender.target, built.error()));
    auto sent = sender.destination->send(sender.socket, packet);
    if (!sent) return util::err(fmt::format("UDP Send fehlgeschlagen ({}): {}", sender.target, sent.error()));
    return sent;
}

}  // namespace

std::size_t output_count(const OutputState& state) {
    return state.artnet_outputs.size() + state.udp_outputs.size() + state.sacn_outputs.size();
}

OutputFrameReport send_frame(OutputState& state, std::span<const model::LinRgba> pixels, std::uint64_t frame_counter,
                             std::optional<std::size_t> monitor_index) {
    OutputFrameReport report;
    StageTimer timer(report);
    bool log_artnet_sacn = frame_counter % kArtNetSacnThrottle == 0;
    bool log_udp = frame_counter % kUdpThrottle == 0;
    std::size_t number = 0;
    std::array<std::uint8_t, kUniverseChannels> universe_bytes{};

    auto count = [&report](const util::Result<std::size_t>& sent) {
        if (sent) {
            ++report.packets_sent;
        } else {
            ++report.send_errors;
        }
    };

    for (const UniverseOutput& output : state.artnet_outputs) {
        universe_bytes.fill(0);
        map_fixtures_to_channels(output.slices, pixels, universe_bytes);
        capture(report, monitor_index, number++, output, universe_bytes, output.universe);
        timer.mapped();
        auto sender = state.artnet_senders.find(output.target);
        if (sender == state.artnet_senders.end()) continue;
        auto sent = send_artnet(sender->second, output, universe_bytes);
        count(sent);
        if (!sent && log_artnet_sacn) {
            LV_LOG_ERROR(kLogTarget, "ArtNet send to {} universe {} failed: {}", output.target, output.universe,
                         sent.error());
        }
        timer.sent();
    }

    for (const UniverseOutput& output : state.udp_outputs) {
        collect_udp_stream(output.slices, pixels, state.udp_stream);
        capture(report, monitor_index, number++, output, state.udp_stream, 0);
        timer.mapped();
        auto sender = state.udp_senders.find(output.target);
        if (sender == state.udp_senders.end()) {
            if (log_udp) LV_LOG_WARN(kLogTarget, "UDP no sender for {}", output.target);
            continue;
        }
        auto sent = send_udp(sender->second, state.udp_stream, state.udp_packet);
        count(sent);
        if (!sent && log_udp) {
            LV_LOG_WARN(kLogTarget, "UDP send failed ({} {}): {}", output.target, model::device_protocol_name(output.protocol),
                        sent.error());
        }
        timer.sent();
    }

    for (const UniverseOutput& output : state.sacn_outputs) {
        universe_bytes.fill(0);
        map_fixtures_to_channels(output.slices, pixels, universe_bytes);
        capture(report, monitor_index, number++, output, universe_bytes, output.universe);
        timer.mapped();
        auto sender = state.sacn_senders.find(output.target);
        if (sender == state.sacn_senders.end()) continue;
        auto sent = send_sacn(sender->second, output, universe_bytes);
        count(sent);
        if (!sent && log_artnet_sacn) {
            LV_LOG_ERROR(kLogTarget, "sACN send to {} universe {} failed: {}", output.target, output.universe,
                         sent.error());
        }
        timer.sent();
    }
    return report;
}

}  // namespace lumavant::engine
