#pragma once
// Small fixtures for the routing and output tests: slices, outputs and a receiver on 127.0.0.1.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/routing.h"
#include "protocol/udp_socket.h"

namespace lumavant::engine::testing {

inline FixtureSlice rgb_slice(std::size_t first_led, std::size_t led_count, std::uint16_t start_channel = 1) {
    FixtureSlice s;
    s.fixture_id = std::string(7, 'x');
    s.mapper = create_channel_mapper(model::LedType::RGB, 4000);
    s.first_led = first_led;
    s.led_count = led_count;
    s.start_channel = start_channel;
    return s;
}

inline UniverseOutput output(std::string target, std::uint16_t universe, std::size_t first_led = 0,
                             std::size_t led_count = 1, std::uint8_t priority = 100) {
    UniverseOutput o;
    o.target = std::move(target);
    o.universe = universe;
    o.priority = priority;
    o.slices.push_back(rgb_slice(first_led, led_count));
    return o;
}

inline UniverseOutput tpm2_output(std::string target, std::size_t first_led, std::size_t led_count) {
    UniverseOutput o;
    o.target = std::move(target);
    o.protocol = model::DeviceProtocol::Tpm2;
    o.slices.push_back(rgb_slice(first_led, led_count));
    return o;
}

// A socket on 127.0.0.1 with a port of the system's choosing that keeps what it receives.
class LoopbackReceiver {
public:
    LoopbackReceiver() {
        auto socket = protocol::UdpSocket::open();
        EXPECT_TRUE(socket);
        socket_ = std::move(socket).value();
        EXPECT_TRUE(socket_.bind({protocol::ipv4(127, 0, 0, 1), 0}));
        port_ = socket_.local_endpoint().value().port;
    }

    std::uint16_t port() const { return port_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits (generously, the machine may be slow) for `count` datagrams and returns them.
    std::vector<std::vector<std::uint8_t>> receive(std::size_t count) {
        std::vector<std::vector<std::uint8_t>> got;
        std::array<std::uint8_t, 70000> buffer{};
        while (got.size() < count) {
            auto ready = socket_.wait_readable(std::chrono::milliseconds(5000));
            if (!ready || !*ready) break;
            auto datagram = socket_.try_receive(buffer);
            if (!datagram || !datagram->has_value()) break;
            got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>((*datagram)->size));
        }
        return got;
    }

    // What has arrived by now, without waiting.
    std::vector<std::vector<std::uint8_t>> take_ready() {
        std::vector<std::vector<std::uint8_t>> got;
        std::array<std::uint8_t, 70000> buffer{};
        for (;;) {
            auto datagram = socket_.try_receive(buffer);
            if (!datagram || !datagram->has_value()) return got;
            got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>((*datagram)->size));
        }
    }

    // True when nothing more arrives within a short while.
    bool quiet() {
        auto ready = socket_.wait_readable(std::chrono::milliseconds(50));
        return ready && !*ready;
    }

private:
    protocol::UdpSocket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace lumavant::engine::testing
