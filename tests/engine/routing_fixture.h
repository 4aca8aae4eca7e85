#pragma once
// Output lists for tests, put straight into the loop's state: no sockets are opened, and outputs
// without a sender are mapped (and captured by the monitor) but never sent.
#include <string>
#include <vector>

#include "engine/fixture_mapper.h"
#include "engine/routing.h"

namespace lumavant::engine::testing {

inline FixtureSlice rgb_slice(std::string fixture_id, std::size_t first_led, std::size_t led_count,
                              std::uint64_t matrix_breite = 0,
                              model::MatrixStart start = model::MatrixStart::ObenLinks) {
    FixtureSlice slice;
    slice.fixture_id = std::move(fixture_id);
    slice.mapper = create_channel_mapper(model::LedType::RGB, 4000);
    slice.first_led = first_led;
    slice.led_count = led_count;
    slice.matrix_breite = matrix_breite;
    slice.matrix_start = start;
    return slice;
}

inline UniverseOutput output_with(std::string target, std::uint16_t universe, std::vector<FixtureSlice> slices) {
    UniverseOutput output;
    output.target = std::move(target);
    output.universe = universe;
    output.slices = std::move(slices);
    return output;
}

template <class... Slices>
std::vector<FixtureSlice> slices(Slices... s) {
    std::vector<FixtureSlice> list;
    (list.push_back(std::move(s)), ...);
    return list;
}

}  // namespace lumavant::engine::testing
