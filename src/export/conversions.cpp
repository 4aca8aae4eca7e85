/*
 * Converts rendered frames into the byte layouts that exports need: plain RGB or RGBW, a device's
 * own colour order, or whole DMX universes. A frame is a gapless run of LED bytes, fixture after
 * fixture, so the order and LED types of the fixture list must match the frame; a cursor walks
 * both together. The frame lists are taken by value and replaced frame by frame. For DMX, the
 * first channel of each LED is worked out once from the fixture mappings and then reused for every
 * frame.
 */
#include "export/conversions.h"

#include <algorithm>
#include <utility>

#include "engine/fixture_mapper.h"
#include "export/saturating.h"

namespace lumavant::exports {

namespace {

// The operands are unsigned, so the sum is capped before it is narrowed to a byte: 200 + 100 gives
// 255, not 44.
std::uint8_t capped_add(unsigned a, unsigned b) { return static_cast<std::uint8_t>(std::min(255u, a + b)); }

// Visits every whole LED of the frame, fixture by fixture: emit(type, bytes of the LED).
template <class Emit>
void for_each_led(std::span<const std::uint8_t> frame, std::span<const ExportFixture> fixtures, Emit&& emit) {
    std::size_t at = 0;
    for (const ExportFixture& fixture : fixtures) {
        const std::size_t width = model::channels_per_led(fixture.led_type);
        // `at` moves only when a whole LED fits, so it never passes the end of the frame and the
        // subtraction cannot wrap. A short frame thus ends the loop early, and a trailing partial
        // LED is not emitted.
        for (std::uint64_t n = 0; n < fixture.led_count && frame.size() - at >= width; ++n) {
            emit(fixture.led_type, frame.subspan(at, width));
            at += width;
        }
    }
}

Frame to_rgb(std::span<const std::uint8_t> frame, std::span<const ExportFixture> fixtures) {
    Frame out;
    out.reserve(static_cast<std::size_t>(saturating_mul(offline_led_total(fixtures), 3)));
    for_each_led(frame, fixtures, [&](model::LedType type, std::span<const std::uint8_t> led) {
        switch (type) {
            case model::LedType::RGB:
                out.insert(out.end(), {led[0], led[1], led[2]});
                break;
            // White is added equally to the three colours: (100, 50, 0, 80) becomes (180, 130,
            // 80).
            case model::LedType::RGBW:
                out.insert(out.end(), {capped_add(led[0], led[3]), capped_add(led[1], led[3]), capped_add(led[2], led[3])});
                break;
            // The two white channels count as one, their mean rounded down: 100 and 201 give 150,
            // which is then added to each colour.
            case model::LedType::RGBCCT: {
                const unsigned white = (unsigned{led[3]} + led[4]) / 2;
                out.insert(out.end(), {capped_add(led[0], white), capped_add(led[1], white), capped_add(led[2], white)});
                break;
            }
            // Byte 0 serves as a grey level and byte 1 tints it, towards red when low and towards
            // blue when high, by at most 255 / 4 = 63. For example (200, 100) gives red 200 + 38 =
            // 238, green 200 and blue 200 + 25 = 225.
            case model::LedType::CCT: {
                const unsigned brightness = led[0];
                const unsigned ct = led[1];
                out.insert(out.end(), {capped_add(brightness, (255 - ct) / 4), static_cast<std::uint8_t>(brightness),
                                       capped_add(brightness, ct / 4)});
                break;
            }
        }
    });
    return out;
}

// Unlike to_rgb this keeps white in a channel of its own, so nothing is added up and no cap is
// needed. An RGB LED gets white 0; its common grey part is not moved to white.
Frame to_rgbw(std::span<const std::uint8_t> frame, std::span<const ExportFixture> fixtures) {
    Frame out;
    out.reserve(static_cast<std::size_t>(saturating_mul(offline_led_total(fixtures), 4)));
    for_each_led(frame, fixtures, [&](model::LedType type, std::span<const std::uint8_t> led) {
        switch (type) {
            case model::LedType::RGB:
                out.insert(out.end(), {led[0], led[1], led[2], 0});
                break;
            case model::LedType::RGBW:
                out.insert(out.end(), {led[0], led[1], led[2], led[3]});
                break;
            case model::LedType::RGBCCT:
                out.insert(out.end(),
                           {led[0], led[1], led[2], static_cast<std::uint8_t>((unsigned{led[3]} + led[4]) / 2)});
                break;
            // The level goes to white and only the tint to red and blue: (200, 100) gives (38, 0,
            // 25, 200).
            case model::LedType::CCT: {
                const unsigned ct = led[1];
                out.insert(out.end(), {static_cast<std::uint8_t>((255 - ct) / 4), 0, static_cast<std::uint8_t>(ct / 4),
                                       led[0]});
                break;
            }
        }
    });
    return out;
}

// Visits the whole LEDs of the fixtures that have a colour order (the shorter of both lists):
// emit(bytes of the LED, its fixture's order).
template <class Emit>
void for_each_ordered_led(std::span<const std::uint8_t> frame, std::span<const ExportFixture> fixtures,
                          std::span<const std::vector<std::uint8_t>> color_orders, Emit&& emit) {
    std::size_t at = 0;
    // A fixture without an entry in color_orders ends the walk, so its bytes are missing from the
    // result. An empty entry is different: it stands for the natural order.
    const std::size_t count = std::min(fixtures.size(), color_orders.size());
    for (std::size_t f = 0; f < count; ++f) {
        const std::size_t width = model::channels_per_led(fixtures[f].led_type);
        for (std::uint64_t n = 0; n < fixtures[f].led_count && frame.size() - at >= width; ++n) {
            emit(frame.subspan(at, width), color_orders[f]);
            at += width;
        }
    }
}

// The lengths must match as well, because for_each_ordered_led leaves out fixtures beyond the
// shorter list and the frame would then not stay as it is.
bool natural_orders(std::span<const ExportFixture> fixtures, std::span<const std::vector<std::uint8_t>> color_orders) {
    return fixtures.size() == color_orders.size() &&
           std::all_of(color_orders.begin(), color_orders.end(), [](const auto& o) { return o.empty(); });
}

template <class Convert>
Frames convert_each(Frames frames, Convert&& convert) {
    for (Frame& frame : frames) frame = convert(frame);  // the source frame goes as its result arrives
    return frames;
}

}  // namespace

// Matches what reorder_color_channels emits per LED: a longer order adds bytes, a shorter one is
// followed by the rest of the LED. An RGB LED with an order of 4 entries takes 4 bytes, an RGBW
// LED with 3 entries also 4.
std::size_t reordered_bytes_per_led(std::size_t bytes_per_led, std::span<const std::uint8_t> color_order) {
    return std::max(bytes_per_led, color_order.size());
}

// Output byte i of an LED is its input byte order[i]. With order {1, 0, 2}, the RGBW LED (10, 20,
// 30, 40) becomes (20, 10, 30, 40); the fourth byte has no entry and follows unchanged.
Frame reorder_color_channels(std::span<const std::uint8_t> frame, std::span<const ExportFixture> fixtures,
                             std::span<const std::vector<std::uint8_t>> color_orders) {
    Frame out;
    out.reserve(frame.size());
    for_each_ordered_led(frame, fixtures, color_orders,
                         [&](std::span<const std::uint8_t> led, const std::vector<std::uint8_t>& order) {
                             if (order.empty()) {
                                 out.insert(out.end(), led.begin(), led.end());
                                 return;
                             }
                             // An entry that points past the LED's bytes gives 0 instead of being
                             // skipped, so the bytes after it keep their positions.
                             for (std::uint8_t e : order) out.push_back(e < led.size() ? led[e] : 0);
                             if (order.size() < led.size()) {
                                 out.insert(out.end(), led.begin() + static_cast<std::ptrdiff_t>(order.size()), led.end());
                             }
                         });
    return out;
}

Frames frames_in_device_order(Frames frames, std::span<const ExportFixture> fixtures,
                              std::span<const std::vector<std::uint8_t>> color_orders) {
    const bool natural = natural_orders(fixtures, color_orders);
    // Skipping the conversion needs the exact size too: a longer or cut frame still goes through
    // the walk, which drops surplus bytes and a partial last LED.
    const std::uint64_t whole = offline_bytes_per_frame(fixtures);
    for (Frame& frame : frames) {
        if (natural && frame.size() == whole) continue;  // already in device order
        frame = reorder_color_channels(frame, fixtures, color_orders);
    }
    return frames;
}

// Applies the order as frames_in_device_order does, but each LED keeps its own number of bytes: an
// RGB LED with an order of 4 entries stays at 3 bytes here and grows to 4 there. The LED width
// therefore still equals the bytes_per_led that dmx_mapping_of sets, which frames_to_dmx_universes
// needs to step through the frame.
Frames frames_in_wire_order(Frames frames, std::span<const ExportFixture> fixtures,
                            std::span<const std::vector<std::uint8_t>> color_orders) {
    const bool natural = natural_orders(fixtures, color_orders);
    const std::uint64_t whole = offline_bytes_per_frame(fixtures);
    for (Frame& frame : frames) {
        if (natural && frame.size() == whole) continue;
        // The LED spans view the old frame, so the result is built in a separate one; writing in
        // place would overwrite bytes that are still to be read.
        Frame out;
        out.reserve(frame.size());
        for_each_ordered_led(frame, fixtures, color_orders,
                             [&](std::span<const std::uint8_t> led, const std::vector<std::uint8_t>& order) {
                                 for (std::size_t k = 0; k < led.size(); ++k) {
                                     if (k >= order.size()) {
                                         out.push_back(led[k]);
                                     } else {
                                         out.push_back(order[k] < led.size() ? led[order[k]] : 0);
                                     }
                                 }
                             });
        frame = std::move(out);
    }
    return frames;
}

Frames frames_to_rgb(Frames frames, std::span<const ExportFixture> fixtures) {
    return convert_each(std::move(frames), [&](const Frame& frame) { return to_rgb(frame, fixtures); });
}

Frames frames_to_rgbw(Frames frames, std::span<const ExportFixture> fixtures) {
    return convert_each(std::move(frames), [&](const Frame& frame) { return to_rgbw(frame, fixtures); });
}

FixtureDmxMapping dmx_mapping_of(const model::LedFixture& fixture) {
    return FixtureDmxMapping{fixture.led_count, model::channels_per_led(fixture.led_type), fixture.universe,
                             fixture.start_address, fixture.channel_align};
}

// Gives each LED's first channel as one running index, where 0 is channel 1 of the reference
// universe. With reference 1, a fixture in universe 2 at address 10 starts at 512 + 9 = 521. The
// values rise along the fixture, which place_dmx_channels uses to find its end.
std::vector<std::uint64_t> led_first_channels(const FixtureDmxMapping& mapping, std::uint16_t reference) {
    constexpr std::uint64_t kUniverse = engine::kUniverseChannels;
    // A universe below the reference counts as the reference itself, since the unsigned difference
    // would wrap.
    std::uint64_t universe = mapping.universe >= reference ? std::uint64_t{mapping.universe} - reference : 0;
    std::uint64_t address = mapping.start_address;
    if (address < 1 || address > kUniverse) {  // not a DMX address: the next universe from its start
        address = 1;
        ++universe;
    }
    std::vector<std::uint64_t> channels;
    channels.reserve(static_cast<std::size_t>(mapping.led_count));
    std::uint64_t c = universe * kUniverse + (address - 1);
    for (std::uint64_t n = 0; n < mapping.led_count; ++n) {
        // Without channel_align an LED is never split across universes: 170 RGB LEDs from address
        // 1 fill 0 to 509, and the next one would need 510 to 512, so it moves to 512 and leaves
        // two channels free. With channel_align it starts at 510 and crosses the border.
        if (!mapping.channel_align && c % kUniverse + mapping.bytes_per_led > kUniverse) c = (c / kUniverse + 1) * kUniverse;
        channels.push_back(c);
        c += mapping.bytes_per_led;
    }
    return channels;
}

// The lowest universe in use becomes the reference, so no fixture lies below it and indices start
// near 0 however high the universe numbers are.
DmxPlacement place_dmx_channels(std::span<const FixtureDmxMapping> layouts) {
    DmxPlacement placement;
    if (layouts.empty()) return placement;
    placement.base_universe = std::min_element(layouts.begin(), layouts.end(), [](const auto& a, const auto& b) {
                                  return a.universe < b.universe;
                              })->universe;
    std::uint64_t end = 0;
    for (const FixtureDmxMapping& layout : layouts) {
        // A fixture without LEDs still gets its empty list, so led_channels[f] keeps belonging to
        // layouts[f].
        std::vector<std::uint64_t>& leds = placement.led_channels.emplace_back(led_first_channels(layout, placement.base_universe));
        if (!leds.empty()) end = std::max(end, leds.back() + layout.bytes_per_led);
    }
    // `end` is exclusive and rounds up to whole universes: 512 gives 1, 513 gives 2. Fixtures
    // without any LEDs still yield one universe.
    placement.universe_count = end == 0 ? 1 : static_cast<std::size_t>((end + 511) / 512);
    return placement;
}

// The universe count of a placement spans everything from the base to the last channel, gaps
// included; this finds the universes that LEDs really touch. The indices ascend and are relative
// to base_universe.
std::vector<std::size_t> occupied_universes(const DmxPlacement& placement, std::span<const FixtureDmxMapping> layouts) {
    std::vector<bool> used(placement.universe_count, false);
    for (std::size_t f = 0; f < layouts.size() && f < placement.led_channels.size(); ++f) {
        const std::size_t width = layouts[f].bytes_per_led;
        // An LED of no bytes occupies nothing, and c + width - 1 below would wrap for channel 0.
        if (width == 0) continue;
        for (std::uint64_t c : placement.led_channels[f]) {
            // An LED may reach into the next universe, so both ends count: 3 bytes from channel
            // 510 mark universes 0 and 1.
            for (std::uint64_t u = c / engine::kUniverseChannels;
                 u <= (c + width - 1) / engine::kUniverseChannels && u < used.size(); ++u) {
                used[static_cast<std::size_t>(u)] = true;
            }
        }
    }
    std::vector<std::size_t> indices;
    for (std::size_t u = 0; u < used.size(); ++u) {
        if (used[u]) indices.push_back(u);
    }
    return indices;
}

// Each result frame holds all universes one after the other, 0 wherever no LED lies. The input
// must have the LED widths given in `layouts`, in the same fixture order.
UniverseFrames frames_to_dmx_universes(Frames frames, std::span<const FixtureDmxMapping> layouts) {
    const DmxPlacement placement = place_dmx_channels(layouts);
    const std::size_t size = placement.universe_count * engine::kUniverseChannels;
    UniverseFrames result;
    result.base_universe = placement.base_universe;
    result.universe_count = placement.universe_count;
    result.frames = convert_each(std::move(frames), [&](const Frame& frame) {
        Frame out(size, 0);
        std::size_t cursor = 0;
        for (std::size_t f = 0; f < layouts.size(); ++f) {
            const FixtureDmxMapping& layout = layouts[f];
            const std::uint64_t bytes = layout.led_count * layout.bytes_per_led;
            // A fixture is copied only when all its bytes are there; otherwise its channels stay
            // 0. With 20 bytes and two fixtures of 5 RGB LEDs, the first takes 15 and the second
            // finds only 5. The cursor advances regardless, so it can pass the end, and the first
            // comparison then keeps the subtraction from wrapping.
            const bool whole = cursor <= frame.size() && frame.size() - cursor >= bytes;
            if (whole) {
                for (std::uint64_t n = 0; n < layout.led_count; ++n) {
                    const std::uint64_t channel = placement.led_channels[f][static_cast<std::size_t>(n)];
                    for (std::size_t b = 0; b < layout.bytes_per_led; ++b) {
                        // The bound keeps the write inside the output frame. Where fixtures
                        // overlap on a channel, the later one in the list overwrites the earlier.
                        if (channel + b < size) out[static_cast<std::size_t>(channel + b)] =
                            frame[cursor + static_cast<std::size_t>(n) * layout.bytes_per_led + b];
                    }
                }
            }
            cursor += static_cast<std::size_t>(bytes);
        }
        return out;
    });
    return result;
}

}  // namespace lumavant::exports
