// The exports on DMX universes: the Art-Net stream recording of every device and the scn show file
// of one device, on the shared export steps.
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "export/artnet_stream.h"
#include "export/export_steps.h"
#include "export/saturating.h"
#include "export/conversions.h"
#include "export/scn_layout.h"
#include "logging/log.h"
#include "protocol/artnet.h"

namespace lumavant::exports {

namespace {

// The size of one DMX universe, one byte per channel. It is 64 bits wide so that products with
// frame and universe counts are formed in 64 bits, as the size checks before rendering need.
constexpr std::uint64_t kUniverseBytes = 512;

// One device of the stream: what it renders and where its bytes go.
struct StreamDevice {
    DeviceExport device;
    // One mapping per fixture, in the same order as the fixtures of `device`; the placement is
    // computed from exactly these, so the two must stay in step.
    std::vector<FixtureDmxMapping> mappings;
    DmxPlacement placement;
    std::vector<std::uint16_t> universes;  // the stream universes it fills, ascending
};

// Fixes where the device's bytes will land before anything is rendered, so the universes can be
// checked early and the same mappings reused for the real frames.
StreamDevice stream_device(DeviceExport device) {
    StreamDevice out;
    out.mappings = device.dmx_mappings();
    out.placement = place_dmx_channels(out.mappings);
    for (std::size_t n : occupied_universes(out.placement, out.mappings)) {
        // The indices count from the device's base universe and become stream universes here: base
        // 3 with indices 0 and 2 fills universes 3 and 5.
        out.universes.push_back(static_cast<std::uint16_t>(out.placement.base_universe + n));
    }
    // The move comes last because dmx_mappings() above still reads the device's fixtures.
    out.device = std::move(device);
    return out;
}

// ORs the device's universe frames into the stream's entries, growing them by zero frames. Goes
// frame by frame and releases each of the device's frames once merged, so the device's universes
// and the stream are never both held in full.
void merge_into_stream(std::map<std::uint16_t, Frames>& stream, UniverseFrames device) {
    // The targets are looked up once for all frames. The pointers stay valid because the loops
    // below neither insert into the map nor erase from it. A universe without an entry is one that
    // no device fills, such as a gap between two fixtures, and is passed over.
    std::vector<std::pair<std::size_t, Frames*>> targets;  // universe index, its stream entry
    for (std::size_t n = 0; n < device.universe_count; ++n) {
        auto entry = stream.find(static_cast<std::uint16_t>(device.base_universe + n));
        if (entry != stream.end()) targets.emplace_back(n, &entry->second);
    }
    for (std::size_t f = 0; f < device.frames.size(); ++f) {
        for (auto [n, target] : targets) {
            while (target->size() <= f) target->emplace_back(kUniverseBytes, 0);
            // Universe n begins n × 512 bytes into the device's frame, so index 2 starts at byte
            // 1024. This relies on each frame holding universe_count × 512 bytes, as
            // frames_to_dmx_universes makes them.
            const std::uint8_t* from = device.frames[f].data() + n * kUniverseBytes;
            std::uint8_t* to = (*target)[f].data();
            // OR keeps what other devices have already written: bytes this device leaves at 0
            // change nothing, so devices on separate channels can share a universe. Where two
            // devices write the same channel their bits combine, 0x0f and 0xf0 giving 0xff.
            for (std::size_t b = 0; b < kUniverseBytes; ++b) to[b] |= from[b];
        }
        // Swapping with an empty frame gives the memory back at once; clear() would keep the
        // capacity, and the device's frames would stay allocated until the end.
        Frame().swap(device.frames[f]);
    }
}

// Reads four bytes without a bounds check, so the caller must make sure that at + 4 does not pass
// the frame's end. The bytes 255, 0, 16, 1 come out as ff001001.
std::string first_bytes_hex(const Frame& frame, std::size_t at) {
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", frame[at], frame[at + 1], frame[at + 2], frame[at + 3]);
}

void log_scn_frames(const UniverseFrames& universes) {
    const std::uint64_t count = universes.universe_count;
    LV_LOG_INFO(kExportLogTarget, "SCN export: {} frames rendered, universes {}..{} ({} \u00d7 512 = {} bytes/frame)",
                universes.frames.size(), universes.base_universe, std::uint64_t{universes.base_universe} + count - 1, count,
                count * kUniverseBytes);
    // front() needs at least one frame, and counting the non-zero bytes is wasted work when the
    // Info level is off.
    if (universes.frames.empty() || !logging::level_enabled(logging::Level::Info)) return;
    const Frame& first = universes.frames.front();
    const auto non_zero = std::count_if(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; });
    LV_LOG_INFO(kExportLogTarget, "  DMX Frame 0: {} bytes, {} non-zero, {} universes", first.size(), non_zero, count);
    for (std::size_t index : {std::size_t{0}, std::size_t{120}, std::size_t{240}}) {
        // The sample indices ascend, so the first one past the end means that the later ones are
        // missing too.
        if (index >= universes.frames.size()) break;
        const Frame& frame = universes.frames[index];
        std::string line;
        // The bound keeps first_bytes_hex inside the frame: with 1024 bytes, k = 0 and 1 pass,
        // while k = 2 would need 1028.
        for (std::size_t k = 0; k * kUniverseBytes + 4 <= frame.size(); ++k) {
            line += fmt::format(" u{}=[{}]", k, first_bytes_hex(frame, k * kUniverseBytes));
        }
        LV_LOG_INFO(kExportLogTarget, "  Frame {}:{}", index, line);
    }
}

}  // namespace

// Works in three stages: check every device, render and merge the devices one after another, then
// write all universes in one go. The target file is not created before the merged stream is
// complete.
util::Result<ArtNetStreamExportResult> export_artnet_stream(const ExportSnapshot& snapshot, const ExportRequest& request,
                                                            const ExportProgress& progress) {
    const std::uint32_t framerate = request.framerate;
    auto sequence = parse_target_and_sequence(request);
    if (!sequence) return util::err(sequence.error());
    // The limit of 255 is also what lets the frame rate be narrowed to one byte when the stream is
    // written.
    if (auto checked = check_export_framerate(framerate); !checked) return util::err(checked.error());

    std::vector<StreamDevice> devices;
    for (const model::Device& device : snapshot.devices) {
        if (!device.fixtures.empty()) devices.push_back(stream_device(collect_device_export(snapshot.canvas, device)));
    }
    if (devices.empty()) return util::err("Keine Geraete mit Fixtures konfiguriert.");

    // Everything that would fail later is refused before anything is rendered: a device the
    // renderer refuses, a universe Art-Net cannot address, and merged universes held beside each
    // device's frames that would not fit.
    std::map<std::uint16_t, Frames> stream;
    for (const StreamDevice& device : devices) {
        if (auto renderable = check_offline_render(*sequence, device.device.fixtures, framerate); !renderable) {
            return util::err(renderable.error());
        }
        // try_emplace leaves an existing entry alone, so a universe shared by two devices is
        // counted and written once.
        for (std::uint16_t universe : device.universes) stream.try_emplace(universe);
    }
    for (const auto& entry : stream) {
        if (auto addressable = protocol::check_artdmx_port_address(entry.first); !addressable) {
            return util::err(addressable.error());
        }
    }
    const std::uint64_t frame_count = offline_timing(*sequence, framerate).frame_count;
    // The stream ends up holding one 512-byte frame per universe and time step: 100 time steps on
    // 3 universes are 300 held frames, each with its own overhead.
    const std::uint64_t merged = held_frames_bytes(saturating_mul(frame_count, stream.size()), kUniverseBytes);
    for (const StreamDevice& device : devices) {
        // The conversions release each source frame as they go, so a time step is held either as
        // rendered or as universes, and the larger of the two counts. One device with 10 RGB LEDs
        // renders 30 bytes but needs a 512-byte universe.
        const std::uint64_t held = std::max(offline_bytes_per_frame(device.device.fixtures),
                                            saturating_mul(device.placement.universe_count, kUniverseBytes));
        // Devices are rendered in turn, so each is measured alone beside the full merged stream
        // instead of adding all devices together.
        if (auto fits = check_export_size(*sequence, framerate, device.device.fixtures, held, merged); !fits) {
            return util::err(fits.error());
        }
    }

    ArtNetStreamExportResult result;
    // Progress runs over all devices as one count: with 3 devices of 100 frames, the second device
    // counts on from 100 out of 300.
    const std::uint64_t total_frames = saturating_mul(frame_count, devices.size());
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const StreamDevice& device = devices[d];
        auto render = render_device_export(snapshot, *sequence, device.device, framerate,
                                           rendered_frames(progress, saturating_mul(frame_count, d), total_frames));
        if (!render) return util::err(render.error());
        result.frame_count = std::max(result.frame_count, render->frame_count);
        result.duration_ms = std::max(result.duration_ms, render->duration_ms);
        // Wire order keeps each LED at its own width, which the mappings assume. An RGB LED with a
        // four-entry order still fills three channels here; the longer form would shift every LED
        // after it.
        Frames wire = frames_in_wire_order(std::move(render->frames), device.device.fixtures,
                                                             device.device.color_orders());
        merge_into_stream(stream, frames_to_dmx_universes(std::move(wire), device.mappings));
    }
    std::vector<ArtNetStreamUniverse> universes;
    universes.reserve(stream.size());
    for (auto& [universe, frames] : stream) {
        // Brings every universe to the same number of frames, filling up with dark ones, so each
        // time step has data for each universe.
        if (frames.size() < result.frame_count) frames.resize(result.frame_count, Frame(kUniverseBytes, 0));
        // The map iterates by key, so the universes are handed to the writer in ascending order.
        universes.push_back(ArtNetStreamUniverse{universe, std::move(frames)});
    }
    result.universe_count = universes.size();

    auto flush_error = [](const std::string& cause) { return fmt::format("ArtNet-Stream Flush fehlgeschlagen: {}", cause); };
    report_writing(progress, total_frames);
    auto size = write_export_file(
        request.target,
        [&](ExportWriter& writer) -> util::Status {
            // The result's packet count is set from inside this callback, and only once the
            // records were written; the file size follows after the file is closed.
            auto records = write_artnet_stream(writer, static_cast<std::uint8_t>(framerate), universes);
            if (!records) return util::err(records.error());
            result.packet_count = *records;
            if (auto flushed = flush_export_writer(writer); !flushed) return util::err(flush_error(flushed.error()));
            return {};
        },
        flush_error);
    if (!size) return util::err(size.error());
    result.file_size = *size;
    LV_LOG_INFO(kExportLogTarget, "ArtNet stream export: {} devices, {} universes, {} frames, {} packets, {} bytes",
                devices.size(), result.universe_count, result.frame_count, result.packet_count, result.file_size);
    return result;
}

// Renders a single device and plans the whole file layout first, so a layout that cannot be
// written fails before the costly render.
util::Result<ExportResult> export_scn(const ExportSnapshot& snapshot, const ExportRequest& request,
                                      const ExportProgress& progress) {
    const std::uint32_t framerate = request.framerate;
    auto sequence = parse_target_and_sequence(request);
    if (!sequence) return util::err(sequence.error());
    // The range is narrower than the one check_export_framerate allows, so the check is made here.
    if (framerate == 0 || framerate > 120) {
        return util::err(fmt::format("Ungueltige Framerate: {} (erlaubt: 1-120)", framerate));
    }
    auto device = find_device_export(snapshot, request);
    if (!device) return util::err(device.error());

    const std::vector<FixtureDmxMapping> mappings = device->dmx_mappings();
    LV_LOG_INFO(kExportLogTarget, "SCN export: {} fixtures, framerate={}", mappings.size(), framerate);
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        LV_LOG_INFO(kExportLogTarget, "  Fixture {}: {} LEDs, {} bpp, universe={}, start_addr={}", i,
                    mappings[i].led_count, mappings[i].bytes_per_led, mappings[i].universe, mappings[i].start_address);
    }

    // Everything the file needs is known from the fixtures: check it all before rendering, and log
    // the layout's lines after the render's.
    if (auto renderable = check_offline_render(*sequence, device->fixtures, framerate); !renderable) {
        return util::err(renderable.error());
    }
    // Names and mappings both follow the order of led_fixtures, so index i means the same fixture
    // in each.
    std::vector<std::string> names;
    for (const model::LedFixture& fixture : device->led_fixtures) names.push_back(fixture.name);
    std::vector<ScnLogLine> layout_lines;
    auto plan = plan_scn_export(mappings, names, device->konfiguration, framerate, layout_lines);
    // Captures the lines by reference and is called only after planning has filled them. On
    // failure they are logged before the error is returned, so the lines gathered up to then are
    // not lost.
    auto log_layout = [&] {
        for (const ScnLogLine& line : layout_lines) logging::log(line.level, kExportLogTarget, line.text);
    };
    if (!plan) {
        log_layout();
        return util::err(plan.error());
    }
    const std::uint64_t dmx_bytes = saturating_mul(place_dmx_channels(mappings).universe_count, kUniverseBytes);
    // Both ends count, hence the + 1, and the auxiliary universe adds one more: anchor 1, top 3
    // and an auxiliary universe give 4 × 512 = 2048 bytes. Widening `top` first keeps the
    // arithmetic in 64 bits.
    const std::uint64_t block_bytes = (std::uint64_t{plan->top} - plan->anchor + 1 + (plan->aux_universe ? 1 : 0)) * kUniverseBytes;
    // A frame passes through three forms, rendered, cut into universes and cut to the file's
    // block; the largest one sets the memory needed.
    const std::uint64_t held = std::max({offline_bytes_per_frame(device->fixtures), dmx_bytes, block_bytes});
    if (auto fits = check_export_size(*sequence, framerate, device->fixtures, held); !fits) return util::err(fits.error());

    auto render = render_device_export(snapshot, *sequence, *device, framerate, rendered_frames(progress));
    if (!render) return util::err(render.error());
    UniverseFrames universes = frames_to_dmx_universes(std::move(render->frames), mappings);
    // Must run before cut_scn_frames, which is given the universes by move.
    log_scn_frames(universes);
    log_layout();
    const ScnFrames frames = cut_scn_frames(std::move(universes), *plan);

    auto scn_error = [](const std::string& cause) { return fmt::format("Fehler beim Schreiben der .scn-Datei: {}", cause); };
    report_writing(progress, render->frame_count);
    auto size = write_export_file(
        request.target,
        [&](ExportWriter& writer) -> util::Status {
            std::optional<std::span<const Frame>> aux;
            // The span only views the frames, which outlive the callback; `aux` stays empty when
            // the cut produced no auxiliary frames.
            if (frames.aux) aux = std::span<const Frame>(*frames.aux);
            if (auto written = write_scn_file(writer, plan->layout, frames.pixel, aux); !written) {
                return util::err(scn_error(written.error()));
            }
            return {};
        },
        scn_error);
    if (!size) return util::err(size.error());
    return ExportResult{render->frame_count, render->duration_ms, *size};
}

}  // namespace lumavant::exports
