// Whole-engine run: the real render thread plays the live effect "regenbogen" on U universes of 170
// RGB LEDs each and sends them over loopback to a receiver that counts packets and checks the
// sequence numbers of every universe. Reported per run: frame rate, render and output time per frame
// (from the loop's own statistics), the output split into mapping and sending (measured beside the
// loop on the same routing), the render thread's CPU time, slow frames and packets lost.
//
//   engine_bench                      # U in 1, 64, 256, 600, 1024; Art-Net and sACN; 5 s each
//   engine_bench --seconds 10 --universes 600 --protocols sacn
//   engine_bench --smoke              # one short run per protocol (what CI may run)
//
// Not a test: the figures depend on the machine. The aim is 600 universes (102,000 LEDs) at 60 fps
// with no slow frame, no loss and at most 8 ms of work per frame on one core.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "effects/effect_instance.h"
#include "effects/registry.h"
#include "engine/output_stage.h"
#include "engine/render_command.h"
#include "engine/render_loop.h"
#include "engine/routing.h"
#include "logging/log.h"
#include "model/effect_definition.h"
#include "protocol/udp_socket.h"

namespace {

using namespace lumavant;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLedsPerUniverse = 170;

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
    std::size_t slow_frames_ = 0;
};

double field_after(const std::string& line, const char* key) {
    std::size_t at = line.find(key);
    return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + std::strlen(key));
}

// Counts the packets of every universe and the gaps in their sequence numbers.
class Receiver {
public:
    explicit Receiver(Protocol protocol) : protocol_(protocol) {
        socket_ = std::move(protocol::UdpSocket::open()).value();
        int size = 64 << 20;
        // As root the buffer may exceed the system's cap; otherwise take what the cap allows.
        if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        (void)socket_.bind({protocol::ipv4(127, 0, 0, 1), 0});
        port_ = socket_.local_endpoint().value().port;
        thread_ = std::thread([this] { run(); });
    }
    ~Receiver() {
        stop_ = true;
        thread_.join();
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
    std::uint64_t packets() const { return packets_.load(); }
    std::uint64_t lost() const { return lost_.load(); }

private:
    void run() {
        constexpr int kBatch = 64;
        std::vector<std::array<std::uint8_t, 700>> buffers(kBatch);
        std::array<mmsghdr, kBatch> messages{};
        std::array<iovec, kBatch> vectors{};
        while (!stop_) {
            pollfd entry{socket_.native_handle(), POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            for (int i = 0; i < kBatch; ++i) {
                vectors[static_cast<std::size_t>(i)] = {buffers[static_cast<std::size_t>(i)].data(), 700};
                messages[static_cast<std::size_t>(i)] = {};
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_iov = &vectors[static_cast<std::size_t>(i)];
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_iovlen = 1;
            }
            int got = ::recvmmsg(socket_.native_handle(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            for (int i = 0; i < got; ++i) {
                count(buffers[static_cast<std::size_t>(i)], messages[static_cast<std::size_t>(i)].msg_len);
            }
        }
    }

    void count(const std::array<std::uint8_t, 700>& p, unsigned length) {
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
    protocol::UdpSocket socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> packets_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::unordered_map<std::uint16_t, std::uint8_t> last_;
    std::thread thread_;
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

// CPU time (ns) of the thread named "render-loop", from the scheduler's statistics.
std::optional<std::uint64_t> render_thread_cpu_ns() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return std::nullopt;
    std::optional<std::uint64_t> cpu;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "render-loop") continue;
        std::ifstream schedstat(dir + "/schedstat");
        std::uint64_t ns = 0;
        if (schedstat >> ns) cpu = ns;
    }
    ::closedir(tasks);
    return cpu;
}

struct Split {
    double mapping_ms = 0;
    double sending_ms = 0;
};

// The output stage alone on the same routing, to split its time into mapping and sending.
Split measure_output_split(Protocol protocol, std::size_t universes, const std::string& target, int frames) {
    engine::OutputState state;
    std::vector<model::LinRgba> pixels;
    std::vector<model::LinRgba> scratch;
    (void)engine::apply_device_config_step(state, make_routing(protocol, universes, target), pixels, scratch);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = model::LinRgba::opaque(static_cast<float>(i % 97) / 97.0f, 0.5f, 0.25f);
    }
    Split split;
    for (int f = 0; f < frames; ++f) {
        engine::OutputFrameReport report = engine::send_frame(state, pixels, static_cast<std::uint64_t>(f) + 1);
        split.mapping_ms += std::chrono::duration<double, std::milli>(report.mapping_time).count();
        split.sending_ms += std::chrono::duration<double, std::milli>(report.sending_time).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    split.mapping_ms /= frames;
    split.sending_ms /= frames;
    return split;
}

bool run_one(Protocol protocol, std::size_t universes, double seconds, LoopLogListener& listener) {
    Receiver receiver(protocol);
    auto sender = engine::start_render_loop({});
    if (!sender) {
        std::fprintf(stderr, "render loop: %s\n", sender.error().c_str());
        return false;
    }
    effects::EffectRegistry registry;
    effects::register_builtin_effects(registry);
    auto instance = effects::instantiate_effect(registry, model::make_builtin_effect_definition("regenbogen"));
    if (!instance) {
        std::fprintf(stderr, "regenbogen: %s\n", instance.error().c_str());
        return false;
    }
    (void)engine::try_send_render_command(
        *sender, engine::cmd::ApplyDeviceConfig{make_routing(protocol, universes, receiver.target())});
    (void)engine::try_send_render_command(
        *sender, engine::cmd::StartEffect{"bench", "regenbogen", std::nullopt, std::move(instance).value(), {}});

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // sockets open, caches warm
    listener.reset();
    std::uint64_t packets0 = receiver.packets();
    std::uint64_t lost0 = receiver.lost();
    std::uint64_t cpu0 = render_thread_cpu_ns().value_or(0);
    Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::uint64_t cpu1 = render_thread_cpu_ns().value_or(0);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)engine::try_send_render_command(*sender, engine::cmd::Shutdown{});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last packets arrive
    std::uint64_t packets = receiver.packets() - packets0;
    std::uint64_t lost = receiver.lost() - lost0;

    double fps = 0, render_ms = 0, output_ms = 0;
    auto lines = listener.perf_lines();
    for (const std::string& line : lines) {
        fps += field_after(line, "fps=");
        render_ms += field_after(line, "render=");
        output_ms += field_after(line, "output=");
    }
    if (!lines.empty()) {
        fps /= static_cast<double>(lines.size());
        render_ms /= static_cast<double>(lines.size());
        output_ms /= static_cast<double>(lines.size());
    }
    double frames = static_cast<double>(packets + lost) / static_cast<double>(universes);
    double cpu_ms = static_cast<double>(cpu1 - cpu0) / 1e6;
    Split split = measure_output_split(protocol, universes, receiver.target(), 30);

    std::printf("%-8s %5zu %7zu %6.1f %8.2f %8.2f %8.2f %8.2f %6.1f%% %8.2f %5zu %9llu %6llu\n", protocol_text(protocol),
                universes, universes * kLedsPerUniverse, fps, render_ms, output_ms, split.mapping_ms,
                split.sending_ms, 100.0 * cpu_ms / (wall * 1000.0), frames > 0 ? cpu_ms / frames : 0.0,
                listener.slow_frames(), static_cast<unsigned long long>(packets),
                static_cast<unsigned long long>(lost));
    std::fflush(stdout);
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
    std::vector<std::size_t> universes = {1, 64, 256, 600, 1024};
    std::vector<Protocol> protocols = {Protocol::ArtNet, Protocol::Sacn};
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
        } else if (arg == "--smoke") {
            seconds = 1.0;
            universes = {4};
        } else {
            std::fprintf(stderr, "usage: engine_bench [--seconds S] [--universes 1,64,...] [--protocols artnet,sacn] "
                                 "[--smoke]\n");
            return 2;
        }
    }

    auto listener = std::make_shared<LoopLogListener>();
    logging::replace_logger(listener);
    logging::set_max_level(logging::LevelFilter::Debug);

    std::printf("%-8s %5s %7s %6s %8s %8s %8s %8s %7s %8s %5s %9s %6s\n", "proto", "U", "LEDs", "fps", "render",
                "output", "mapping", "sending", "cpu", "work/fr", "slow", "packets", "lost");
    std::printf("%-8s %5s %7s %6s %8s %8s %8s %8s %7s %8s %5s %9s %6s\n", "", "", "", "", "ms", "ms", "ms", "ms",
                "1 core", "ms", "", "", "");
    bool ok = true;
    for (Protocol protocol : protocols) {
        for (std::size_t u : universes) ok = run_one(protocol, u, seconds, *listener) && ok;
    }
    logging::replace_logger(nullptr);
    return ok ? 0 : 1;
}
