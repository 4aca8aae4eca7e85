// Whole-engine run: the real render thread plays the live effect "regenbogen" (--effect: another
// built-in) on U universes of 170 RGB LEDs each, with the LED preview and the DMX monitor on, and
// sends them over loopback to a receiver that counts packets and checks the sequence numbers of
// every universe. Reported per run: frame rate, render, preview and output time per frame (from
// the loop's own statistics), slow frames, packets lost, the share of rendered frames that went out
// whole, the CPU of every engine thread, and the frame-start jitter four ways (p99 of each, in ms):
//   late  how late the loop began its frames after their deadlines (the loop's own view)
//   hand  the change from one frame to the next of the time from frame start to the hand-over to
//         the output stage (the frame's work before its output)
//   wake  from the hand-over until the output thread began the frame
//   wire  the deviation from the period of the gap between two arrivals of the first universe, as
//         the kernel stamped them at the receiving socket
// The engine maps and sends on its output thread as the studio does, the render thread mapping
// part of each frame from the back in the time it has left before its next one (--one-thread: the
// render thread maps and sends alone), and its threads ask for a raised priority as the studio's
// do (--normal-priority: not). A cheap effect (--effect volltonfarbe) leaves the render thread
// time to spare, so that the output bounds the frame.
// --load N starts N busy threads at normal priority pinned to the engine's cores, for a loaded
// machine that can be repeated.
//
// Beside each run, on the same routing, LEDs and datagrams, the bench measures the output stage
// alone and the floors it is compared with, frame by frame interleaved, in thread CPU time. A floor
// is the fastest plain form of the same work, so that a ratio near 1 says the stage adds little:
//   mapping  the stage's mapping (with packet building) per LED, against its own SSE kernel bare
//            (engine/channel_levels.h): a straight loop over the packets that copies the header and
//            writes every LED's premultiplied r, g, b through channel_levels and the gamma table,
//            then zeroes the unused channels; none of the stage's slices, plans, colour orders,
//            batches or virtual calls. Nothing plainer does the work: each channel must be read,
//            clamped, rounded and looked up, and the kernel does four channels in one go. Beside it
//            the loop of refs/floor/map_floor.c (packets form: scalar clamps, a 4096-entry table)
//            on the same pixels, and the kernel's time as a share of that loop's.
//   sending  the stage's sending per packet, against the bare segmented send of the same datagrams
//            to the same receiver: the same groups (protocol::plan_segment_groups: runs of one size,
//            up to 64 packets and 65,507 bytes) as messages with a UDP_SEGMENT control message, as
//            many as one sendmmsg takes, patching only the sequence byte. Nothing plainer does the
//            work: the kernel must still build and checksum every datagram, and segmentation is how
//            it does that with one pass down the stack per group instead of per datagram. Beside it,
//            as a reference, the per-datagram form: a bare loop of sendmmsg with one datagram per
//            message in batches of the most the call takes (what the stage sent before it segmented,
//            and what it falls back to where the system refuses segmentation).
// and prints each beside its floor as a ratio. An "idle" row gives the render thread's CPU with one
// universe routed and nothing playing; the "machine" row how steady the engine's first core itself
// was (machine_steadiness), so that a slow frame can be told from a stalled core.
//
//   engine_bench                      # U in 1, 64, 256, 600, 1024, 2048; Art-Net and sACN; 5 s each
//   engine_bench --seconds 10 --universes 2048 --protocols sacn --cores 2,3
//   engine_bench --smoke              # one short run per protocol (what CI may run)
//   engine_bench --universes 1,1024,2048 --cores 2,3 --load 2
//   engine_bench --universes 6000,8000 --cores 2,3 --receiver-gro
//   engine_bench --universes 4000 --effect volltonfarbe   # a cheap effect: the output bounds the frame
//
// --cores pins the engine (every thread the studio starts) to those cores and the receiver to the
// next core after them; the receiver asks for a raised priority as the engine does. Not a test: the
// figures depend on the machine and its load.
//
// The receiver reads one datagram per message by default. On loopback the kernel then cuts every
// segmented message back into datagrams for it, and does that work (segmentation, queueing, and
// freeing what the receiver consumed) on the sending thread's core: the default thus shows the
// bound of a sender whose network card has no segmentation offload and pays for the segmentation
// in software. --receiver-gro turns on UDP GRO at the receiving socket, which takes each segmented
// message whole and splits it by the segment size the kernel reports with it (a message without
// one is a single datagram), then counts and checks every datagram as before. That takes the
// loopback receive path off the sending core, as a card with UDP segmentation offload does: it
// cuts the datagrams itself, and the controllers that receive them are other machines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#ifndef UDP_GRO
#define UDP_GRO 104
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "effects/effect_instance.h"
#include "effects/registry.h"
#include "engine/channel_levels.h"
#include "engine/event_sink.h"
#include "engine/output_stage.h"
#include "engine/preview.h"
#include "engine/render_command.h"
#include "engine/render_loop.h"
#include "engine/routing.h"
#include "logging/log.h"
#include "model/effect_definition.h"
#include "protocol/udp_socket.h"
#include "util/thread.h"

namespace {

using namespace lumavant;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLedsPerUniverse = 170;
constexpr double kPeriodNs = 1e9 / 60.0;

std::vector<int> g_engine_cores;
bool g_output_thread = true;  // --one-thread: the render thread maps and sends itself
int g_receiver_core = -1;
bool g_receiver_gro = false;  // --receiver-gro: the receiver takes segmented messages whole (UDP GRO)
std::string g_effect = "regenbogen";  // --effect: the built-in effect played

void pin_current_thread(const std::vector<int>& cores) {
    if (cores.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// CPU time of the calling thread (ns): unlike the wall clock it does not count the time the thread
// waited for a core, which on a shared machine is most of the noise.
double thread_cpu_now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Takes frames as the studio's byte channel does (with room for its 4-byte prefix, so the frame is
// not copied), counts them and lets them go, which hands each buffer back to the stage for reuse.
class CountingPreview final : public engine::PreviewSink {
public:
    util::Status send(std::vector<std::uint8_t> message) override {
        bytes += message.size();
        return {};
    }
    std::size_t room_before() const override { return 4; }
    util::Status send_with_room(util::PooledBuffer message) override {
        bytes += message.size();
        return {};
    }
    std::atomic<std::uint64_t> bytes{0};
};

// The loop's own view of its frames: how late each began after its deadline, and when its output
// stage began (from the frame start).
class LoopObserver final : public engine::FrameObserver {
public:
    void frame_ran(const engine::FrameMarks& marks) override {
        std::lock_guard lock(mutex_);
        if (!marking_) return;
        lateness_ns_.push_back(static_cast<double>(marks.start_lateness.count()));
        if (marks.output_start) output_start_ns_.push_back(static_cast<double>(marks.output_start->count()));
    }
    void output_began(engine::Nanos since_hand_over) override {
        std::lock_guard lock(mutex_);
        if (marking_) output_wake_ns_.push_back(static_cast<double>(since_hand_over.count()));
    }
    void mark(bool on) {
        std::lock_guard lock(mutex_);
        marking_ = on;
        if (on) {
            lateness_ns_.clear();
            output_start_ns_.clear();
            output_wake_ns_.clear();
        }
    }
    std::vector<double> output_wake_ns() {
        std::lock_guard lock(mutex_);
        return output_wake_ns_;
    }
    std::vector<double> lateness_ns() {
        std::lock_guard lock(mutex_);
        return lateness_ns_;
    }
    std::vector<double> output_start_ns() {
        std::lock_guard lock(mutex_);
        return output_start_ns_;
    }

private:
    std::mutex mutex_;
    bool marking_ = false;
    std::vector<double> lateness_ns_;
    std::vector<double> output_start_ns_;
    std::vector<double> output_wake_ns_;
};

// --load N: N threads that keep a core busy at normal priority, pinned one by one to the engine's
// cores, for as long as the object lives.
class BusyLoad {
public:
    explicit BusyLoad(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, i] {
                if (!g_engine_cores.empty()) {
                    pin_current_thread({g_engine_cores[static_cast<std::size_t>(i) % g_engine_cores.size()]});
                }
                ::pthread_setname_np(::pthread_self(), "bench-load");
                volatile std::uint64_t x = 1;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
            });
        }
    }
    ~BusyLoad() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

int g_load_threads = 0;
bool g_raise_priority = true;  // --normal-priority: the engine's threads keep the priority they start with

enum class Protocol { ArtNet, Sacn };

const char* protocol_text(Protocol p) { return p == Protocol::ArtNet ? "Art-Net" : "sACN"; }

// Keeps what the render loop reports about itself: its once-a-second [PERF] figures and slow frames.
class LoopLogListener : public logging::Logger {
public:
    void log(const logging::Record& record) override {
        std::string_view m = record.message;
        std::lock_guard lock(mutex_);
        if (record.level == logging::Level::Debug && m.starts_with("[PERF]")) {
            perf_lines_.emplace_back(m);
        } else if (record.level == logging::Level::Warn && m.starts_with("[JITTER] Frame")) {
            ++slow_frames_;
        } else if (m.starts_with("Thread render-")) {
            // What priority the engine's threads got: printed once.
            if (priority_lines_.insert(std::string(m)).second) {
                std::fprintf(stderr, "  log: %.*s\n", static_cast<int>(m.size()), m.data());
            }
        } else if (record.level <= logging::Level::Warn) {
            std::fprintf(stderr, "  log: %.*s\n", static_cast<int>(m.size()), m.data());
        }
    }
    void reset() {
        std::lock_guard lock(mutex_);
        perf_lines_.clear();
        slow_frames_ = 0;
    }
    std::vector<std::string> perf_lines() {
        std::lock_guard lock(mutex_);
        return perf_lines_;
    }
    std::size_t slow_frames() {
        std::lock_guard lock(mutex_);
        return slow_frames_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> perf_lines_;
    std::set<std::string> priority_lines_;
    std::size_t slow_frames_ = 0;
};

double field_after(const std::string& line, const char* key) {
    std::size_t at = line.find(key);
    return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + std::strlen(key));
}

// How steady the machine itself is, in the same run: one fixed piece of work (three passes over
// 32 MB of floats, about as long as a frame's render at 8,000 universes) 60 times a second on the
// engine's first core, at the engine's priority, for the run's length. On a virtual machine the
// host may slow a virtual core for a while; the guest then counts the lost time as the thread's
// own CPU time, with no page fault and no switch, which no engine can avoid. A piece over 1.5
// times the median is such a stall; a slow engine frame in a run whose machine row shows them is
// not the engine's doing.
std::string machine_steadiness(double seconds) {
    std::vector<double> wall_ms, cpu_ms;
    std::thread worker([&] {
        if (!g_engine_cores.empty()) pin_current_thread({g_engine_cores.front()});
        if (g_raise_priority) (void)util::raise_current_thread_priority();
        std::vector<float> data(8u << 20, 1.0f);
        const auto period = std::chrono::microseconds(16'667);
        auto next = std::chrono::steady_clock::now();
        const auto pieces = static_cast<std::size_t>(seconds * 60.0);
        for (std::size_t k = 0; k < pieces; ++k) {
            next += period;
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_cpu_now_ns();
            for (int pass = 0; pass < 3; ++pass) {
                for (float& x : data) x = x * 0.999f + 1.0f;
            }
            asm volatile("" : : "r"(data.data()) : "memory");
            cpu_ms.push_back((thread_cpu_now_ns() - cpu_start) / 1e6);
            wall_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_until(next);
        }
    });
    worker.join();
    const double median = percentile(wall_ms, 0.5);
    std::size_t over = 0, worst = 0;
    for (std::size_t k = 0; k < wall_ms.size(); ++k) {
        if (wall_ms[k] > 1.5 * median) ++over;
        if (wall_ms[k] > wall_ms[worst]) worst = k;
    }
    if (wall_ms.empty()) return "machine: no pieces";
    return fmt::format("machine: a fixed piece 60 times a second on core {}: median {:.2f} ms, p99 {:.2f}, "
                       "max {:.2f} ({:.2f}x the median; its own CPU {:.2f} ms); {} of {} pieces over 1.5x the "
                       "median",
                       g_engine_cores.empty() ? -1 : g_engine_cores.front(), median,
                       percentile(wall_ms, 0.99), wall_ms[worst], wall_ms[worst] / median,
                       cpu_ms[worst], over, wall_ms.size());
}

// Counts the packets of every universe and the gaps in their sequence numbers.
class Receiver {
public:
    Receiver(Protocol protocol, bool gro) : protocol_(protocol), gro_(gro) {
        socket_ = std::move(protocol::UdpSocket::open()).value();
        // With UDP GRO a segmented message reaches the socket whole, as one buffer with its segment
        // size, instead of being cut into datagrams on the sender's side of loopback.
        int enable = 1;
        if (gro_ && ::setsockopt(socket_.native_handle(), SOL_UDP, UDP_GRO, &enable, sizeof enable) != 0) {
            std::fprintf(stderr, "receiver: UDP_GRO refused: %s\n", std::strerror(errno));
            std::exit(2);
        }
        int size = 64 << 20;
        // As root the buffer may exceed the system's cap; otherwise take what the cap allows.
        if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        // The kernel stamps each datagram as it reaches the socket, so that the arrival times do not
        // depend on when this thread gets a core.
        int on = 1;
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        (void)socket_.bind({protocol::ipv4(127, 0, 0, 1), 0});
        port_ = socket_.local_endpoint().value().port;
        thread_ = std::thread([this] {
            if (g_receiver_core >= 0) pin_current_thread({g_receiver_core});
            // It stands for the controllers on the network, which do not share the machine: on a
            // busy one it must not fall behind and drop what the engine sent.
            (void)util::raise_current_thread_priority();
            run();
        });
    }
    ~Receiver() {
        stop_ = true;
        thread_.join();
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
    std::uint64_t packets() const { return packets_.load(); }
    std::uint64_t lost() const { return lost_.load(); }
    // Messages longer than the receive buffer (their tail is lost, and shows as lost packets).
    std::uint64_t truncated() const { return truncated_.load(); }
    // Arrival times (ns) of the packets of the first universe: one per frame.
    void mark_frames(bool on) {
        std::lock_guard lock(frames_mutex_);
        marking_ = on;
        if (on) arrivals_.clear();
    }
    std::vector<double> frame_arrivals() {
        std::lock_guard lock(frames_mutex_);
        return arrivals_;
    }

private:
    void run() {
        // A coalesced message holds up to 64 KiB of datagrams; a single one at most 700 bytes.
        constexpr std::size_t kBatch = 64;
        const std::size_t buffer_size = gro_ ? 65536 : 700;
        struct alignas(cmsghdr) Control {
            char bytes[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(int))];
        };
        std::vector<std::uint8_t> buffers(kBatch * buffer_size);
        std::vector<Control> controls(kBatch);
        std::array<mmsghdr, kBatch> messages{};
        std::array<iovec, kBatch> vectors{};
        while (!stop_) {
            pollfd entry{socket_.native_handle(), POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            for (std::size_t i = 0; i < kBatch; ++i) {
                vectors[i] = {buffers.data() + i * buffer_size, buffer_size};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_control = controls[i].bytes;
                messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
            }
            int got = ::recvmmsg(socket_.native_handle(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            double read_at = realtime_ns();
            for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(got, 0)); ++i) {
                msghdr& header = messages[i].msg_hdr;
                arrival_ns_ = kernel_stamp_ns(header).value_or(read_at);
                const std::uint8_t* data = buffers.data() + i * buffer_size;
                std::size_t length = messages[i].msg_len;
                if ((header.msg_flags & MSG_TRUNC) != 0) ++truncated_;
                // Every datagram of a coalesced message has the segment size but the last, which may
                // be shorter; without the control message the buffer is one datagram.
                std::size_t segment = gro_ ? gro_segment_size(header).value_or(length) : length;
                if (segment == 0) segment = length;
                for (std::size_t at = 0; at < length; at += segment) {
                    count(data + at, std::min(segment, length - at));
                }
            }
        }
    }

    // The segment size of a coalesced message (UDP_GRO control message), if it has one.
    static std::optional<std::size_t> gro_segment_size(msghdr& header) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
            int size = 0;
            std::memcpy(&size, CMSG_DATA(c), sizeof size);
            if (size > 0) return static_cast<std::size_t>(size);
        }
        return std::nullopt;
    }

    static double realtime_ns() {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    }

    // The SO_TIMESTAMPNS stamp of a received datagram (CLOCK_REALTIME, as read stamps are).
    static std::optional<double> kernel_stamp_ns(msghdr& header) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
        }
        return std::nullopt;
    }

    void count(const std::uint8_t* p, std::size_t length) {
        std::uint16_t universe = 0;
        std::uint8_t sequence = 0;
        if (protocol_ == Protocol::ArtNet && length == 530) {
            universe = static_cast<std::uint16_t>(p[14] | (p[15] << 8));
            sequence = p[12];
        } else if (protocol_ == Protocol::Sacn && length == 638) {
            universe = static_cast<std::uint16_t>((p[113] << 8) | p[114]);
            sequence = p[111];
        } else {
            return;
        }
        ++packets_;
        if (universe == first_universe_) {
            std::lock_guard lock(frames_mutex_);
            if (marking_) arrivals_.push_back(arrival_ns_);
        }
        auto [entry, first] = last_.try_emplace(universe, sequence);
        if (first) return;
        // Art-Net runs 1..255 and skips 0 (counted here as 0..254); E1.31 runs 0..255.
        int offset = protocol_ == Protocol::ArtNet ? 1 : 0;
        int cycle = 256 - offset;
        int expected = (entry->second - offset + 1) % cycle;
        int gap = (sequence - offset - expected + cycle) % cycle;
        lost_ += static_cast<std::uint64_t>(gap);
        entry->second = sequence;
    }

    Protocol protocol_;
    bool gro_ = false;
    protocol::UdpSocket socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> packets_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> truncated_{0};
    std::unordered_map<std::uint16_t, std::uint8_t> last_;
    std::uint16_t first_universe_ = 0;
    double arrival_ns_ = 0;
    std::mutex frames_mutex_;
    bool marking_ = false;
    std::vector<double> arrivals_;
    std::thread thread_;

public:
    void set_first_universe(std::uint16_t u) { first_universe_ = u; }
};

engine::DeviceRouting make_routing(Protocol protocol, std::size_t universes, const std::string& target) {
    engine::DeviceRouting routing;
    routing.led_count = universes * kLedsPerUniverse;
    for (std::size_t u = 0; u < universes; ++u) {
        engine::UniverseOutput output;
        output.target = target;
        output.universe = static_cast<std::uint16_t>(u + (protocol == Protocol::Sacn ? 1 : 0));
        engine::FixtureSlice slice;
        slice.fixture_id = fmt::format("fixture-{}", u);
        slice.mapper = engine::create_channel_mapper(model::LedType::RGB, 4000);
        slice.first_led = u * kLedsPerUniverse;
        slice.led_count = kLedsPerUniverse;
        slice.start_channel = 1;
        output.slices.push_back(std::move(slice));
        (protocol == Protocol::ArtNet ? routing.artnet_outputs : routing.sacn_outputs).push_back(std::move(output));
    }
    return routing;
}

// CPU time (ns) of every thread of the process by name (threads of one name summed), from the
// scheduler's statistics.
std::map<std::string, std::uint64_t> thread_cpu_ns() {
    std::map<std::string, std::uint64_t> cpu;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return cpu;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream schedstat(dir + "/schedstat");
        std::uint64_t ns = 0;
        if (schedstat >> ns) cpu[name] += ns;
    }
    ::closedir(tasks);
    return cpu;
}

// The engine's threads: all but the bench's own (its main thread and the receiver).
std::string engine_cpu_text(const std::map<std::string, std::uint64_t>& before,
                            const std::map<std::string, std::uint64_t>& after, double wall_s) {
    std::string text;
    for (const auto& [name, ns] : after) {
        if (name == "engine_bench" || name == "receiver" || name == "bench-load") continue;
        auto b = before.find(name);
        double used = static_cast<double>(ns - (b == before.end() ? 0 : b->second)) / 1e9;
        double share = 100.0 * used / wall_s;
        if (share < 0.05) continue;
        text += fmt::format("{}{}={:.1f}%", text.empty() ? "" : " ", name, share);
    }
    return text;
}

struct Split {
    double mapping_ns_per_led = 0;  // median over the frames
    double sending_us_per_packet = 0;
    double mapping_floor_ns_per_led = 0;
    double reference_floor_ns_per_led = 0;  // map_floor.c's loop
    double sending_floor_us_per_packet = 0;   // the segmented send
    double datagram_floor_us_per_packet = 0;  // one datagram per message (reference)
};

std::vector<model::LinRgba> bench_pixels(std::size_t n) {
    std::vector<model::LinRgba> pixels(n);
    for (std::size_t i = 0; i < n; ++i) {
        pixels[i] = model::LinRgba::opaque(static_cast<float>(i % 97) / 97.0f, 0.5f, 0.25f);
    }
    return pixels;
}

constexpr std::uint8_t kArtDmxHeader[18] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x50, 0, 14, 1, 0, 0, 0, 2, 0};

// The mapping floor: the stage's SSE kernel bare on the same pixels into 530-byte packets.
double mapping_floor_ns(const std::vector<model::LinRgba>& pixels, std::size_t universes,
                        std::vector<std::uint8_t>& packets) {
    const std::uint8_t* table = engine::gamma_table().data();
    double t0 = thread_cpu_now_ns();
    for (std::size_t u = 0; u < universes; ++u) {
        std::uint8_t* p = packets.data() + u * 530;
        std::memcpy(p, kArtDmxHeader, sizeof kArtDmxHeader);
        p[14] = static_cast<std::uint8_t>(u & 0xFF);
        p[15] = static_cast<std::uint8_t>((u >> 8) & 0x7F);
        std::uint8_t* d = p + 18;
        const model::LinRgba* px = pixels.data() + u * kLedsPerUniverse;
        for (const model::LinRgba* end = px + kLedsPerUniverse; px != end; ++px, d += 3) {
            engine::kernel::write_gamma<3>(engine::kernel::premultiplied_rgb(*px), table, d);
        }
        std::memset(d, 0, 512 - 3 * kLedsPerUniverse);
    }
    return thread_cpu_now_ns() - t0;
}

// The packets loop of refs/floor/map_floor.c, as it stands there (its own 4096-entry table).
std::uint8_t g_reference_table[4096];

inline std::uint8_t reference_g(float x) {
    x = x > 0.0f ? x : 0.0f; /* NaN compares false: 0 */
    x = x < 1.0f ? x : 1.0f;
    return g_reference_table[(int)(x * 4095.0f + 0.5f)];
}

void reference_map_lin24(const float* px, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = px + 6 * i;
        out[3 * i] = reference_g(p[0] * p[3]);
        out[3 * i + 1] = reference_g(p[1] * p[3]);
        out[3 * i + 2] = reference_g(p[2] * p[3]);
    }
}

double reference_floor_ns(const std::vector<model::LinRgba>& pixels, std::size_t universes,
                          std::vector<std::uint8_t>& packets) {
    static const bool filled = [] {
        for (int i = 0; i < 4096; ++i) {
            g_reference_table[i] = static_cast<std::uint8_t>(std::lrint(std::pow(static_cast<float>(i) / 4095.0f, 2.2f) * 255.0f));
        }
        return true;
    }();
    (void)filled;
    const float* px = &pixels.front().r;
    const std::size_t n = pixels.size(), per_universe = kLedsPerUniverse;
    double t0 = thread_cpu_now_ns();
    for (std::size_t u = 0; u < universes; ++u) {
        std::uint8_t* p = packets.data() + u * 530;
        std::memcpy(p, "Art-Net\0", 8);
        p[8] = 0x00; p[9] = 0x50; p[10] = 0; p[11] = 14; p[12] = 1; p[13] = 0;
        p[14] = (std::uint8_t)(u & 0xFF); p[15] = (std::uint8_t)((u >> 8) & 0x7F); p[16] = 2; p[17] = 0;
        std::size_t first = u * per_universe, count = n - first < per_universe ? n - first : per_universe;
        reference_map_lin24(px + 6 * first, count, p + 18);
        std::memset(p + 18 + 3 * count, 0, 512 - 3 * count);
    }
    return thread_cpu_now_ns() - t0;
}

// The datagrams of one frame, their sequence bytes patched as a sender does, as message headers
// for sendmmsg: one datagram per message, or (segmented) one message per segment group with its
// segment size in a control message. `to` null: the connected peer.
struct FrameMessages {
    std::vector<iovec> vectors;
    std::vector<mmsghdr> messages;
    std::vector<protocol::SegmentControl> controls;
    std::vector<std::size_t> sizes;
    std::vector<protocol::SegmentGroup> groups;
    sockaddr_in addr{};

    void build(std::vector<std::uint8_t>& packets, std::size_t size, std::size_t count, const sockaddr_in* to,
               bool segmented) {
        vectors.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* p = packets.data() + i * size;
            p[12] = static_cast<std::uint8_t>(p[12] % 255 + 1);  // sequence, as a sender patches it
            vectors[i] = iovec{p, size};
        }
        if (segmented) {
            sizes.assign(count, size);
            protocol::plan_segment_groups(sizes, groups);
        } else {
            groups.assign(count, protocol::SegmentGroup{1, size});
        }
        messages.resize(groups.size());
        controls.resize(groups.size());
        if (to) addr = *to;
        std::size_t first = 0;
        for (std::size_t k = 0; k < groups.size(); ++k) {
            protocol::fill_group_message(messages[k], &vectors[first], groups[k], to ? &addr : nullptr, controls[k]);
            first += groups[k].count;
        }
    }
};

// A sending floor: the datagrams of one frame from a socket of the same kind (connected for
// Art-Net, send-to for sACN), segmented or one per message, in sendmmsg calls of the most messages
// one takes; the thread's CPU time inside the calls.
double sending_floor_ns(protocol::UdpSocket& socket, const protocol::Ipv4Endpoint& to, bool connected,
                        std::vector<std::uint8_t>& packets, std::size_t size, std::size_t count, bool segmented) {
    static FrameMessages frame;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port);
    addr.sin_addr.s_addr = htonl(to.address);
    frame.build(packets, size, count, connected ? nullptr : &addr, segmented);
    constexpr std::size_t kBatch = protocol::kMaxSendBatch;
    double spent = 0;
    for (std::size_t i = 0; i < frame.messages.size(); i += kBatch) {
        std::size_t n = std::min(kBatch, frame.messages.size() - i);
        double t0 = thread_cpu_now_ns();
        ::sendmmsg(socket.native_handle(), frame.messages.data() + i, static_cast<unsigned>(n), MSG_DONTWAIT);
        spent += thread_cpu_now_ns() - t0;
    }
    return spent;
}

// The output stage alone on the same routing, frames 16 ms apart as in the loop, interleaved frame
// by frame with the two floors on the same pixels and datagrams. The stage's thread CPU time is
// split into mapping and sending in the proportion of its own (wall-clock) timers.
Split measure_output_split(Protocol protocol, std::size_t universes, const std::string& target, int frames) {
    engine::OutputState state;
    std::vector<model::LinRgba> pixels;
    std::vector<model::LinRgba> scratch;
    (void)engine::apply_device_config_step(state, make_routing(protocol, universes, target), pixels, scratch);
    pixels = bench_pixels(pixels.size());

    const std::size_t size = protocol == Protocol::ArtNet ? 530 : 638;
    std::vector<std::uint8_t> packets(universes * std::max<std::size_t>(size, 530));
    auto socket = std::move(protocol::UdpSocket::open()).value();
    auto to = protocol::resolve_host_port(target).value().front();
    bool connected = protocol == Protocol::ArtNet;
    if (connected) (void)socket.connect(to);
    (void)socket.set_nonblocking();

    std::vector<double> map_ns, send_ns, map_floor, reference_floor, send_floor, datagram_floor;
    for (int f = 0; f < frames; ++f) {
        double t0 = thread_cpu_now_ns();
        engine::OutputFrameReport report = engine::send_frame(state, pixels, static_cast<std::uint64_t>(f) + 1);
        double cpu = thread_cpu_now_ns() - t0;
        auto mapping = static_cast<double>(report.mapping_time.count());
        auto sending = static_cast<double>(report.sending_time.count());
        double share = mapping + sending > 0 ? mapping / (mapping + sending) : 0.0;
        map_ns.push_back(cpu * share);
        send_ns.push_back(cpu * (1.0 - share));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        map_floor.push_back(mapping_floor_ns(pixels, universes, packets));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        reference_floor.push_back(reference_floor_ns(pixels, universes, packets));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        send_floor.push_back(sending_floor_ns(socket, to, connected, packets, size, universes, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        datagram_floor.push_back(sending_floor_ns(socket, to, connected, packets, size, universes, false));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    double leds = static_cast<double>(universes * kLedsPerUniverse);
    double count = static_cast<double>(universes);
    Split split;
    split.mapping_ns_per_led = percentile(map_ns, 0.5) / leds;
    split.sending_us_per_packet = percentile(send_ns, 0.5) / count / 1e3;
    split.mapping_floor_ns_per_led = percentile(map_floor, 0.5) / leds;
    split.reference_floor_ns_per_led = percentile(reference_floor, 0.5) / leds;
    split.sending_floor_us_per_packet = percentile(send_floor, 0.5) / count / 1e3;
    split.datagram_floor_us_per_packet = percentile(datagram_floor, 0.5) / count / 1e3;
    return split;
}

bool run_one(Protocol protocol, std::size_t universes, double seconds, bool idle, LoopLogListener& listener,
             std::vector<std::string>& split_rows) {
    Receiver receiver(protocol, g_receiver_gro);
    receiver.set_first_universe(protocol == Protocol::Sacn ? 1 : 0);
    BusyLoad load(g_load_threads);
    auto preview = std::make_shared<CountingPreview>();
    auto observer = std::make_shared<LoopObserver>();
    engine::RenderLoopOptions options;
    options.events = std::make_shared<engine::NullEventSink>();
    options.output_thread = g_output_thread;
    options.observer = observer;
    options.raise_priority = g_raise_priority;
    auto sender = engine::start_render_loop(options);
    if (!sender) {
        std::fprintf(stderr, "render loop: %s\n", sender.error().c_str());
        return false;
    }
    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);
    auto instance = effects::instantiate_effect(registry, model::make_builtin_effect_definition(g_effect));
    if (!instance) {
        std::fprintf(stderr, "%s: %s\n", g_effect.c_str(), instance.error().c_str());
        return false;
    }
    (void)engine::try_send_render_command(
        *sender, engine::cmd::ApplyDeviceConfig{make_routing(protocol, universes, receiver.target())});
    (void)engine::try_send_render_command(*sender, engine::cmd::SetPreviewChannel{preview});
    (void)engine::try_send_render_command(*sender, engine::cmd::SetDmxMonitor{0});
    if (!idle) {
        (void)engine::try_send_render_command(
            *sender, engine::cmd::StartEffect{"bench", g_effect, std::nullopt, std::move(instance).value(), {}});
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // sockets open, caches warm
    listener.reset();
    receiver.mark_frames(true);
    observer->mark(true);
    std::uint64_t packets0 = receiver.packets();
    std::uint64_t lost0 = receiver.lost();
    auto cpu0 = thread_cpu_ns();
    Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto cpu1 = thread_cpu_ns();
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    receiver.mark_frames(false);
    observer->mark(false);
    (void)engine::try_send_render_command(*sender, engine::cmd::Shutdown{});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last packets arrive
    std::uint64_t packets = receiver.packets() - packets0;
    std::uint64_t lost = receiver.lost() - lost0;
    if (receiver.truncated() > 0) {
        std::fprintf(stderr, "  receiver: %llu messages truncated\n",
                     static_cast<unsigned long long>(receiver.truncated()));
    }

    double fps = 0, render_ms = 0, preview_ms = 0, output_ms = 0;
    auto lines = listener.perf_lines();
    for (const std::string& line : lines) {
        fps += field_after(line, "fps=");
        render_ms += field_after(line, "render=");
        preview_ms += field_after(line, "preview=");
        output_ms += field_after(line, "output=");
    }
    if (!lines.empty()) {
        fps /= static_cast<double>(lines.size());
        render_ms /= static_cast<double>(lines.size());
        preview_ms /= static_cast<double>(lines.size());
        output_ms /= static_cast<double>(lines.size());
    }
    std::vector<double> arrivals = receiver.frame_arrivals();
    std::vector<double> jitter;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        jitter.push_back(std::fabs(arrivals[i] - arrivals[i - 1] - kPeriodNs));
    }
    // The variation that the frame's own work before its hand-over to the output stage adds to the
    // gap between frames.
    std::vector<double> output_starts = observer->output_start_ns();
    std::vector<double> output_jitter;
    for (std::size_t i = 1; i < output_starts.size(); ++i) {
        output_jitter.push_back(std::fabs(output_starts[i] - output_starts[i - 1]));
    }
    auto render_cpu = [&](const std::map<std::string, std::uint64_t>& m) {
        auto at = m.find("render-loop");
        return at == m.end() ? 0.0 : static_cast<double>(at->second);
    };
    double cpu_ms = (render_cpu(cpu1) - render_cpu(cpu0)) / 1e6;

    // Frames sent whole, as a share of the frames the loop rendered: below 100 % when the output
    // thread was still busy with the frame before.
    double sent_share = fps > 0 ? 100.0 * static_cast<double>(packets) /
                                      (static_cast<double>(universes) * fps * wall)
                                : 0.0;
    std::printf("%-8s %5zu %7zu %4d %6.1f %8.2f %8.2f %8.2f %7.1f%% %5zu %9llu %6.1f%% %6llu %8.3f %8.3f %8.3f %8.3f  %s\n",
                idle ? "idle" : protocol_text(protocol), universes, universes * kLedsPerUniverse, g_load_threads, fps,
                render_ms, preview_ms, output_ms, 100.0 * cpu_ms / (wall * 1000.0), listener.slow_frames(),
                static_cast<unsigned long long>(packets), idle ? 0.0 : sent_share, static_cast<unsigned long long>(lost),
                percentile(observer->lateness_ns(), 0.99) / 1e6, percentile(output_jitter, 0.99) / 1e6,
                percentile(observer->output_wake_ns(), 0.99) / 1e6, percentile(jitter, 0.99) / 1e6,
                engine_cpu_text(cpu0, cpu1, wall).c_str());
    std::fflush(stdout);
    if (!idle) {
        Split split = measure_output_split(protocol, universes, receiver.target(), 30);
        split_rows.push_back(fmt::format(
            "{:<8} {:>5} {:>9.2f} {:>9.2f} {:>6.2f}x {:>9.2f} {:>6.2f}x {:>9.3f} {:>9.3f} {:>6.2f}x {:>9.3f} {:>6.2f}x",
            protocol_text(protocol),
            universes, split.mapping_ns_per_led, split.mapping_floor_ns_per_led,
            split.mapping_ns_per_led / split.mapping_floor_ns_per_led, split.reference_floor_ns_per_led,
            split.mapping_floor_ns_per_led / split.reference_floor_ns_per_led, split.sending_us_per_packet,
            split.sending_floor_us_per_packet, split.sending_us_per_packet / split.sending_floor_us_per_packet,
            split.datagram_floor_us_per_packet,
            split.sending_floor_us_per_packet / split.datagram_floor_us_per_packet));
    }
    return true;
}

std::vector<std::size_t> parse_list(const std::string& text) {
    std::vector<std::size_t> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoul(item));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    std::vector<std::size_t> universes = {1, 64, 256, 600, 1024, 2048};
    std::vector<Protocol> protocols = {Protocol::ArtNet, Protocol::Sacn};
    bool with_idle = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--seconds") {
            seconds = std::atof(next().c_str());
        } else if (arg == "--universes") {
            universes = parse_list(next());
        } else if (arg == "--protocols") {
            std::string which = next();
            protocols.clear();
            if (which.find("artnet") != std::string::npos) protocols.push_back(Protocol::ArtNet);
            if (which.find("sacn") != std::string::npos) protocols.push_back(Protocol::Sacn);
        } else if (arg == "--cores") {
            for (std::size_t c : parse_list(next())) g_engine_cores.push_back(static_cast<int>(c));
        } else if (arg == "--load") {
            g_load_threads = std::atoi(next().c_str());
        } else if (arg == "--normal-priority") {
            g_raise_priority = false;
        } else if (arg == "--one-thread") {
            g_output_thread = false;
        } else if (arg == "--receiver-gro") {
            g_receiver_gro = true;
        } else if (arg == "--effect") {
            g_effect = next();
        } else if (arg == "--no-idle") {
            with_idle = false;
        } else if (arg == "--smoke") {
            seconds = 1.0;
            universes = {4};
        } else {
            std::fprintf(stderr, "usage: engine_bench [--seconds S] [--universes 1,64,...] [--protocols artnet,sacn] "
                                 "[--cores 2,3] [--load N] [--normal-priority] [--one-thread] [--receiver-gro] [--effect NAME] [--no-idle] "
                                 "[--smoke]\n");
            return 2;
        }
    }
    if (!g_engine_cores.empty()) {
        g_receiver_core = (*std::max_element(g_engine_cores.begin(), g_engine_cores.end()) + 1) %
                          static_cast<int>(std::thread::hardware_concurrency());
        // Every thread the engine starts from here on inherits the engine's cores.
        pin_current_thread(g_engine_cores);
    }

    auto listener = std::make_shared<LoopLogListener>();
    logging::replace_logger(listener);
    logging::set_max_level(logging::LevelFilter::Debug);

    std::printf("receiver: %s\n", g_receiver_gro ? "UDP GRO (segmented messages taken whole and split)"
                                                : "per datagram (segmented messages cut on the sending side)");
    std::printf("%-8s %5s %7s %4s %6s %8s %8s %8s %8s %5s %9s %7s %6s %8s %8s %8s %8s  %s\n", "proto", "U", "LEDs",
                "load", "fps", "render", "preview", "output", "render", "slow", "packets", "sent", "lost", "late p99", "hand p99",
                "wake p99", "wire p99", "engine threads");
    std::printf("%-8s %5s %7s %4s %6s %8s %8s %8s %8s %5s %9s %7s %6s %8s %8s %8s %8s  %s\n", "", "", "", "thr", "",
                "ms", "ms", "ms", "thr cpu", "", "", "frames", "", "ms", "ms", "ms", "ms", "(share of one core)");
    bool ok = true;
    std::vector<std::string> split_rows;
    if (with_idle) ok = run_one(Protocol::ArtNet, 1, seconds, true, *listener, split_rows) && ok;
    const std::string machine_row = machine_steadiness(seconds);
    for (Protocol protocol : protocols) {
        for (std::size_t u : universes) ok = run_one(protocol, u, seconds, false, *listener, split_rows) && ok;
    }
    // map: the stage's mapping; kernel: its floor, the bare SSE kernel; map_floor.c: the reference
    // loop, with the kernel's time as a share of it; send: the stage's sending; gso: its floor, the
    // bare segmented send; sendmmsg: one datagram per message, with the floor's time as a share of it.
    std::printf("\n%-8s %5s %9s %9s %7s %9s %7s %9s %9s %7s %9s %7s\n", "proto", "U", "map", "kernel", "ratio",
                "map_floor", "kernel", "send", "gso", "ratio", "sendmmsg", "gso");
    std::printf("%-8s %5s %9s %9s %7s %9s %7s %9s %9s %7s %9s %7s\n", "", "", "ns/LED", "floor", "", ".c ns/LED",
                "/.c", "us/pkt", "floor", "", "per dgram", "/dgram");
    for (const std::string& row : split_rows) std::printf("%s\n", row.c_str());
    std::printf("\n%s\n", machine_row.c_str());
    logging::replace_logger(nullptr);
    return ok ? 0 : 1;
}
