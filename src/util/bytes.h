#pragma once
// Little-endian integer writers for the binary formats (export files, the preview frame, the IPC
// bridge's channel prefix): the `N` low bytes of the value, the least significant first. Higher bytes
// of the value are dropped, as a cast to the field's width would drop them.
#include <array>
#include <cstddef>
#include <cstdint>

namespace lumavant::util {

template <std::size_t N>
constexpr void write_little_endian(std::uint8_t* at, std::uint64_t value) {
    static_assert(N >= 1 && N <= 8);
    for (std::size_t i = 0; i < N; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <std::size_t N>
constexpr std::array<std::uint8_t, N> little_endian(std::uint64_t value) {
    std::array<std::uint8_t, N> bytes{};
    write_little_endian<N>(bytes.data(), value);
    return bytes;
}

}  // namespace lumavant::util
