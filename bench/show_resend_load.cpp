// The output of the real program while a window re-sends its show: the studio held to 2 cores (as
// `taskset` does; SHOW_RESEND_CORES picks others) plays a show of 1,000 script segments and is
// left alone, then gets the show again with set_sequence every 20 ms with only its label changed,
// then every 20 ms with new scripts for 20 of its segments each time. The window sends on its
// schedule without a baseRevision and without waiting for the answers, and reads the replies and
// the "sequence-replaced" events on a thread of its own, as a page does. For each phase: the sends
// made per second, the replies and events that came, the p50 and the lowest fps of
// "render-stats", the ArtDmx packets a receiver on 127.0.0.1 got per second and the CPU the studio
// used; the quiet phase of the same run is the floor the fps are given as a ratio to.
// /proc/loadavg is printed with the figures: they mean little on a machine busy otherwise.
//
//   taskset -c 12-15 build/bench/show_resend_load [STUDIO...]
//
// The studio gets the first cores of the bench's own set, the bench (the window) the others. It
// runs inside a private network namespace when it can.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/e2e_setup_load.h"
#include "model/sequence.h"

namespace {

using namespace lumavant;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInsideMarker = "LUMAVANT_SHOW_RESEND_BENCH_INSIDE";
constexpr int kSegments = 1000;
constexpr int kNewScriptsPerSend = 20;
constexpr auto kPhase = std::chrono::seconds(8);
constexpr auto kSendEvery = std::chrono::milliseconds(20);

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

// The show with `label`; the first `fresh` segments (counted from `first_fresh`) get a script of
// their own for `round`, the others keep theirs.
std::string show(const std::string& label, int round, int first_fresh, int fresh) {
    model::Sequence sequence;
    sequence.id = "resend";
    sequence.label = label;
    sequence.duration_ms = 600000;
    for (int k = 0; k < kSegments; ++k) {
        model::SequenceSegment segment;
        segment.id = fmt::format("seg-{}", k);
        segment.label = fmt::format("Skript {}", k);
        segment.effect_definition.id = segment.id;
        const bool renewed = fresh > 0 && ((k - first_fresh + kSegments) % kSegments) < fresh;
        segment.effect_definition.computation = model::ComputationModel::lua(
            fmt::format("-- {} {}\nfunction render() set_led_rgb({}, 0, 0, 0.5 + 0.5 * math.sin(time)) end",
                        segment.id, renewed ? round : -1, k % e2e::kSetUpLoadLeds));
        segment.start_ms = static_cast<std::uint64_t>(k) * 500;
        segment.end_ms = segment.start_ms + 2000;
        segment.blend_mode = model::BlendMode::Additive;
        segment.color = "#0000ff";
        sequence.segments.push_back(std::move(segment));
    }
    return model::write_sequence_pretty(sequence);
}

// The CPU time the process used so far (user and system), in seconds.
double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; fields >> field; ++k) {
        if (k == 14 || k == 15) ticks += std::stod(field);
        if (k == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A window's IPC socket as a page has it: sends go out when they are due, whatever is still on
// its way back, and what the studio sends (replies and the "sequence-replaced" events of each
// taken send) is read on a thread of its own. A client that waited to read until its send was
// written would block on its next big request while the studio blocks writing the events of the
// last ones to it.
class PageSocket {
public:
    ~PageSocket() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    bool connect(std::uint16_t port, const std::string& token) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
        const std::string upgrade = fmt::format(
            "GET /ipc HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: bHVtYXZhbnQtYmVuY2gtMQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: lumavant-ipc.v1, auth.{}\r\n\r\n",
            port, token);
        if (!write_all(upgrade)) return false;
        std::string head;
        char c = 0;
        while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
            if (::read(fd_, &c, 1) != 1) return false;
            head.push_back(c);
        }
        if (head.rfind("HTTP/1.1 101", 0) != 0) return false;
        reader_ = std::thread([this] { read_all(); });
        return true;
    }

    // Sends the command and returns its id at once.
    std::uint64_t send(const std::string& cmd, json::Value args) {
        const std::uint64_t id = next_id_++;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        send_frame(0x1, json::to_compact(frame));
        return id;
    }

    // Sends the command and waits for its reply: its value, or an error text.
    util::Result<json::Value> call(const std::string& cmd, json::Value args = json::Value::object()) {
        const std::uint64_t id = send(cmd, std::move(args));
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_.count(id) || closed_; }))
            return util::err(cmd + ": no reply");
        auto found = answers_.find(id);
        if (found == answers_.end()) return util::err(cmd + ": closed");
        Answer answer = std::move(found->second);
        answers_.erase(found);
        if (!answer.ok) return util::err(cmd + ": " + answer.text.substr(0, 300));
        return answer.value;
    }

    struct Counts {
        std::size_t replies = 0;
        std::size_t failed = 0;
        std::size_t fps = 0;
        std::size_t replaced = 0;  // "sequence-replaced" events
        std::size_t replaced_bytes = 0;
    };
    Counts counts() {
        std::lock_guard lock(mutex_);
        return {replies_, failed_, render_fps_.size(), replaced_, replaced_bytes_};
    }
    std::vector<double> render_fps(std::size_t from) {
        std::lock_guard lock(mutex_);
        return {render_fps_.begin() + static_cast<std::ptrdiff_t>(std::min(from, render_fps_.size())),
                render_fps_.end()};
    }
    // Waits until `replies` replies came in all, or `within` passed.
    void await_replies(std::size_t replies, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, within, [&] { return replies_ >= replies || closed_; });
    }
    std::string failure() {
        std::lock_guard lock(mutex_);
        return first_failure_;
    }

private:
    struct Answer {
        bool ok = false;
        json::Value value;
        std::string text;
    };

    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // A client frame must be masked; an all-zero key leaves the bytes as they are.
    void send_frame(std::uint8_t opcode, std::string_view payload) {
        std::string head;
        head.push_back(static_cast<char>(0x80 | opcode));
        if (payload.size() < 126) {
            head.push_back(static_cast<char>(0x80 | payload.size()));
        } else if (payload.size() <= 0xffff) {
            head.push_back(static_cast<char>(0x80 | 126));
            for (int shift = 8; shift >= 0; shift -= 8) head.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
        } else {
            head.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                head.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff));
        }
        head.append(4, '\0');
        std::lock_guard lock(write_mutex_);
        if (!write_all(head) || !write_all(payload)) {
            std::lock_guard state(mutex_);
            if (first_failure_.empty()) first_failure_ = "the studio's socket would not take a send";
        }
    }

    bool read_exact(char* into, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::read(fd_, into, size);
            if (n <= 0) return false;
            into += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void read_all() {
        std::string message;
        for (;;) {
            unsigned char head[2];
            if (!read_exact(reinterpret_cast<char*>(head), 2)) break;
            const int opcode = head[0] & 0x0f;
            std::uint64_t size = head[1] & 0x7f;
            if (size >= 126) {
                unsigned char wide[8];
                const std::size_t bytes = size == 126 ? 2 : 8;
                if (!read_exact(reinterpret_cast<char*>(wide), bytes)) break;
                size = 0;
                for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | wide[i];
            }
            std::string payload(size, '\0');
            if (size > 0 && !read_exact(payload.data(), size)) break;
            if (opcode == 0x8) break;
            if (opcode == 0x9) {
                send_frame(0xA, payload);
                continue;
            }
            if (opcode == 0xA) continue;
            message += payload;
            if ((head[0] & 0x80) == 0) continue;
            take(message);
            message.clear();
        }
        std::lock_guard lock(mutex_);
        closed_ = true;
        arrived_.notify_all();
    }

    // The big "sequence-replaced" events are only drained: the window's own work on them is not
    // what is measured here.
    void take(const std::string& text) {
        const std::string_view start(text.data(), std::min<std::size_t>(text.size(), 64));
        if (text.find("sequence-replaced", 0) < 256) {
            std::lock_guard lock(mutex_);
            ++replaced_;
            replaced_bytes_ += text.size();
        }
        if (text.size() > 65536 && start.find("\"reply\"") == std::string_view::npos) return;
        json::Value value;
        json::Reader reader(text);
        if (!reader.read_value(value)) return;
        std::lock_guard lock(mutex_);
        if (value["t"] == json::Value("event")) {
            if (value["event"] == json::Value("render-stats"))
                render_fps_.push_back(value["payload"]["fps"].get_f64().value_or(0));
            return;
        }
        if (value["t"] != json::Value("reply")) return;
        const std::uint64_t id = value["id"].get_u64().value_or(0);
        Answer answer;
        answer.ok = value["ok"] == json::Value(true);
        if (answer.ok) answer.value = value["value"];
        else answer.text = json::to_compact(value);
        ++replies_;
        if (!answer.ok) {
            ++failed_;
            if (first_failure_.empty()) first_failure_ = answer.text.substr(0, 300);
        }
        answers_[id] = std::move(answer);
        if (answers_.size() > 4096) answers_.erase(answers_.begin());
        arrived_.notify_all();
    }

    int fd_ = -1;
    std::thread reader_;
    std::mutex write_mutex_;
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::uint64_t, Answer> answers_;
    std::vector<double> render_fps_;
    std::size_t replies_ = 0;
    std::size_t failed_ = 0;
    std::size_t replaced_ = 0;
    std::size_t replaced_bytes_ = 0;
    std::string first_failure_;
    bool closed_ = false;
};

struct Phase {
    int sends = 0;
    double seconds = 0;
    std::size_t replies_within = 0;  // the replies that came while the phase ran
    std::size_t replies = 0;         // and those up to a few seconds after it
    std::size_t failed = 0;
    std::size_t replaced = 0;
    double replaced_mb = 0;
    double studio_cpu = 0;  // the cores' worth of CPU the studio used
    double p50 = 0;
    double low = 0;
    double packets_per_s = 0;
};

Phase figures_of(std::vector<double> fps, const std::vector<Clock::time_point>& arrivals, Clock::time_point from,
                 Clock::time_point to) {
    Phase phase;
    if (fps.size() > 1) fps.erase(fps.begin());  // its window began before the phase
    if (!fps.empty()) {
        std::sort(fps.begin(), fps.end());
        phase.p50 = fps[fps.size() / 2];
        phase.low = fps.front();
    }
    phase.packets_per_s = e2e::output_between(arrivals, from, to).fps;
    return phase;
}

int run_one(const std::string& studio, int cores) {
    const fs::path root = fs::temp_directory_path() / ("lv-resend-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "xdg");
    e2e::ArtDmxReceiver receiver;
    if (receiver.port() == 0) return 1;
    // The texts are made before the studio starts, so that the bench's own work stays out of the
    // phases: a page has its text at hand when it sends.
    constexpr int kVariants = 50;
    std::vector<std::string> labelled, scripted;
    for (int n = 0; n < kVariants; ++n) labelled.push_back(show(fmt::format("Show {}", n), 0, 0, 0));
    for (int n = 0; n < kVariants; ++n) scripted.push_back(show("Show", n + 1, n * kNewScriptsPerSend, kNewScriptsPerSend));

    e2e::Child app = e2e::spawn_on_cores({studio, "--headless", "--ipc-port", "0"},
                                         {"LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                          "XDG_RUNTIME_DIR=" + (root / "xdg").string()},
                                         cores);
    if (app.pid <= 0) return 1;
    // The bench itself keeps off the studio's cores when it was given more, as a window in its own
    // process would.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof(mine), &mine) == 0) {
        cpu_set_t rest = mine;
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (!CPU_ISSET(cpu, &mine)) continue;
            CPU_CLR(cpu, &rest);
            ++taken;
        }
        if (CPU_COUNT(&rest) > 0) ::sched_setaffinity(0, sizeof(rest), &rest);
    }
    std::istringstream announced(e2e::read_line(app.out, std::chrono::seconds(60)).value_or(""));
    std::string tag, url, token;
    announced >> tag >> url >> token;
    const std::string prefix = "http://127.0.0.1:";
    std::string error;
    std::vector<Phase> phases;
    {
        PageSocket ipc;
        if (tag != "LUMAVANT_IPC" || url.rfind(prefix, 0) != 0 ||
            !ipc.connect(static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size()))), token))
            error = "no IPC bridge";
        auto step = [&](const std::string& cmd, json::Value args = json::Value::object()) {
            if (!error.empty()) return json::Value();
            auto done = ipc.call(cmd, std::move(args));
            if (!done) error = done.error();
            return done ? *done : json::Value();
        };
        json::Value device = step("add_device", json::Value::object({{"name", "Bar"},
                                                                     {"ip", "127.0.0.1"},
                                                                     {"port", static_cast<std::uint64_t>(receiver.port())}}));
        step("add_fixture", json::Value::object({{"deviceId", device["id"]}, {"universe", 0}, {"name", "Strip"},
                                                {"ledType", "RGB"}, {"startAddress", 1},
                                                {"ledCount", e2e::kSetUpLoadLeds}, {"pixelOffset", 0}}));
        step("apply_device_config");
        step("set_sequence", json::Value::object({{"sequenceJson", show("Show", 0, 0, 0)}}));
        step("play_sequence");

        // Each phase: a send every kSendEvery from `texts` (none: the quiet floor). A send that
        // could not go out on its time (the socket still taking the last) is not made up for later.
        auto phase = [&](const std::vector<std::string>* texts) {
            const PageSocket::Counts before = ipc.counts();
            const double cpu_before = cpu_seconds(app.pid);
            const auto from = Clock::now();
            int sends = 0;
            for (long n = 0;; ++n) {
                auto due = from + kSendEvery * n;
                const auto now = Clock::now();
                if (due < now) {
                    n = (now - from) / kSendEvery + 1;
                    due = from + kSendEvery * n;
                }
                if (due >= from + kPhase) break;
                std::this_thread::sleep_until(due);
                if (!texts) continue;
                // Without a baseRevision: the studio takes it and answers at once.
                ipc.send("set_sequence",
                         json::Value::object({{"sequenceJson", (*texts)[static_cast<std::size_t>(sends) % texts->size()]},
                                              {"origin", "bench-page"}}));
                ++sends;
            }
            std::this_thread::sleep_until(from + kPhase);
            const auto to = Clock::now();
            const double cpu_after = cpu_seconds(app.pid);
            const PageSocket::Counts within = ipc.counts();
            ipc.await_replies(before.replies + static_cast<std::size_t>(sends), std::chrono::seconds(10));
            const PageSocket::Counts after = ipc.counts();
            std::vector<double> fps = ipc.render_fps(before.fps);
            fps.resize(std::min(fps.size(), within.fps - before.fps));
            Phase figures = figures_of(std::move(fps), receiver.arrivals(), from, to);
            figures.sends = sends;
            figures.seconds = std::chrono::duration<double>(to - from).count();
            figures.replies_within = within.replies - before.replies;
            figures.replies = after.replies - before.replies;
            figures.failed = after.failed - before.failed;
            figures.replaced = within.replaced - before.replaced;
            figures.replaced_mb = static_cast<double>(within.replaced_bytes - before.replaced_bytes) / 1e6;
            figures.studio_cpu = (cpu_after - cpu_before) / figures.seconds;
            return figures;
        };
        if (error.empty()) {
            std::this_thread::sleep_for(std::chrono::seconds(2));  // the set-ups of the first show
            phases.push_back(phase(nullptr));
            phases.push_back(phase(&labelled));
            phases.push_back(phase(&scripted));
            if (error.empty() && (phases[1].failed + phases[2].failed) > 0) error = ipc.failure();
        }
    }
    const std::string load = loadavg();

    ::kill(app.pid, SIGTERM);
    (void)e2e::wait_for(app.pid, std::chrono::seconds(30));
    ::close(app.out);
    fs::remove_all(root);
    if (!error.empty()) {
        std::printf("%s (%d cores): %s\n", studio.c_str(), cores, error.c_str());
        return 1;
    }
    const Phase& quiet = phases[0];
    auto ratio = [&](double v) { return quiet.p50 > 0 ? v / quiet.p50 : 0; };
    std::printf("%s on %d cores, loadavg %s\n", studio.c_str(), cores, load.c_str());
    std::printf("  %-8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %9s\n", "phase", "sends/s", "replies", "(in it)",
                "events", "MB", "fps p50", "ratio", "low", "pkt/s", "studio cpu");
    const char* names[] = {"quiet", "labels", "scripts"};
    for (std::size_t k = 0; k < phases.size(); ++k) {
        const Phase& p = phases[k];
        std::printf("  %-8s %8.1f %8zu %8zu %8zu %8.0f %8.1f %8.3f %8.3f %8.1f %9.2f\n", names[k], p.sends / p.seconds,
                    p.replies, p.replies_within, p.replaced, p.replaced_mb, p.p50, ratio(p.p50), ratio(p.low),
                    p.packets_per_s, p.studio_cpu);
    }
    std::fflush(stdout);
    return 0;
}

int run(const std::vector<std::string>& studios) {
    if (std::getenv(kInsideMarker)) {
        e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
        if (e2e::wait_for(lo.pid, std::chrono::seconds(30)) != 0) return 1;
    }
    const char* wanted = std::getenv("SHOW_RESEND_CORES");
    const int cores = wanted && *wanted ? std::atoi(wanted) : 2;
    std::printf("a show of %d script segments re-sent every %lld ms for %lld s per phase, render-stats fps p50 "
                "(ratio to quiet)%s\n",
                kSegments, static_cast<long long>(kSendEvery.count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kPhase).count()),
                std::getenv(kInsideMarker) ? "; private network" : "");
    int failed = 0;
    for (const std::string& studio : studios) failed += run_one(studio, cores);
    std::printf("loadavg after: %s\n", loadavg().c_str());
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return e2e::bench_main(argc, argv, kInsideMarker, run); }
