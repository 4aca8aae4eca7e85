/*
 * Turns one frame of pixels into network packets, sends them and reports packet counts, errors,
 * timings and an optional monitor capture. send_frame opens a mapping round and FrameSender walks
 * the Art-Net, UDP and sACN outputs in that order, while map_helped_chunk can fill universes of
 * the same round for it. Both sides number the universes with Art-Net first and sACN after, and
 * must agree on this. Art-Net and sACN packets are built in place in the reusable slots of one
 * shared batch, which is flushed when it cannot take the next output and at the end of each
 * protocol. Sequence numbers advance only in the flush, for packets that were sent.
 */
#include "engine/output_stage.h"

#include <algorithm>

#include <fmt/format.h>

#include "logging/log.h"
#include "protocol/artnet.h"
#include "protocol/sacn.h"
#include "protocol/tpm2net.h"
#include "util/os_error.h"

namespace lumavant::engine {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::engine::render_loop";
// Throttles count frames: a failure is logged only when the frame counter is a multiple, here 0,
// 300, 600 and so on. Failures in the frames between are still counted in the report.
constexpr std::uint64_t kArtNetSacnThrottle = 300;
constexpr std::uint64_t kUdpThrottle = 60;
constexpr std::string_view kNotConnected = "Not connected: Socket is not open";
// Packets of one batch: the packet slots kept from frame to frame. send_batch sends them in one
// system call, as a few segmented messages (up to 64 packets each) or one datagram per message
// where the system does not segment; a batch also ends where its destination changes or a universe
// repeats.
constexpr std::size_t kMaxBatch = protocol::kMaxSendBatch;

using Clock = std::chrono::steady_clock;

// Splits the stage's time between mapping (with packet building) and sending.
class StageTimer {
public:
    explicit StageTimer(OutputFrameReport& report) : report_(report), mark_(Clock::now()) {}
    // Both calls book the time since the previous lap, so the caller names the work that has just
    // ended, not the work about to start.
    void mapped() { report_.mapping_time += lap(); }
    void sent() { report_.sending_time += lap(); }

private:
    std::chrono::nanoseconds lap() {
        Clock::time_point now = Clock::now();
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - mark_);
        // Restarting from the same reading that ended the lap leaves no gap between laps and
        // counts no time twice.
        mark_ = now;
        return elapsed;
    }
    OutputFrameReport& report_;
    Clock::time_point mark_;
};

void capture(OutputFrameReport& report, std::optional<std::size_t> monitor_index, std::size_t number,
             const UniverseOutput& output, std::span<const std::uint8_t> bytes, std::uint16_t universe) {
    // An absent monitor index differs from every number, so nothing is captured then.
    if (monitor_index != number) return;
    MonitorCapture& c = report.monitor.emplace();
    c.target = output.target;
    // Data longer than the capture is cut off, and shorter data leaves the remaining bytes as
    // emplace created them.
    std::copy_n(bytes.begin(), std::min(bytes.size(), c.dmx_data.size()), c.dmx_data.begin());
    c.universe = universe;
}

// A batch holds packets of one sender and at most one per universe. The second rule protects the
// sequence: if universe 3 stands at 7 and occurs twice, the flush in between moves it to 8 for the
// second packet, while in one batch both would carry 7.
bool batch_takes(const OutputBatch& batch, const void* batch_sender, const void* sender, std::uint16_t universe) {
    if (batch.entries.empty()) return true;
    return batch_sender == sender && batch.entries.size() < kMaxBatch && !batch.holds(universe);
}

// Sends the batch on `socket` (connected when `destination` is null) and hands every packet's outcome
// to `done(entry, error text or null)`, in order.
template <class Packets, class Done>
void send_batch(OutputBatch& batch, const Packets& packets, protocol::UdpSocket& socket,
                protocol::SendTarget* destination, Done&& done) {
    batch.views.clear();
    // The number of packets comes from the entries, because the packet vector keeps slots of
    // earlier, larger batches. The views are rebuilt on each call since growing that vector can
    // move the packets.
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
        batch.views.emplace_back(packets[i].data(), packets[i].size());
    }
    // 0 marks a packet as sent, so only packets whose number is changed by the send count as
    // failed.
    batch.error_numbers.assign(batch.views.size(), 0);
    std::optional<std::string> whole;
    if (destination == nullptr) {
        socket.send_batch(batch.views, nullptr, batch.error_numbers);
    } else if (auto s = destination->send_batch(socket, batch.views, batch.error_numbers); !s) {
        // An error returned by the destination applies to the batch as a whole and takes
        // precedence over the numbers of single packets.
        whole = s.error();
    }
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
        if (whole) {
            done(batch.entries[i], &*whole);
        } else if (batch.error_numbers[i] != 0) {
            std::string cause = util::os_error(batch.error_numbers[i]);
            done(batch.entries[i], &cause);
        } else {
            done(batch.entries[i], nullptr);
        }
    }
    // Cleared only after the callbacks, which still read the entries.
    batch.clear();
}

// The packet slot `index` of a batch, its header written for `key` unless it already holds it; the
// sequence is the caller's to patch.
template <class Packet, class Write>
Packet& packet_slot(std::vector<Packet>& packets, std::vector<OutputBatch::Header>& headers, std::size_t index,
                    const OutputBatch::Header& key, Write&& write_header) {
    // Growing can move all packets, so a returned reference holds only until the next slot is
    // requested. The packets already in the batch keep their bytes.
    if (packets.size() <= index) {
        packets.resize(index + 1);
        headers.resize(index + 1);
    }
    // With the same outputs in the same order, each slot meets the same key frame after frame, and
    // only the sequence and the channel data are rewritten.
    if (headers[index] != key) {
        write_header(packets[index]);
        headers[index] = key;
    }
    return packets[index];
}

// The output's slot in its sender's table: the one its routing gave it, or (for an output put in
// place by hand rather than installed) one looked up by its universe.
std::uint32_t sequence_slot(SequenceTable& table, const UniverseOutput& output) {
    // The stored slot is checked against the universe before use, because an index that belongs to
    // another universe would read and advance the wrong counter.
    if (table.holds(output.sequence_slot, output.universe)) return output.sequence_slot;
    return table.slot(output.universe);
}

// The output's sender: the one its routing gave it, else the one of its target, if any.
template <class Sender>
Sender* sender_of(std::unordered_map<std::string, Sender>& senders, const UniverseOutput& output,
                  Sender* UniverseOutput::*installed) {
    // The installed pointer spares a string lookup per output and frame. A null result means that
    // the target has no sender.
    if (Sender* sender = output.*installed) return sender;
    auto found = senders.find(output.target);
    return found == senders.end() ? nullptr : &found->second;
}

// Lives for one frame. Batch entries point at the outputs in the state, so the output lists must
// not change while it runs.
class FrameSender {
public:
    // `mapping` holds the frame's round, opened for state's outputs.
    FrameSender(OutputState& state, SharedMapping& mapping, std::uint64_t frame_counter,
                std::optional<std::size_t> monitor_index)
        : state_(state),
          mapping_(mapping),
          pixels_(mapping.pixels()),
          log_artnet_sacn_(frame_counter % kArtNetSacnThrottle == 0),
          log_udp_(frame_counter % kUdpThrottle == 0),
          monitor_index_(monitor_index),
          timer_(report_) {}

    OutputFrameReport run() {
        // A frame that ended early through an exception can leave entries behind, and their output
        // pointers may be stale by now.
        state_.batch.clear();
        for (const UniverseOutput& output : state_.artnet_outputs) artnet(output);
        // Art-Net and sACN share the batch entries, so the Art-Net packets must be out before the
        // first sACN output adds its own.
        flush_artnet();
        for (const UniverseOutput& output : state_.udp_outputs) udp(output);
        for (const UniverseOutput& output : state_.sacn_outputs) sacn(output);
        flush_sacn();
        // Books what was mapped since the last send, such as outputs that have no sender.
        timer_.mapped();
        return std::move(report_);
    }

private:
    // Maps the Art-Net or sACN output into `data` (a packet slot's data, or the universe scratch),
    // or copies what the helper mapped for it. The timer laps where a batch is sent, not per
    // universe: all until then was mapping.
    void map_output(const UniverseOutput& output, std::span<std::uint8_t, kUniverseChannels> data) {
        // The index advances once per call, so artnet() and sacn() must call map_output exactly
        // once on every path, including failures. A skipped call would give all later outputs the
        // universe of a neighbour.
        const std::size_t index = mapped_++;
        if (mapping_.sender_maps(index)) {
            map_universe(output.slices, output.plan, pixels_, data);
        } else {
            // A helper wrote this universe into the shared mapping under the same index, so it
            // only has to be copied into the packet.
            std::span<const std::uint8_t, kUniverseChannels> helped = mapping_.helped(index);
            std::copy(helped.begin(), helped.end(), data.begin());
        }
        capture(report_, monitor_index_, number_++, output, data, output.universe);
    }
    // Outputs that get no packet are still mapped, into the scratch universe, to keep the
    // numbering in step and to let the monitor show them.
    void map_output(const UniverseOutput& output) { map_output(output, universe_); }

    template <class Packet>
    static std::span<std::uint8_t, kUniverseChannels> data_of(Packet& packet, std::size_t header_size) {
        // This is a view into the packet right behind its header, so the mapping writes the
        // channel data where it will be sent from.
        return std::span<std::uint8_t, kUniverseChannels>(packet.data() + header_size, kUniverseChannels);
    }

    void failed(const UniverseOutput& output, std::string_view protocol, std::string_view error) {
        // Counted before the throttle check, so the report shows errors in frames that log
        // nothing.
        ++report_.send_errors;
        if (log_artnet_sacn_) {
            LV_LOG_ERROR(kLogTarget, "{} send to {} universe {} failed: {}", protocol, output.target, output.universe,
                         error);
        }
    }

    void artnet(const UniverseOutput& output) {
        ArtNetSender* found = sender_of(state_.artnet_senders, output, &UniverseOutput::artnet_sender);
        // An output without a sender counts neither as sent nor as an error.
        if (found == nullptr) return map_output(output);
        ArtNetSender& sender = *found;
        // Checked before a packet slot is taken, so an address that Art-Net cannot carry never
        // enters the batch.
        if (auto valid = protocol::check_artdmx_port_address(output.universe); !valid) {
            map_output(output);
            return failed(output, "ArtNet", valid.error());
        }
        if (!sender.socket.is_open()) {
            map_output(output);
            return failed(output, "ArtNet", kNotConnected);
        }
        if (!batch_takes(state_.batch, artnet_sender_, &sender, output.universe)) flush_artnet();
        // Changed only after the flush above, which still needs the previous sender for the
        // packets waiting in the batch.
        artnet_sender_ = &sender;
        // Read after the flush: a universe that repeats has just been counted on by it.
        std::uint32_t slot = sequence_slot(sender.sequences, output);
        std::uint8_t sequence = sender.sequences.number(slot);
        OutputBatch& batch = state_.batch;
        // The Art-Net header depends on the universe alone, apart from the sequence, so the key
        // names no sender and a slot can pass from one sender to another without a rewrite.
        OutputBatch::Header key{nullptr, output.universe, 0, true};
        protocol::ArtDmxPacket& packet = packet_slot(
            batch.artnet_packets, batch.artnet_headers, batch.entries.size(), key, [&](protocol::ArtDmxPacket& p) {
                protocol::write_artdmx_header(
                    std::span<std::uint8_t, protocol::kArtDmxHeaderSize>(p.data(), protocol::kArtDmxHeaderSize),
                    output.universe, sequence);
            });
        // Needed even when the header was reused, as it then still carries the sequence of an
        // earlier packet.
        packet[protocol::kArtDmxSequenceOffset] = sequence;
        // Added only now because the slot index above is the number of entries before this one.
        batch.add({&output, sequence, slot});
        map_output(output, data_of(packet, protocol::kArtDmxHeaderSize));
    }

    void flush_artnet() {
        if (state_.batch.entries.empty() || artnet_sender_ == nullptr) return;
        timer_.mapped();
        ArtNetSender& sender = *artnet_sender_;
        // Null tells send_batch to use plain sends on the connected socket.
        protocol::SendTarget* destination =
            sender.connected || !sender.destination ? nullptr : &*sender.destination;
        send_batch(state_.batch, state_.batch.artnet_packets, sender.socket, destination,
                   [&](const OutputBatch::Entry& e, const std::string* error) {
                       // A failed packet returns before the counter is touched, so the universe's
                       // next packet carries the same number again.
                       if (error) return failed(*e.output, "ArtNet", "Art-Net send failed: " + *error);
                       ++report_.packets_sent;
                       // 0 is never sent: after 255 the count starts again at 1.
                       sender.sequences.number(e.slot) = e.sequence == 255 ? 1 : e.sequence + 1;
                   });
        timer_.sent();
    }

    void udp(const UniverseOutput& output) {
        // Collected and captured before the sender is looked up, so the monitor also shows an
        // output that has no sender. The stream has no universe and is captured with 0.
        collect_udp_stream(output.slices, output.plan, pixels_, state_.udp_stream);
        capture(report_, monitor_index_, number_++, output, state_.udp_stream, 0);
        // Closes the mapping lap here, so building the tpm2net packet in send_udp counts towards
        // the sending time.
        timer_.mapped();
        auto found = state_.udp_senders.find(output.target);
        if (found == state_.udp_senders.end()) {
            if (log_udp_) LV_LOG_WARN(kLogTarget, "UDP no sender for {}", output.target);
            return;
        }
        auto sent = send_udp(found->second);
        if (sent) {
            ++report_.packets_sent;
        } else {
            ++report_.send_errors;
            if (log_udp_) {
                LV_LOG_WARN(kLogTarget, "UDP send failed ({} {}): {}", output.target,
                            model::device_protocol_name(output.protocol), sent.error());
            }
        }
        timer_.sent();
    }

    // The sender's own protocol decides, not the output's. Each check returns before anything is
    // sent, and udp() counts the result as one packet or one error.
    util::Result<std::size_t> send_udp(UdpProtocolSender& sender) {
        if (sender.protocol != model::DeviceProtocol::Tpm2) {
            return util::err(fmt::format("Protokoll {} wird ueber UDP nicht unterstuetzt",
                                         model::device_protocol_name(sender.protocol)));
        }
        auto built = protocol::build_tpm2net_packet(state_.udp_stream, state_.udp_packet);
        if (!built) return util::err(fmt::format("UDP Send fehlgeschlagen ({}): {}", sender.target, built.error()));
        if (!sender.destination) return util::err(fmt::format("UDP Send fehlgeschlagen ({}): no sender", sender.target));
        auto sent = sender.destination->send(sender.socket, state_.udp_packet);
        if (!sent) return util::err(fmt::format("UDP Send fehlgeschlagen ({}): {}", sender.target, sent.error()));
        return sent;
    }

    void sacn(const UniverseOutput& output) {
        SacnSender* found = sender_of(state_.sacn_senders, output, &UniverseOutput::sacn_sender);
        if (found == nullptr) return map_output(output);
        SacnSender& sender = *found;
        // The sACN socket is never connected and needs a destination for each send. This check is
        // also what allows flush_sacn to dereference the destination without testing it.
        if (!sender.socket.is_open() || !sender.destination) {
            map_output(output);
            return failed(output, "sACN", kNotConnected);
        }
        // As with Art-Net, the flush comes before the sequence is read, so a repeated universe
        // sees the number its previous packet moved on to.
        if (!batch_takes(state_.batch, sacn_sender_, &sender, output.universe)) flush_sacn();
        sacn_sender_ = &sender;
        std::uint32_t slot = sequence_slot(sender.sequences, output);
        std::uint8_t sequence = sender.sequences.number(slot);
        OutputBatch& batch = state_.batch;
        // The sACN header also carries the sender's identifier, source name and priority, so the
        // key includes the sender and its priority. A slot that passes to another sender gets a
        // new header.
        OutputBatch::Header key{&sender, output.universe, sender.priority, true};
        protocol::E131Packet& packet = packet_slot(
            batch.sacn_packets, batch.sacn_headers, batch.entries.size(), key, [&](protocol::E131Packet& p) {
                protocol::E131Source source{sender.cid, sender.source_name, sender.priority};
                protocol::write_e131_header(
                    std::span<std::uint8_t, protocol::kE131HeaderSize>(p.data(), protocol::kE131HeaderSize), source,
                    sequence, output.universe);
            });
        packet[protocol::kE131SequenceOffset] = sequence;
        batch.add({&output, sequence, slot});
        map_output(output, data_of(packet, protocol::kE131HeaderSize));
    }

    void flush_sacn() {
        if (state_.batch.entries.empty() || sacn_sender_ == nullptr) return;
        timer_.mapped();
        SacnSender& sender = *sacn_sender_;
        send_batch(state_.batch, state_.batch.sacn_packets, sender.socket, &*sender.destination,
                   [&](const OutputBatch::Entry& e, const std::string* error) {
                       if (error) return failed(*e.output, "sACN", "sACN send failed: " + *error);
                       ++report_.packets_sent;
                       // sACN uses the full byte range: the cast wraps 255 to 0, where Art-Net
                       // goes on with 1.
                       sender.sequences.number(e.slot) = static_cast<std::uint8_t>(e.sequence + 1);
                   });
        timer_.sent();
    }

    OutputState& state_;
    SharedMapping& mapping_;
    std::span<const model::LinRgba> pixels_;
    bool log_artnet_sacn_;
    bool log_udp_;
    std::optional<std::size_t> monitor_index_;
    // Must be declared before the timer, which takes a reference to it during construction.
    OutputFrameReport report_;
    StageTimer timer_;
    // The two counters part at the UDP outputs: with two Art-Net outputs and one UDP output, the
    // first sACN output is number 3 for the monitor but index 2 in the shared mapping.
    std::size_t number_ = 0;  // of the outputs in sending order
    std::size_t mapped_ = 0;  // of the Art-Net and sACN outputs, in the order of the shared mapping
    std::array<std::uint8_t, kUniverseChannels> universe_{};
    // The sender of the packets in the batch, null until the first one is added. It stays set
    // after a flush, so batch_takes tests for an empty batch before comparing senders.
    ArtNetSender* artnet_sender_ = nullptr;
    SacnSender* sacn_sender_ = nullptr;
};

}  // namespace

std::size_t output_count(const OutputState& state) {
    return state.artnet_outputs.size() + state.udp_outputs.size() + state.sacn_outputs.size();
}

// UDP outputs are left out because the sender collects their streams itself, so they have no place
// in the shared mapping.
std::size_t mapped_universe_count(const OutputState& state) {
    return state.artnet_outputs.size() + state.sacn_outputs.size();
}

OutputFrameReport send_frame(OutputState& state, std::span<const model::LinRgba> pixels, std::uint64_t frame_counter,
                             std::optional<std::size_t> monitor_index) {
    // The round must be open before FrameSender is built, as its constructor takes the pixels from
    // the mapping. The overload below expects a caller that has already opened the round.
    state.mapping.open(pixels, mapped_universe_count(state));
    return send_frame(state, state.mapping, frame_counter, monitor_index);
}

OutputFrameReport send_frame(OutputState& state, SharedMapping& opened, std::uint64_t frame_counter,
                             std::optional<std::size_t> monitor_index) {
    // Declared before the FrameSender is created, so the round closes only after the frame has
    // finished reading the mapping.
    struct Close {
        SharedMapping& mapping;
        ~Close() { mapping.close(); }  // also when the frame ends early
    } close{opened};
    return FrameSender(state, opened, frame_counter, monitor_index).run();
}

namespace {

// Translates a shared index back to its output: with three Art-Net outputs, index 2 is the last of
// them and index 4 is the second sACN output. The order must match the one in FrameSender::run.
const UniverseOutput& mapped_output(const OutputState& state, std::size_t index) {
    const std::size_t artnet = state.artnet_outputs.size();
    return index < artnet ? state.artnet_outputs[index] : state.sacn_outputs[index - artnet];
}

}  // namespace

void map_helped_chunk(const OutputState& state, SharedMapping& mapping, const SharedMapping::Chunk& chunk) {
    struct Done {
        SharedMapping& mapping;
        const SharedMapping::Chunk& chunk;
        ~Done() { mapping.done(chunk); }  // whatever happens: the sender waits for it
    } done{mapping, chunk};
    // The end is exclusive: a chunk from 4 to 8 maps the universes 4, 5, 6 and 7.
    for (std::size_t i = chunk.first; i < chunk.end; ++i) {
        const UniverseOutput& output = mapped_output(state, i);
        // Writes to the place map_output copies from, under the same index. It uses the pixels
        // stored in the chunk itself.
        map_universe(output.slices, output.plan, chunk.pixels, mapping.helped(i));
    }
}

}  // namespace lumavant::engine
