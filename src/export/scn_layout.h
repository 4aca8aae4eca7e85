#pragma once
// How one device's DMX data becomes an scn file: the outputs the controller reads (its ports, or
// one per pixel fixture), the contiguous pixel block from the anchor universe up, the optional aux
// DMX stream, one pixel width and one pixel-to-universe rule, and the checks that refuse whatever
// the file could not reproduce faithfully. Pure: the caller renders, logs the lines and writes.
//
//   auto plan = plan_scn_export(mappings, konfiguration, fps, log);   // before anything is rendered
//   ...render, frames_to_dmx_universes...
//   ScnFrames frames = cut_scn_frames(std::move(universes), *plan);
//   write_scn_file(writer, plan->layout, frames.pixel, frames.aux);
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/conversions.h"
#include "export/frames.h"
#include "export/scn_file.h"
#include "logging/log.h"
#include "model/group.h"
#include "util/result.h"

namespace lumavant::exports {

// [start, end) byte offsets into a DMX buffer whose offset 0 is channel 1 of a reference universe.
struct ByteRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const ByteRun&) const = default;
};

struct FixtureUniverses {
    std::vector<ByteRun> runs;
    std::vector<std::uint32_t> universes;  // ascending
};

// The byte runs of `mapping`'s LEDs from universe `reference` on and the universes they touch.
FixtureUniverses fixture_universes(const FixtureDmxMapping& mapping, std::uint16_t reference);

// Sorted by start, then end; a run that starts at or before the end of the one before joins it.
std::vector<ByteRun> merge_universe_ranges(std::vector<ByteRun> runs);

// A line the export logs, in the order the plan reached it.
struct ScnLogLine {
    logging::Level level;
    std::string text;
};

struct ScnPlan {
    ScnLayout layout;
    std::vector<std::string> names;  // one per port of the layout
    std::uint16_t base = 0;          // the lowest universe of the fixtures
    std::uint16_t anchor = 0;        // first universe of the pixel block
    std::uint32_t top = 0;           // last universe of the pixel block
    std::optional<std::uint16_t> aux_universe;
};

// The layout of an scn file for a device's fixtures (device order; at least one) and its export
// configuration, or the text of the first check that refuses it. Appends the lines to log to `log`
// (also when refused).
util::Result<ScnPlan> plan_scn_export(std::span<const FixtureDmxMapping> fixtures, std::span<const std::string> fixture_names,
                                      const std::optional<model::ExportKonfiguration>& konfiguration, std::uint32_t fps,
                                      std::vector<ScnLogLine>& log);

struct ScnFrames {
    Frames pixel;              // the pixel block of every frame
    std::optional<Frames> aux;  // the aux universe of every frame, with an aux port
};

// The pixel block and the aux universe cut out of the device's universe frames; the frames pass
// unchanged when they are the block already.
ScnFrames cut_scn_frames(UniverseFrames universes, const ScnPlan& plan);

}  // namespace lumavant::exports
