/*
 * Decides whether a device's fixtures and ports fit one scn file, and cuts rendered DMX frames to
 * the shape that file needs. plan_scn_export works in lettered steps that build on each other: the
 * aux universe and the anchor decide which fixtures count as pixels, those fix the block, pixel
 * width and rule, and the resulting outputs are checked against the bytes the fixtures fill.
 * fixture_universes and merge_universe_ranges supply the byte runs for that check. cut_scn_frames
 * comes afterwards and relies on the base, anchor, top and aux universe of a successful plan.
 */
#include "export/scn_layout.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/fixture_mapper.h"

namespace lumavant::exports {

namespace {

constexpr std::uint64_t kUniverse = engine::kUniverseChannels;

// The items written one after the other with ", " between them.
template <class Range>
std::string comma_list(const Range& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{}", item);
    }
    return out;
}

std::string universe_list(std::span<const std::uint32_t> universes) { return fmt::format("[{}]", comma_list(universes)); }

bool valid_address(std::uint16_t address) { return address >= 1 && address <= kUniverse; }

// Must pass before anything subtracts 1 from a start address, since 0 would wrap to a huge
// unsigned channel. Aux ports are exempt because they get no descriptor; ports without pixels do
// get one and are checked. A fixture without an entry in names is reported with an empty name.
util::Status check_addresses(std::span<const FixtureDmxMapping> fixtures, std::span<const std::string> names,
                             const std::optional<model::ExportKonfiguration>& konfiguration) {
    auto refuse = [](std::uint16_t address, std::string_view name) {
        return util::err(fmt::format("SCN export aborted: start address {} of '{}' is not a DMX address (1-512)",
                                     address, name));
    };
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        if (!valid_address(fixtures[i].start_address)) return refuse(fixtures[i].start_address, i < names.size() ? names[i] : "");
    }
    if (konfiguration) {
        for (const model::ControllerPort& port : konfiguration->ports) {
            if (!port.ist_aux && !valid_address(port.start_address)) return refuse(port.start_address, port.name);
        }
    }
    return {};
}

// Whether [start, end) lies inside one of the merged, ascending `covered` runs.
bool covered_by(std::span<const ByteRun> covered, const ByteRun& run) {
    // The run before the first one that starts behind run.start is the only one that can contain
    // it. With [0,510) and [512,1022) covered, a read of [500,520) is tested against [0,510) and
    // fails. Touching runs must already be joined, or a read across two adjacent fixtures would
    // fail.
    auto after = std::upper_bound(covered.begin(), covered.end(), run.start,
                                  [](std::uint64_t start, const ByteRun& c) { return start < c.start; });
    if (after == covered.begin()) return false;
    const ByteRun& candidate = *(after - 1);
    return candidate.start <= run.start && run.end <= candidate.end;
}

}  // namespace

// Joins LEDs whose bytes follow each other into runs, then lists the universes those runs touch.
// Runs count channels from the reference universe, while the universe numbers are absolute. For
// 3-byte LEDs starting at 504, 507 and 512 the runs are [504,510) and [512,515), and the universes
// are reference and reference + 1.
FixtureUniverses fixture_universes(const FixtureDmxMapping& mapping, std::uint16_t reference) {
    FixtureUniverses out;
    for (std::uint64_t c : led_first_channels(mapping, reference)) {
        if (!out.runs.empty() && out.runs.back().end == c) {
            out.runs.back().end = c + mapping.bytes_per_led;
        } else {
            out.runs.push_back(ByteRun{c, c + mapping.bytes_per_led});
        }
    }
    for (const ByteRun& run : out.runs) {
        // An empty run at channel 0 would make run.end - 1 wrap and the loop below practically
        // endless.
        if (run.end <= run.start) continue;
        for (std::uint64_t k = run.start / kUniverse; k <= (run.end - 1) / kUniverse; ++k) {
            const auto universe = static_cast<std::uint32_t>(reference + k);
            // Two runs can share a universe. Comparing with the last entry keeps the list
            // ascending without duplicates, so plan_scn_export can take front() and back() as
            // lowest and highest.
            if (out.universes.empty() || out.universes.back() < universe) out.universes.push_back(universe);
        }
    }
    return out;
}

std::vector<ByteRun> merge_universe_ranges(std::vector<ByteRun> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const ByteRun& a, const ByteRun& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::vector<ByteRun> merged;
    for (const ByteRun& run : runs) {
        // Runs that merely touch are joined too: [0,300) and [300,600) become [0,600). The max
        // matters when a run lies inside the last one, as [100,200) in [0,300), which must not
        // shorten it.
        if (!merged.empty() && run.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, run.end);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

// Returns a plan or the first reason for refusing the configuration. Lines are added to log on
// both outcomes, so it can hold warnings from a call that ends in an error. Without a
// konfiguration there is no aux universe and the pixel fixtures themselves become the outputs.
util::Result<ScnPlan> plan_scn_export(std::span<const FixtureDmxMapping> fixtures, std::span<const std::string> fixture_names,
                                      const std::optional<model::ExportKonfiguration>& konfiguration, std::uint32_t fps,
                                      std::vector<ScnLogLine>& log) {
    if (auto addresses = check_addresses(fixtures, fixture_names, konfiguration); !addresses) {
        return util::err(addresses.error());
    }
    ScnPlan plan;
    plan.base = place_dmx_channels(fixtures).base_universe;
    const std::span<const model::ControllerPort> ports =
        konfiguration ? std::span<const model::ControllerPort>(konfiguration->ports) : std::span<const model::ControllerPort>();

    // B: the aux universe.
    std::size_t aux_ports = 0;
    for (const model::ControllerPort& port : ports) {
        if (!port.ist_aux) continue;
        ++aux_ports;
        if (!plan.aux_universe) plan.aux_universe = port.start_universe;
    }
    if (aux_ports > 1) {
        return util::err(fmt::format("The .scn format has only been observed with a single aux DMX stream (\"Aux1\"); "
                                     "this configuration marks {} ports as aux.",
                                     aux_ports));
    }
    auto is_aux = [&](std::uint32_t universe) { return plan.aux_universe && universe == *plan.aux_universe; };

    // C: the anchor.
    std::optional<std::uint16_t> anchor;
    for (const model::ControllerPort& port : ports) {
        // Ports without pixels read nothing, so they must not pull the anchor down: with pixel
        // ports starting at 5 and 7 and an empty port at 1, the anchor is 5.
        if (port.ist_aux || port.pixel_count == 0) continue;
        if (!anchor || port.start_universe < *anchor) anchor = port.start_universe;
    }
    // Reached without a konfiguration or when no port carries pixels; the lowest fixture start
    // universe off the aux stream takes over, and the base if there is none.
    if (!anchor) {
        for (const FixtureDmxMapping& fixture : fixtures) {
            if (is_aux(fixture.universe)) continue;
            if (!anchor || fixture.universe < *anchor) anchor = fixture.universe;
        }
    }
    plan.anchor = anchor.value_or(plan.base);

    // D: the pixel fixtures.
    std::vector<std::size_t> pixel_fixtures;
    std::uint32_t highest = 0;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const std::vector<std::uint32_t> universes = fixture_universes(fixtures[i], plan.base).universes;
        const std::size_t on_aux = static_cast<std::size_t>(std::count_if(universes.begin(), universes.end(), is_aux));
        // Tested before the anchor comparison, so an aux fixture below the anchor is passed over
        // without a warning.
        if (!universes.empty() && on_aux == universes.size()) continue;  // feeds the aux stream only
        if (on_aux > 0) {
            return util::err(fmt::format("A fixture spans both the aux DMX universe and pixel universes (universes {}) "
                                         "\u2014 move it entirely into one of the two.",
                                         universe_list(universes)));
        }
        // With anchor 5, a fixture on [3,4] is skipped with a warning, one on [4,5] is refused and
        // one on [5,6] is kept. A fixture without channels has an empty list and is skipped too,
        // which keeps front() below valid.
        const bool any_above = !universes.empty() && universes.back() >= plan.anchor;
        if (!any_above) {
            log.push_back({logging::Level::Warn,
                           fmt::format("SCN export: fixture on universe(s) {} lies below the lowest pixel-port universe "
                                       "{} \u2014 no output reads it, data not exported",
                                       universe_list(universes), plan.anchor)});
            continue;
        }
        if (universes.front() < plan.anchor) {
            return util::err(fmt::format(
                "A fixture spans universes {} and crosses below the lowest pixel-port universe {} \u2014 the .scn pixel "
                "block cannot store universes below its anchor. Move the fixture fully above it, or lower the port's "
                "start universe to cover it.",
                universe_list(universes), plan.anchor));
        }
        pixel_fixtures.push_back(i);
        highest = std::max(highest, universes.back());
    }
    if (pixel_fixtures.empty()) return util::err("Keine Pixel-Fixtures in diesem Device konfiguriert.");

    // E: the block.
    plan.top = std::max<std::uint32_t>(highest, plan.anchor);
    if (plan.aux_universe && plan.anchor <= *plan.aux_universe && *plan.aux_universe <= plan.top) {
        return util::err(fmt::format("The aux DMX universe {} lies inside the pixel universe range {}..{} \u2014 the "
                                     ".scn pixel block is contiguous, so the aux universe must sit outside it.",
                                     *plan.aux_universe, plan.anchor, plan.top));
    }
    // Both ends count: anchor 2 and top 5 make 4 universes.
    plan.layout.min_blocks = plan.top - plan.anchor + 1;

    // F: one pixel width, one rule.
    std::vector<std::size_t> widths;
    std::size_t aligned = 0;
    for (std::size_t i : pixel_fixtures) {
        widths.push_back(fixtures[i].bytes_per_led);
        if (fixtures[i].channel_align) ++aligned;
    }
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    if (widths.size() != 1 || (widths[0] != 3 && widths[0] != 4)) {
        return util::err(fmt::format(
            "The .scn format can only carry a single color format per file (RGB or RGBW). This device mixes pixel "
            "widths [{}].\n\nIf one of these is an aux DMX channel (e.g. a single DMX fixture on its own universe), "
            "mark its port with the 'Aux' checkbox in the export dialog \u2014 aux data is stored as a separate stream "
            "and does not count as pixels. Otherwise split the export per LED type.",
            comma_list(widths)));
    }
    if (aligned != 0 && aligned != pixel_fixtures.size()) {
        return util::err(
            "The .scn format stores one pixel-to-universe mapping rule for the whole file, but the fixtures of this "
            "device mix 'Channel Align' on and off. Set it identically on every fixture, then export again.");
    }
    plan.layout.pixel_width_code = static_cast<std::uint8_t>(widths[0] - 3);
    // A fixture with channel_align lets channels run on across universe ends, so no such fixture
    // means whole pixels. Mixed settings were refused above, so testing for 0 decides for all
    // pixel fixtures.
    plan.layout.channel_align = aligned == 0 ? kScnRulePixelsWhole : kScnRuleChannelsRunOn;

    // H: the descriptors.
    if (konfiguration) {
        for (const model::ControllerPort& port : ports) {
            if (port.ist_aux) continue;
            // Only a port without pixels can start below the anchor, which is the lowest start
            // among ports that have some; it is placed at 0 instead of wrapping.
            const std::uint64_t universe = port.start_universe >= plan.anchor ? port.start_universe - plan.anchor : 0;
            plan.layout.ports.push_back(ScnPort{port.pixel_count, std::uint64_t{port.start_address} - 1, universe});
            plan.names.push_back(port.name);
        }
        // With controller_port_anzahl 8 and one aux port, 7 remain, and port_count is 7 even if
        // only 3 pixel ports are listed. The comparison prevents an unsigned wrap when the number
        // is smaller than aux_ports.
        const std::uint64_t announced =
            konfiguration->controller_port_anzahl > aux_ports ? konfiguration->controller_port_anzahl - aux_ports : 0;
        plan.layout.port_count = std::max<std::uint64_t>(announced, plan.layout.ports.size());
        log.push_back({logging::Level::Info,
                       fmt::format("SCN export: using ExportKonfiguration with {} pixel ports + {} aux "
                                   "(controller_port_anzahl={})",
                                   plan.layout.ports.size(), aux_ports, konfiguration->controller_port_anzahl)});
    } else {
        for (std::size_t i : pixel_fixtures) {
            plan.layout.ports.push_back(ScnPort{fixtures[i].led_count, std::uint64_t{fixtures[i].start_address} - 1,
                                                fixtures[i].universe >= plan.anchor ? std::uint64_t{fixtures[i].universe} - plan.anchor : 0});
            plan.names.push_back(fmt::format("Fixture {}", plan.names.size() + 1));
        }
        plan.layout.port_count = plan.layout.ports.size();
        log.push_back({logging::Level::Info, fmt::format("SCN export: no ExportKonfiguration, using {} fixtures as outputs",
                                                         plan.layout.ports.size())});
    }
    // write_scn_file fills at most 32 descriptors and would silently leave out the rest. Ports
    // without pixels count towards the limit.
    if (plan.layout.ports.size() > kScnDescriptors) {
        return util::err(fmt::format("The .scn descriptor table holds at most 32 ports; this configuration has {}.",
                                     plan.layout.ports.size()));
    }

    // I: every output reads bytes the fixtures fill.
    std::vector<ByteRun> runs;
    for (std::size_t i : pixel_fixtures) {
        // Measured from the anchor, not from the base as in step D, so that fixture runs and port
        // runs share one zero point.
        std::vector<ByteRun> own = fixture_universes(fixtures[i], plan.anchor).runs;
        runs.insert(runs.end(), own.begin(), own.end());
    }
    const std::vector<ByteRun> covered = merge_universe_ranges(std::move(runs));
    std::vector<std::string> affected;
    for (std::size_t p = 0; p < plan.layout.ports.size(); ++p) {
        const ScnPort& port = plan.layout.ports[p];
        if (port.pixel_count == 0) continue;
        // Expressing the port as a fixture mapping applies the same channel placement to what is
        // read and what is filled. If the fixtures fill [0,300), a port of 120 three-byte pixels
        // from channel 0 reads [0,360) and is reported.
        FixtureDmxMapping reads;
        reads.led_count = port.pixel_count;
        reads.bytes_per_led = std::size_t{plan.layout.pixel_width_code} + 3;
        reads.universe = static_cast<std::uint16_t>(plan.anchor + port.universe);
        reads.start_address = static_cast<std::uint16_t>(port.start_channel + 1);
        reads.channel_align = plan.layout.channel_align == kScnRuleChannelsRunOn;
        const std::vector<ByteRun> read = fixture_universes(reads, plan.anchor).runs;
        if (!std::all_of(read.begin(), read.end(), [&](const ByteRun& run) { return covered_by(covered, run); })) {
            affected.push_back(
                fmt::format("'{}' (universe +{}, channel {})", plan.names[p], port.universe, port.start_channel));
        }
    }
    if (!affected.empty()) {
        const std::string joined = comma_list(affected);
        log.push_back({logging::Level::Error,
                       fmt::format("SCN export aborted: {} output(s) read bytes the rendered fixtures do not cover: {}",
                                   affected.size(), joined)});
        return util::err(fmt::format(
            "The .scn output descriptors do not match the rendered DMX data \u2014 the exported file would not "
            "reproduce the live output.\n\nAffected outputs: {}\n\nCorrect the port's start universe / start address "
            "so it matches the fixtures behind it.",
            joined));
    }

    // J.
    plan.layout.aux_count = aux_ports;
    plan.layout.fps = fps;
    return plan;
}

// Takes the frames by value so it can move them out or release them one by one. With base 1,
// anchor 2, top 4 and aux universe 1, bytes 512 to 2047 of a frame become the pixel block and
// bytes 0 to 511 the aux frame.
ScnFrames cut_scn_frames(UniverseFrames universes, const ScnPlan& plan) {
    ScnFrames out;
    const std::uint64_t blocks = std::uint64_t{plan.top} - plan.anchor + 1;
    // When start and length agree and there is no aux stream to take out, the frames already are
    // the pixel blocks and need no copy.
    if (plan.anchor == plan.base && blocks == universes.universe_count && !plan.aux_universe) {
        out.pixel = std::move(universes.frames);
        return out;
    }
    // Universe u of a DMX frame, or none when the frame does not hold it in full.
    auto universe_of = [&](const Frame& frame, std::uint64_t u) -> const std::uint8_t* {
        // Without this test the subtraction below would wrap for a universe before the base.
        if (u < universes.base_universe) return nullptr;
        const std::uint64_t at = (u - universes.base_universe) * kUniverse;
        return at + kUniverse <= frame.size() ? frame.data() + at : nullptr;
    };
    if (plan.aux_universe) out.aux.emplace().reserve(universes.frames.size());
    out.pixel.reserve(universes.frames.size());
    for (Frame& frame : universes.frames) {
        Frame block(static_cast<std::size_t>(blocks * kUniverse), 0);
        for (std::uint64_t j = 0; j < blocks; ++j) {
            if (const std::uint8_t* from = universe_of(frame, plan.anchor + j)) {
                std::copy_n(from, kUniverse, block.begin() + static_cast<std::ptrdiff_t>(j * kUniverse));
            }
        }
        if (out.aux) {
            // Added even when the frame does not hold the aux universe, then as zeros, to keep the
            // one aux frame per pixel frame that write_scn_file expects.
            Frame& aux = out.aux->emplace_back(kUniverse, 0);
            if (const std::uint8_t* from = universe_of(frame, *plan.aux_universe)) std::copy_n(from, kUniverse, aux.begin());
        }
        out.pixel.push_back(std::move(block));
        Frame().swap(frame);  // the source frame goes as its block arrives
    }
    return out;
}

}  // namespace lumavant::exports
