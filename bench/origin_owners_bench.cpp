// What a connection's origins cost the studio: the close of one window beside a crowd (ten
// thousand windows with four origins each, and one connection that named 300,000 new origins), as
// a ratio to the same close beside nothing; and the heap the flood leaves held, beside what one
// page's origin holds. The close runs on the window thread, so its cost is what every window
// command behind it waits. The walk of every origin ever named, the rule a close followed before,
// is measured beside it as a peer.
//
//     build/bench/origin_owners_bench
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "state/origin_owners.h"

using lumavant::state::OriginOwners;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kFlood = 300000;
constexpr std::uint64_t kFlooder = 1;
constexpr std::uint64_t kWindows = 10000;
constexpr int kCloses = 2000;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Nanoseconds per close of a window that owned one origin, `kCloses` of them.
template <class Claim, class Release>
double close_ns(std::uint64_t first_key, Claim claim, Release release) {
    for (int i = 0; i < kCloses; ++i) claim(fmt::format("closing-{}", i), first_key + static_cast<std::uint64_t>(i));
    const auto start = Steady::now();
    for (int i = 0; i < kCloses; ++i) release(first_key + static_cast<std::uint64_t>(i));
    return std::chrono::duration<double, std::nano>(Steady::now() - start).count() / kCloses;
}

}  // namespace

int main() {
    // Beside nothing.
    OriginOwners alone;
    const double floor_ns =
        close_ns(1'000'000, [&](const std::string& o, std::uint64_t c) { alone.claim(o, c); },
                 [&](std::uint64_t c) { alone.release(c); });

    // Beside the crowd.
    const std::size_t heap_before = heap_in_use();
    OriginOwners owners;
    for (int i = 0; i < kFlood; ++i) owners.claim(fmt::format("flood-{}-{}", i, std::string(100, 'x')), kFlooder);
    const std::size_t flood_heap = heap_in_use() - heap_before;
    OriginOwners one_page;
    const std::size_t page_before = heap_in_use();
    one_page.claim("page-4f1c2a9e-0b7d-4c55-9a31-2f6e8d1b7c40", 7);
    const std::size_t page_heap = heap_in_use() - page_before;
    for (std::uint64_t w = 0; w < kWindows; ++w)
        for (int o = 0; o < 4; ++o) owners.claim(fmt::format("window-{}-{}", w, o), 100 + w);
    const double crowd_ns =
        close_ns(1'000'000, [&](const std::string& o, std::uint64_t c) { owners.claim(o, c); },
                 [&](std::uint64_t c) { owners.release(c); });

    // The peer: a close that walks every origin ever named.
    std::unordered_map<std::string, std::uint64_t> every;
    for (int i = 0; i < kFlood; ++i) every.emplace(fmt::format("flood-{}-{}", i, std::string(100, 'x')), kFlooder);
    auto walk_release = [&](std::uint64_t c) {
        for (auto it = every.begin(); it != every.end();) it = it->second == c ? every.erase(it) : std::next(it);
    };
    const auto walk_start = Steady::now();
    constexpr int kWalks = 20;
    for (int i = 0; i < kWalks; ++i) walk_release(2'000'000 + static_cast<std::uint64_t>(i));
    const double walk_ns = std::chrono::duration<double, std::nano>(Steady::now() - walk_start).count() / kWalks;

    std::printf("close of one window: beside nothing %.0f ns, beside %llu windows and a flood of %d origins %.0f ns "
                "(%.2fx); walking every origin named %.0f ns (%.0fx)\n",
                floor_ns, static_cast<unsigned long long>(kWindows), kFlood, crowd_ns, crowd_ns / floor_ns, walk_ns,
                walk_ns / floor_ns);
    std::printf("heap held after a flood of %d origins from one connection: %zu bytes, %.1fx one page's origin "
                "(%zu bytes); %zu origins kept for it\n",
                kFlood, flood_heap, static_cast<double>(flood_heap) / static_cast<double>(page_heap ? page_heap : 1),
                page_heap, OriginOwners::kOriginsPerConnection);
    return 0;
}
