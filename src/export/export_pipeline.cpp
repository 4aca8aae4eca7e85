// The shared steps of the exports, and the WLED and TPM2 exports on them.
#include "export/export_pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/routing_builder.h"
#include "export/export_steps.h"
#include "export/saturating.h"
#include "export/tpm2_file.h"
#include "export/wled_file.h"
#include "json/record.h"

namespace lumavant::exports {

namespace {

// What one held frame costs besides its bytes: its vector and the allocator's header.
constexpr std::uint64_t kFrameOverhead = sizeof(Frame) + 16;

// Narrows by pinning to the nearest limit instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t clamp_to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Gives 0 when the file cannot be examined, so an export that wrote its file still succeeds but
// reports a size of 0.
std::uint64_t file_size_of(const std::filesystem::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// Steps 0 to 2: the checked target, the parsed sequence and the checked frame rate.
struct ExportInput {
    model::Sequence sequence;
};

// Stops at the first failure, in the order target, sequence, frame rate, so a request with several
// mistakes reports only the earliest.
util::Result<ExportInput> check_export_input(const ExportRequest& request) {
    auto sequence = parse_target_and_sequence(request);
    if (!sequence) return util::err(sequence.error());
    if (auto checked = check_export_framerate(request.framerate); !checked) return util::err(checked.error());
    return ExportInput{std::move(*sequence)};
}

}  // namespace

// The returned callback keeps a reference to `progress`, which must therefore outlive the render;
// `before` and `total` are copied. Without a progress function the result is an empty callback.
FrameRendered rendered_frames(const ExportProgress& progress, std::uint64_t before, std::uint64_t total) {
    if (!progress) return {};
    return [&progress, before, total](std::uint64_t done, std::uint64_t frames) {
        // `before` shifts the count for exports that render several devices. A total of 0 means a
        // single render, whose own frame count is then the total.
        progress("render", before + done, total == 0 ? frames : total);
    };
}

// Reports the write step with done equal to total, so it carries no finer progress of its own.
void report_writing(const ExportProgress& progress, std::uint64_t total_frames) {
    if (progress) progress("write", total_frames, total_frames);
}

util::Result<model::Sequence> parse_export_sequence(std::string_view sequence_json) {
    auto sequence = model::parse_sequence_json(sequence_json);
    if (!sequence) return util::err(fmt::format("Ungueltige Sequence-JSON: {}", sequence.error()));
    return sequence;
}

// The target is checked first, so a bad path is reported without parsing the sequence.
util::Result<model::Sequence> parse_target_and_sequence(const ExportRequest& request) {
    if (auto target = check_export_target(request.target); !target) return util::err(target.error());
    return parse_export_sequence(request.sequence_json);
}

// Rejects 0 and anything that does not fit in one byte; the WLED header and the Art-Net stream
// writer take the rate as a single byte and cast it without another check.
util::Status check_export_framerate(std::uint32_t framerate) {
    if (framerate == 0 || framerate > 255) {
        return util::err(fmt::format("Ungueltige Framerate: {} (erlaubt: 1-255)", framerate));
    }
    return {};
}

std::vector<FixtureDmxMapping> DeviceExport::dmx_mappings() const {
    std::vector<FixtureDmxMapping> mappings;
    mappings.reserve(led_fixtures.size());
    for (const model::LedFixture& fixture : led_fixtures) mappings.push_back(dmx_mapping_of(fixture));
    return mappings;
}

// Fixtures without an order contribute an empty entry instead of being left out, so index i keeps
// meaning fixture i for the conversions.
std::vector<std::vector<std::uint8_t>> DeviceExport::color_orders() const {
    std::vector<std::vector<std::uint8_t>> orders;
    orders.reserve(led_fixtures.size());
    for (const model::LedFixture& fixture : led_fixtures) orders.push_back(fixture.color_order);
    return orders;
}

// Gives the placed fixtures in coordinates relative to their common bounding box. Without a
// canvas, a placed fixture or a box there is no layout, and the renderer receives an empty
// optional.
std::optional<CanvasLayout> layout_fixture_placements(const std::optional<model::CanvasConfig>& canvas,
                                                               std::span<const model::LedFixture> fixtures) {
    if (!canvas) return std::nullopt;
    std::vector<FixturePlacement> placements;
    std::vector<engine::PlacedExtent> extents;
    for (const model::LedFixture& fixture : fixtures) {
        auto placed = canvas->platzierungen.find(fixture.id);
        // Fixtures the canvas does not place are skipped, so the placements can be fewer than the
        // fixtures and must not be matched to them by index.
        if (placed == canvas->platzierungen.end()) continue;
        FixturePlacement placement;
        placement.pixel_offset = fixture.pixel_offset;
        // Without a matrix width the fixture is a strip, as wide as its LED count and one row
        // high.
        placement.width = fixture.matrix_breite > 0 ? fixture.matrix_breite : fixture.led_count;
        // Rounds up so a partly filled last row still counts: 10 LEDs at width 4 give (10 + 3) / 4
        // = 3 rows.
        placement.height = fixture.matrix_breite > 0 ? (fixture.led_count + fixture.matrix_breite - 1) / fixture.matrix_breite : 1;
        placement.led_count = fixture.led_count;
        placement.x = placed->second.x;
        placement.y = placed->second.y;
        placement.rotation = placed->second.rotation;
        placement.matrix_start = fixture.matrix_start;
        placement.matrix_serpentin = fixture.matrix_serpentin;
        placement.matrix_vertikal = fixture.matrix_vertikal;
        placements.push_back(placement);
        extents.push_back(engine::PlacedExtent{fixture.id, static_cast<std::size_t>(placement.width),
                                       static_cast<std::size_t>(placement.height)});
    }
    // The box needs the extents of all placed fixtures, so the positions can only be shifted in a
    // second pass, below.
    std::optional<engine::LayoutBox> box = engine::layout_bounding_box(*canvas, extents);
    if (!box || placements.empty()) return std::nullopt;
    CanvasLayout layout;
    layout.width = clamp_to_i32(box->canvas_width);
    layout.height = clamp_to_i32(box->canvas_height);
    for (FixturePlacement& placement : placements) {
        // Moves the fixture into the box's coordinates: x = -20 with an offset of -50 becomes 30.
        // The subtraction is done in 64 bits and then clamped, since the difference of two 32-bit
        // values may not fit in 32.
        placement.x = clamp_to_i32(std::int64_t{placement.x} - box->offset_x);
        placement.y = clamp_to_i32(std::int64_t{placement.y} - box->offset_y);
    }
    layout.placements = std::move(placements);
    return layout;
}

// Copies what an export needs from the device. `led_fixtures` and `fixtures` have the same length
// and order, which the colour orders and DMX mappings rely on when they are paired by index.
DeviceExport collect_device_export(const std::optional<model::CanvasConfig>& canvas, const model::Device& device) {
    DeviceExport out;
    out.led_fixtures = device.fixtures;
    out.fixtures.reserve(device.fixtures.size());
    for (const model::LedFixture& fixture : device.fixtures) out.fixtures.push_back(export_fixture_of(fixture));
    out.canvas = layout_fixture_placements(canvas, device.fixtures);
    out.konfiguration = device.export_konfiguration;
    return out;
}

util::Result<DeviceExport> find_device_export(const ExportSnapshot& snapshot, const ExportRequest& request) {
    auto found = request.find_device(snapshot.devices, request.device_id);
    if (!found) return util::err(found.error());
    DeviceExport device = collect_device_export(snapshot.canvas, **found);
    // Checked here so that the exports of one device can count on at least one fixture.
    if (device.fixtures.empty()) return util::err("Keine Fixtures in diesem Device konfiguriert.");
    return device;
}

// Adds the cost of the vector itself to each frame, which matters for small frames: with a 24-byte
// vector, 512 bytes count as 552. The arithmetic saturates, so a huge product cannot wrap to a
// small number and slip under the limit.
std::uint64_t held_frames_bytes(std::uint64_t frames, std::uint64_t bytes_per_frame) {
    return saturating_mul(frames, saturating_add(bytes_per_frame, kFrameOverhead));
}

// Estimates the peak memory from the timing alone, without rendering. `bytes_per_frame` must be
// the largest form the caller's frames take, and `extra_bytes` is for data held beside them, such
// as the merged Art-Net stream.
util::Status check_export_size(const model::Sequence& sequence, std::uint32_t framerate,
                               std::span<const ExportFixture> fixtures, std::uint64_t bytes_per_frame,
                               std::uint64_t extra_bytes) {
    const OfflineTiming timing = offline_timing(sequence, framerate);
    std::uint64_t total = held_frames_bytes(timing.frame_count, bytes_per_frame);
    // The renderer's working buffers depend on whether the sequence crossfades, so the timing is
    // passed on here.
    total = saturating_add(total, offline_buffer_bytes(fixtures, timing.crossfade));
    total = saturating_add(total, extra_bytes);
    // A total equal to the limit is still accepted.
    if (total > kExportMemoryLimit) {
        return util::err(fmt::format("Export too large: {} frames of {} bytes exceed the limit of {} bytes",
                                     timing.frame_count, bytes_per_frame, kExportMemoryLimit));
    }
    return {};
}

util::Result<OfflineRender> render_device_export(const ExportSnapshot& snapshot, const model::Sequence& sequence,
                                                          const DeviceExport& device, std::uint32_t framerate,
                                                          const FrameRendered& on_frame) {
    return render_sequence_offline(sequence, snapshot.registry, device.fixtures, framerate, device.canvas,
                                            on_frame);
}

// Creates the file, lets `write` fill it, closes it and only then asks for its size, since bytes
// still buffered before the close would be missing from the count. Errors from `write` pass
// through unchanged, so callers word them themselves; `close_error` words only a failed close.
util::Result<std::uint64_t> write_export_file(const ExportTarget& target,
                                              const std::function<util::Status(ExportWriter&)>& write,
                                              const std::function<std::string(const std::string&)>& close_error) {
    auto file = create_export_file(target);
    if (!file) return util::err(fmt::format("Datei konnte nicht erstellt werden: {}", file.error()));
    ExportWriter writer = new_export_writer(std::move(*file));
    if (auto written = write(writer); !written) return util::err(written.error());  // the writer drops the file
    if (auto closed = close_export_writer(writer); !closed) return util::err(close_error(closed.error()));
    return file_size_of(target.path);
}

util::Result<ExportResult> export_wled(const ExportSnapshot& snapshot, const ExportRequest& request,
                                       const ExportProgress& progress) {
    auto input = check_export_input(request);
    if (!input) return util::err(input.error());
    const std::uint32_t framerate = request.framerate;
    auto device = find_device_export(snapshot, request);
    if (!device) return util::err(device.error());

    const std::uint64_t leds = offline_led_total(device->fixtures);
    // One RGBW fixture switches the whole file to four bytes per LED, as all LEDs share one
    // format. RGBCCT fixtures alone do not: their whites are then mixed into the three colour
    // bytes.
    const bool rgbw = std::any_of(device->fixtures.begin(), device->fixtures.end(),
                                  [](const ExportFixture& f) { return f.led_type == model::LedType::RGBW; });
    // The narrowing of the frame rate loses nothing, because check_export_input has already
    // limited it to 1-255.
    const WledHeader header{static_cast<std::uint16_t>(leds % 65536), static_cast<std::uint8_t>(framerate),
                                     static_cast<std::uint8_t>(rgbw ? 1 : 0)};
    // Conversion can grow or shrink a frame: a CCT LED goes from 2 bytes to 3, an RGBCCT LED from
    // 5 to 3. The larger of the two forms is therefore what must fit.
    const std::uint64_t held = std::max(offline_bytes_per_frame(device->fixtures),
                                        saturating_mul(leds, rgbw ? 4 : 3));
    if (auto fits = check_export_size(input->sequence, framerate, device->fixtures, held); !fits) {
        return util::err(fits.error());
    }

    auto render = render_device_export(snapshot, input->sequence, *device, framerate, rendered_frames(progress));
    if (!render) return util::err(render.error());
    Frames frames = rgbw ? frames_to_rgbw(std::move(render->frames), device->fixtures)
                                  : frames_to_rgb(std::move(render->frames), device->fixtures);

    auto wled_error = [](const std::string& cause) { return fmt::format("Fehler beim Schreiben der .wled-Datei: {}", cause); };
    report_writing(progress, render->frame_count);
    auto size = write_export_file(
        request.target,
        [&](ExportWriter& writer) -> util::Status {
            if (auto s = write_wled_file(writer, header, frames); !s) return util::err(wled_error(s.error()));
            return {};
        },
        wled_error);
    if (!size) return util::err(size.error());
    return ExportResult{render->frame_count, render->duration_ms, *size};
}

util::Result<Tpm2ExportResult> export_tpm2(const ExportSnapshot& snapshot, const ExportRequest& request,
                                           const ExportProgress& progress) {
    auto input = check_export_input(request);
    if (!input) return util::err(input.error());
    const std::uint32_t framerate = request.framerate;
    // Checked before the device is looked up, so an unknown variant is refused early and `net`
    // below needs only one comparison.
    if (request.variant != "serial" && request.variant != "net") {
        return util::err(fmt::format("Unbekannte TPM2-Variante: '{}' (erwartet 'serial' oder 'net')", request.variant));
    }
    const bool net = request.variant == "net";
    auto device = find_device_export(snapshot, request);
    if (!device) return util::err(device.error());

    const std::vector<std::vector<std::uint8_t>> orders = device->color_orders();
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < device->fixtures.size(); ++i) {
        const std::size_t width = model::channels_per_led(device->fixtures[i].led_type);
        // Sums the reordered size of each fixture: 10 RGB LEDs with a four-entry order count 40
        // bytes, not 30. The reordered width is never below the LED's own, so this also covers the
        // rendered form and no maximum is needed.
        held = saturating_add(held, saturating_mul(device->fixtures[i].led_count,
                                                   reordered_bytes_per_led(width, orders[i])));
    }
    if (auto fits = check_export_size(input->sequence, framerate, device->fixtures, held); !fits) {
        return util::err(fits.error());
    }

    auto render = render_device_export(snapshot, input->sequence, *device, framerate, rendered_frames(progress));
    if (!render) return util::err(render.error());
    // Unlike the Art-Net stream, this uses the full device order, so an order longer than the LED
    // widens it, matching the size computed above.
    Frames frames = frames_in_device_order(std::move(render->frames), device->fixtures, orders);
    // Taken from the first frame after reordering, so it can exceed the rendered size; without any
    // frames it is 0.
    const std::uint64_t bytes_per_frame = frames.empty() ? 0 : frames.front().size();

    report_writing(progress, render->frame_count);
    // The writer's own error is returned as it stands, and only a failure on closing gets the
    // flush wording.
    auto size = write_export_file(
        request.target, [&](ExportWriter& writer) { return write_tpm2_frames(writer, net, frames); },
        [](const std::string& cause) { return fmt::format("TPM2 Flush fehlgeschlagen: {}", cause); });
    if (!size) return util::err(size.error());
    return Tpm2ExportResult{render->frame_count, render->duration_ms, *size, bytes_per_frame};
}

}  // namespace lumavant::exports

// The table pairs each JSON key with its member and is built once, on the first call. The keys are
// plain strings, so renaming a member does not change the JSON, while changing a key does.
LUMAVANT_JSON_RECORD(lumavant::exports::ExportResult) {
    using lumavant::exports::ExportResult;
    static const lumavant::json::RecordTable<ExportResult> table(
        "ExportResult",
        lumavant::json::required("frame_count", &ExportResult::frame_count),
        lumavant::json::required("duration_ms", &ExportResult::duration_ms),
        lumavant::json::required("file_size", &ExportResult::file_size));
    return table;
}

// Has the fields of the plain export result plus the frame size after reordering.
LUMAVANT_JSON_RECORD(lumavant::exports::Tpm2ExportResult) {
    using lumavant::exports::Tpm2ExportResult;
    static const lumavant::json::RecordTable<Tpm2ExportResult> table(
        "Tpm2ExportResult",
        lumavant::json::required("frame_count", &Tpm2ExportResult::frame_count),
        lumavant::json::required("duration_ms", &Tpm2ExportResult::duration_ms),
        lumavant::json::required("file_size", &Tpm2ExportResult::file_size),
        lumavant::json::required("bytes_per_frame", &Tpm2ExportResult::bytes_per_frame));
    return table;
}

// Here the frame count and duration are the longest over all devices, while the packet and
// universe counts describe the merged stream.
LUMAVANT_JSON_RECORD(lumavant::exports::ArtNetStreamExportResult) {
    using lumavant::exports::ArtNetStreamExportResult;
    static const lumavant::json::RecordTable<ArtNetStreamExportResult> table(
        "ArtNetStreamExportResult",
        lumavant::json::required("frame_count", &ArtNetStreamExportResult::frame_count),
        lumavant::json::required("duration_ms", &ArtNetStreamExportResult::duration_ms),
        lumavant::json::required("file_size", &ArtNetStreamExportResult::file_size),
        lumavant::json::required("packet_count", &ArtNetStreamExportResult::packet_count),
        lumavant::json::required("universe_count", &ArtNetStreamExportResult::universe_count));
    return table;
}
