/*
 * Sends packets to the first address of a "host:port" text and refreshes that address in the
 * background after failures. Each send first takes over a finished lookup, then uses the current
 * address, and on failure may start a new lookup whose answer serves a later send. The lookup
 * thread and the target share only a Lookup slot, handed over through its atomic flag.
 */
#include "protocol/send_target.h"

#include <atomic>
#include <exception>
#include <thread>

namespace lumavant::protocol {

// Owned jointly by the target and the detached thread, so the target may be moved or destroyed
// while a lookup runs. The text is a copy for the same reason.
struct SendTarget::Lookup {
    std::string text;
    util::Result<std::vector<Ipv4Endpoint>> result = util::err("lookup pending");
    std::atomic<bool> done{false};
};

namespace {

// True for "name:port" texts, whose addresses may change; an address literal, or a text without a
// valid port, gives the same answer on every lookup.
bool names_a_host(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || parse_ipv4(text.substr(0, colon))) return false;
    std::string_view port = text.substr(colon + 1);
    // Five digits at most keep the value below 100000, so the sum cannot overflow.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

SendTarget::SendTarget(std::string text, Clock::duration retry_interval)
    : text_(std::move(text)), retry_interval_(retry_interval), may_change_(names_a_host(text_)) {
    // Counts the first lookup too, so a retry waits a full interval after construction.
    last_lookup_ = Clock::now();
    auto resolved = resolve_host_port(text_);
    if (resolved) {
        endpoints_ = std::move(resolved).value();
    } else {
        resolve_error_ = resolved.error();
    }
}

SendTarget::~SendTarget() = default;
SendTarget::SendTarget(SendTarget&&) noexcept = default;
SendTarget& SendTarget::operator=(SendTarget&&) noexcept = default;

void SendTarget::adopt_finished_lookup() {
    // The acquire load pairs with the thread's release store: once done reads true, the result is
    // completely written and no longer touched by the thread.
    if (!pending_ || !pending_->done.load(std::memory_order_acquire)) return;
    if (pending_->result) {
        endpoints_ = std::move(pending_->result).value();
        // Addresses that once worked survive a failed lookup; the new error matters only while
        // there are none.
        resolve_error_.clear();
    } else if (endpoints_.empty()) {
        resolve_error_ = pending_->result.error();
    }
    pending_.reset();
}

void SendTarget::schedule_lookup() {
    if (!may_change_ || pending_) return;
    Clock::time_point now = Clock::now();
    if (now - last_lookup_ < retry_interval_) return;
    // Set before the thread starts, so a failed start also waits for the interval.
    last_lookup_ = now;
    auto lookup = std::make_shared<Lookup>();
    lookup->text = text_;
    try {
        std::thread([lookup] {
            lookup->result = resolve_host_port(lookup->text);
            lookup->done.store(true, std::memory_order_release);
        }).detach();
        pending_ = std::move(lookup);
    } catch (const std::exception&) {
        // No thread now; the next failure after the interval tries again.
    }
}

util::Result<std::size_t> SendTarget::send(UdpSocket& socket, std::span<const std::uint8_t> packet) {
    adopt_finished_lookup();
    if (endpoints_.empty()) {
        schedule_lookup();
        return util::err(resolve_error_.empty() ? std::string("no addresses to send data to") : resolve_error_);
    }
    auto sent = socket.send_to(packet, endpoints_.front());
    // The caller still gets this send's error; a new address can only help later calls.
    if (!sent) schedule_lookup();
    return sent;
}

util::Status SendTarget::send_batch(UdpSocket& socket, std::span<const std::span<const std::uint8_t>> packets,
                                    std::span<int> error_numbers) {
    adopt_finished_lookup();
    if (endpoints_.empty()) {
        schedule_lookup();
        return util::err(resolve_error_.empty() ? std::string("no addresses to send data to") : resolve_error_);
    }
    std::size_t sent = socket.send_batch(packets, &endpoints_.front(), error_numbers);
    if (sent < packets.size()) schedule_lookup();
    // Success here means that sending was attempted; each packet's outcome is in error_numbers.
    return {};
}

}  // namespace lumavant::protocol
