// The WLED and TPM2 exports and the export configuration of a device, on the shared export steps.
#include "commands/export_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "commands/command_request.h"
#include "commands/device_commands.h"
#include "commands/ordered_reply.h"
#include "commands/register.h"
#include "engine/routing_builder.h"
#include "export/conversions.h"
#include "export/tpm2_file.h"
#include "export/wled_file.h"
#include "json/record.h"
#include "logging/app_logger.h"
#include "model/group.h"
#include "model/preset.h"
#include "model/project.h"
#include "model/script_library.h"
#include "state/control_settings.h"
#include "state/mcp_settings.h"

namespace lumavant::commands {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// What one held frame costs besides its bytes: its vector and the allocator's header.
constexpr std::uint64_t kFrameOverhead = sizeof(exports::Frame) + 16;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kU64Max / a ? kU64Max : a * b; }

std::int32_t clamp_to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t file_size_of(const std::filesystem::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t led_total(std::span<const exports::ExportFixture> fixtures) {
    std::uint64_t total = 0;
    for (const exports::ExportFixture& fixture : fixtures) total = saturating_add(total, fixture.led_count);
    return total;
}

// Steps 1 and 2: the parsed sequence and the checked frame rate.
struct ExportInput {
    model::Sequence sequence;
    std::uint32_t framerate = 0;
};

util::Result<ExportInput> check_export_input(std::string_view sequence_json, std::uint32_t framerate) {
    auto sequence = parse_export_sequence(sequence_json);
    if (!sequence) return util::err(sequence.error());
    if (auto checked = check_export_framerate(framerate); !checked) return util::err(checked.error());
    return ExportInput{std::move(*sequence), framerate};
}

// The files the studio keeps in its data folder. "app.log.1" is the log's previous part.
constexpr std::array<const char*, 8> kStudioDataFiles = {
    state::kControlConfigFile,     state::kMcpConfigFile,         logging::kLogFileName, "app.log.1",
    model::kPresetsFileName,       model::kScriptLibraryFileName, model::kAutosaveFileName,
    model::kRecentProjectsFileName,
};

// Where a write to `path` lands: the writer follows symbolic links, dangling ones too, so their
// chain is followed here before the path is spelt out.
std::filesystem::path written_path(std::filesystem::path path) {
    std::error_code ec;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
        std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    std::filesystem::path spelt = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : spelt;
}

}  // namespace

exports::FrameRendered rendered_frames(const ExportProgress& progress, std::uint64_t before, std::uint64_t total) {
    if (!progress) return {};
    return [&progress, before, total](std::uint64_t done, std::uint64_t frames) {
        progress("render", before + done, total == 0 ? frames : total);
    };
}

void report_writing(const ExportProgress& progress, std::uint64_t total_frames) {
    if (progress) progress("write", total_frames, total_frames);
}

util::Status check_export_target(const std::filesystem::path& data_dir, const std::filesystem::path& path) {
    const std::filesystem::path target = written_path(path);
    for (const char* name : kStudioDataFiles) {
        const std::filesystem::path own = data_dir / name;
        std::error_code ec;
        // A second hard link to the file is the same file under another name.
        if (target == written_path(own) || std::filesystem::equivalent(target, own, ec)) {
            return util::err(fmt::format("Export target is one of the studio's own files: {}", path.string()));
        }
    }
    return {};
}

util::Result<model::Sequence> parse_export_sequence(std::string_view sequence_json) {
    auto sequence = model::parse_sequence_json(sequence_json);
    if (!sequence) return util::err(fmt::format("Ungueltige Sequence-JSON: {}", sequence.error()));
    return sequence;
}

util::Status check_export_framerate(std::uint32_t framerate) {
    if (framerate == 0 || framerate > 255) {
        return util::err(fmt::format("Ungueltige Framerate: {} (erlaubt: 1-255)", framerate));
    }
    return {};
}

std::vector<exports::FixtureDmxMapping> DeviceExport::dmx_mappings() const {
    std::vector<exports::FixtureDmxMapping> mappings;
    mappings.reserve(led_fixtures.size());
    for (const model::LedFixture& fixture : led_fixtures) mappings.push_back(exports::dmx_mapping_of(fixture));
    return mappings;
}

std::vector<std::vector<std::uint8_t>> DeviceExport::color_orders() const {
    std::vector<std::vector<std::uint8_t>> orders;
    orders.reserve(led_fixtures.size());
    for (const model::LedFixture& fixture : led_fixtures) orders.push_back(fixture.color_order);
    return orders;
}

std::optional<exports::CanvasLayout> layout_fixture_placements(const std::optional<model::CanvasConfig>& canvas,
                                                               std::span<const model::LedFixture> fixtures) {
    if (!canvas) return std::nullopt;
    std::vector<exports::FixturePlacement> placements;
    std::vector<engine::PlacedExtent> extents;
    for (const model::LedFixture& fixture : fixtures) {
        auto placed = canvas->platzierungen.find(fixture.id);
        if (placed == canvas->platzierungen.end()) continue;
        exports::FixturePlacement placement;
        placement.pixel_offset = fixture.pixel_offset;
        placement.width = fixture.matrix_breite > 0 ? fixture.matrix_breite : fixture.led_count;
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
    std::optional<engine::LayoutBox> box = engine::layout_bounding_box(*canvas, extents);
    if (!box || placements.empty()) return std::nullopt;
    exports::CanvasLayout layout;
    layout.width = clamp_to_i32(box->canvas_width);
    layout.height = clamp_to_i32(box->canvas_height);
    for (exports::FixturePlacement& placement : placements) {
        placement.x = clamp_to_i32(std::int64_t{placement.x} - box->offset_x);
        placement.y = clamp_to_i32(std::int64_t{placement.y} - box->offset_y);
    }
    layout.placements = std::move(placements);
    return layout;
}

ExportSnapshot snapshot_for_export(state::SharedAppState& shared) {
    auto state = shared.lock();
    return ExportSnapshot{state->devices, state->led_layout.canvas, state->effect_registry};
}

DeviceExport collect_device_export(const std::optional<model::CanvasConfig>& canvas, const model::Device& device) {
    DeviceExport out;
    out.led_fixtures = device.fixtures;
    out.fixtures.reserve(device.fixtures.size());
    for (const model::LedFixture& fixture : device.fixtures) out.fixtures.push_back(exports::export_fixture_of(fixture));
    out.canvas = layout_fixture_placements(canvas, device.fixtures);
    out.konfiguration = device.export_konfiguration;
    return out;
}

util::Result<DeviceExport> find_device_export(const ExportSnapshot& snapshot, std::string_view device_id) {
    auto found = find_device(snapshot.devices, device_id);
    if (!found) return util::err(found.error());
    DeviceExport device = collect_device_export(snapshot.canvas, **found);
    if (device.fixtures.empty()) return util::err("Keine Fixtures in diesem Device konfiguriert.");
    return device;
}

std::uint64_t held_frames_bytes(std::uint64_t frames, std::uint64_t bytes_per_frame) {
    return saturating_mul(frames, saturating_add(bytes_per_frame, kFrameOverhead));
}

util::Status check_export_size(const model::Sequence& sequence, std::uint32_t framerate,
                               std::span<const exports::ExportFixture> fixtures, std::uint64_t bytes_per_frame,
                               std::uint64_t extra_bytes) {
    const exports::OfflineTiming timing = exports::offline_timing(sequence, framerate);
    std::uint64_t total = held_frames_bytes(timing.frame_count, bytes_per_frame);
    total = saturating_add(total, exports::offline_buffer_bytes(fixtures, timing.crossfade));
    total = saturating_add(total, extra_bytes);
    if (total > kExportMemoryLimit) {
        return util::err(fmt::format("Export too large: {} frames of {} bytes exceed the limit of {} bytes",
                                     timing.frame_count, bytes_per_frame, kExportMemoryLimit));
    }
    return {};
}

util::Result<exports::OfflineRender> render_device_export(const ExportSnapshot& snapshot, const model::Sequence& sequence,
                                                          const DeviceExport& device, std::uint32_t framerate,
                                                          const exports::FrameRendered& on_frame) {
    return exports::render_sequence_offline(sequence, snapshot.registry, device.fixtures, framerate, device.canvas,
                                            on_frame);
}

util::Result<std::uint64_t> write_export_file(const std::filesystem::path& path,
                                              const std::function<util::Status(exports::ExportWriter&)>& write,
                                              const std::function<std::string(const std::string&)>& close_error) {
    auto file = exports::create_export_file(path);
    if (!file) return util::err(fmt::format("Datei konnte nicht erstellt werden: {}", file.error()));
    exports::ExportWriter writer = exports::new_export_writer(std::move(*file));
    if (auto written = write(writer); !written) return util::err(written.error());  // the writer drops the file
    if (auto closed = exports::close_export_writer(writer); !closed) return util::err(close_error(closed.error()));
    return file_size_of(path);
}

util::Result<ExportResult> export_wled(const ExportSnapshot& snapshot, std::string_view sequence_json,
                                       const std::filesystem::path& path, std::uint32_t framerate,
                                       std::string_view device_id, const ExportProgress& progress) {
    auto input = check_export_input(sequence_json, framerate);
    if (!input) return util::err(input.error());
    auto device = find_device_export(snapshot, device_id);
    if (!device) return util::err(device.error());

    const std::uint64_t leds = led_total(device->fixtures);
    const bool rgbw = std::any_of(device->fixtures.begin(), device->fixtures.end(),
                                  [](const exports::ExportFixture& f) { return f.led_type == model::LedType::RGBW; });
    const exports::WledHeader header{static_cast<std::uint16_t>(leds % 65536), static_cast<std::uint8_t>(framerate),
                                     static_cast<std::uint8_t>(rgbw ? 1 : 0)};
    const std::uint64_t held = std::max(exports::offline_bytes_per_frame(device->fixtures),
                                        saturating_mul(leds, rgbw ? 4 : 3));
    if (auto fits = check_export_size(input->sequence, framerate, device->fixtures, held); !fits) {
        return util::err(fits.error());
    }

    auto render = render_device_export(snapshot, input->sequence, *device, framerate, rendered_frames(progress));
    if (!render) return util::err(render.error());
    exports::Frames frames = rgbw ? exports::frames_to_rgbw(std::move(render->frames), device->fixtures)
                                  : exports::frames_to_rgb(std::move(render->frames), device->fixtures);

    auto wled_error = [](const std::string& cause) { return fmt::format("Fehler beim Schreiben der .wled-Datei: {}", cause); };
    report_writing(progress, render->frame_count);
    auto size = write_export_file(
        path,
        [&](exports::ExportWriter& writer) -> util::Status {
            if (auto s = exports::write_wled_file(writer, header, frames); !s) return util::err(wled_error(s.error()));
            return {};
        },
        wled_error);
    if (!size) return util::err(size.error());
    return ExportResult{render->frame_count, render->duration_ms, *size};
}

util::Result<Tpm2ExportResult> export_tpm2(const ExportSnapshot& snapshot, std::string_view sequence_json,
                                           const std::filesystem::path& path, std::uint32_t framerate,
                                           std::string_view device_id, std::string_view variant,
                                           const ExportProgress& progress) {
    auto input = check_export_input(sequence_json, framerate);
    if (!input) return util::err(input.error());
    if (variant != "serial" && variant != "net") {
        return util::err(fmt::format("Unbekannte TPM2-Variante: '{}' (erwartet 'serial' oder 'net')", variant));
    }
    const bool net = variant == "net";
    auto device = find_device_export(snapshot, device_id);
    if (!device) return util::err(device.error());

    const std::vector<std::vector<std::uint8_t>> orders = device->color_orders();
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < device->fixtures.size(); ++i) {
        const std::size_t width = model::channels_per_led(device->fixtures[i].led_type);
        held = saturating_add(held, saturating_mul(device->fixtures[i].led_count,
                                                   exports::reordered_bytes_per_led(width, orders[i])));
    }
    if (auto fits = check_export_size(input->sequence, framerate, device->fixtures, held); !fits) {
        return util::err(fits.error());
    }

    auto render = render_device_export(snapshot, input->sequence, *device, framerate, rendered_frames(progress));
    if (!render) return util::err(render.error());
    exports::Frames frames = exports::frames_in_device_order(std::move(render->frames), device->fixtures, orders);
    const std::uint64_t bytes_per_frame = frames.empty() ? 0 : frames.front().size();

    report_writing(progress, render->frame_count);
    auto size = write_export_file(
        path, [&](exports::ExportWriter& writer) { return exports::write_tpm2_frames(writer, net, frames); },
        [](const std::string& cause) { return fmt::format("TPM2 Flush fehlgeschlagen: {}", cause); });
    if (!size) return util::err(size.error());
    return Tpm2ExportResult{render->frame_count, render->duration_ms, *size, bytes_per_frame};
}

util::Status set_export_konfiguration(state::SharedAppState& shared, std::string_view device_id,
                                      const std::optional<std::string>& konfiguration_json) {
    std::optional<model::ExportKonfiguration> konfiguration;
    if (konfiguration_json) {
        json::Reader reader{std::string_view(*konfiguration_json)};
        auto parsed = model::read_export_konfiguration(reader);
        util::Status finished = parsed ? reader.finish() : util::Status(util::err(parsed.error()));
        if (!finished) return util::err(fmt::format("Ungueltige ExportKonfiguration: {}", finished.error()));
        konfiguration = std::move(*parsed);
    }
    auto state = shared.lock();
    auto device = find_device(state->devices, device_id);
    if (!device) return util::err(device.error());
    (*device)->export_konfiguration = std::move(konfiguration);
    return {};
}

namespace {

// Without a known data folder there is no studio file to protect.
util::Status check_target_of(const CommandRequest& request, const std::string& path) {
    auto data_dir = request.app()->data_dir();
    if (!data_dir) return {};
    return check_export_target(*data_dir, path);
}

util::Result<DeviceExportArguments> read_device_export_arguments(CommandRequest& request) {
    auto sequence_json = request.text("sequenceJson");
    auto path = request.text("path");
    auto framerate = request.u32("framerate");
    auto device_id = request.text("deviceId");
    if (auto failed = util::first_error(sequence_json, path, framerate, device_id)) return *failed;
    if (auto target = check_target_of(request, *path); !target) return util::err(target.error());
    return DeviceExportArguments{std::move(*sequence_json), std::move(*path), *framerate, std::move(*device_id)};
}

template <class Result>
Reply reply_export(const util::Result<Result>& result) {
    if (!result) return Reply::failure(result.error());
    return ordered_reply(*result);
}

// The "export-progress" events of one export: every phase's first report, then one report per
// hundredth of the frames, so a four-hour show sends about a hundred events, not a million.
class ProgressEvents {
public:
    ProgressEvents(state::AppHandle app, std::string path) : app_(std::move(app)), path_(std::move(path)) {}

    void operator()(std::string_view phase, std::uint64_t frame, std::uint64_t total_frames) {
        const std::uint64_t step = total_frames == 0 ? 0 : frame * 100 / total_frames;
        if (phase == phase_ && step == step_) return;
        phase_ = phase;
        step_ = step;
        app_->emit(kExportProgressEvent, json::Value::object({{"phase", std::string(phase)},
                                                              {"frame", frame},
                                                              {"total_frames", total_frames},
                                                              {"path", path_}}));
    }

private:
    state::AppHandle app_;
    std::string path_;
    std::string phase_;
    std::uint64_t step_ = 0;
};

ExportProgress progress_events(const CommandRequest& request, const std::string& path) {
    return ProgressEvents(request.app(), path);
}

// The copy of the state, or why there is none (answered after the arguments' own errors).
using SnapshotOrError = util::Result<std::shared_ptr<const ExportSnapshot>>;
using ExportBody = Reply (*)(CommandRequest&, const SnapshotOrError&);

// The first stage takes the copy on the command thread, in the window commands' order; the body
// runs on the export pool from the copy alone.
StagedBody staged_export(ExportBody body) {
    return [body](CommandRequest& request) -> CommandBody {
        auto state = request.state();
        SnapshotOrError snapshot = state ? SnapshotOrError(std::make_shared<const ExportSnapshot>(snapshot_for_export(**state)))
                                         : SnapshotOrError(util::err(state.error()));
        return [body, snapshot = std::move(snapshot)](CommandRequest& rest) { return body(rest, snapshot); };
    };
}

Reply export_wled_command(CommandRequest& request, const SnapshotOrError& snapshot) {
    auto args = read_device_export_arguments(request);
    if (auto failed = Reply::first_failure(args, snapshot)) return *failed;
    return reply_export(export_wled(**snapshot, args->sequence_json, args->path, args->framerate, args->device_id,
                                    progress_events(request, args->path)));
}

Reply export_tpm2_command(CommandRequest& request, const SnapshotOrError& snapshot) {
    auto args = read_device_export_arguments(request);
    auto variant = request.text("variant");
    if (auto failed = Reply::first_failure(args, variant, snapshot)) return *failed;
    return reply_export(export_tpm2(**snapshot, args->sequence_json, args->path, args->framerate, args->device_id,
                                    *variant, progress_events(request, args->path)));
}

Reply export_scn_command(CommandRequest& request, const SnapshotOrError& snapshot) {
    auto args = read_device_export_arguments(request);
    if (auto failed = Reply::first_failure(args, snapshot)) return *failed;
    return reply_export(export_scn(**snapshot, args->sequence_json, args->path, args->framerate, args->device_id,
                                   progress_events(request, args->path)));
}

Reply export_artnet_stream_command(CommandRequest& request, const SnapshotOrError& snapshot) {
    auto sequence_json = request.text("sequenceJson");
    auto path = request.text("path");
    auto framerate = request.u32("framerate");
    if (auto failed = Reply::first_failure(sequence_json, path, framerate, snapshot)) return *failed;
    if (auto target = check_target_of(request, *path); !target) return Reply::failure(target.error());
    return reply_export(export_artnet_stream(**snapshot, *sequence_json, *path, *framerate, progress_events(request, *path)));
}

Reply set_export_konfiguration_command(CommandRequest& request) {
    auto device_id = request.text("deviceId");
    auto konfiguration = request.optional_text("exportKonfigurationJson");
    auto state = request.state();
    if (auto failed = Reply::first_failure(device_id, konfiguration, state)) return *failed;
    return reply_status(set_export_konfiguration(**state, *device_id, *konfiguration));
}

}  // namespace

void register_export_commands(Dispatcher& dispatcher) {
    // Every name here is in the table, the exports as task commands.
    for (auto [name, body] : {std::pair<std::string_view, ExportBody>{"export_wled", export_wled_command},
                              {"export_tpm2", export_tpm2_command},
                              {"export_artnet_stream", export_artnet_stream_command},
                              {"export_scn", export_scn_command}}) {
        (void)dispatcher.add_staged(name, staged_export(body));
    }
    (void)dispatcher.add("set_export_konfiguration", set_export_konfiguration_command);
}

}  // namespace lumavant::commands

LUMAVANT_JSON_RECORD(lumavant::commands::ExportResult) {
    using lumavant::commands::ExportResult;
    static const lumavant::json::RecordTable<ExportResult> table(
        "ExportResult",
        lumavant::json::required("frame_count", &ExportResult::frame_count),
        lumavant::json::required("duration_ms", &ExportResult::duration_ms),
        lumavant::json::required("file_size", &ExportResult::file_size));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::commands::Tpm2ExportResult) {
    using lumavant::commands::Tpm2ExportResult;
    static const lumavant::json::RecordTable<Tpm2ExportResult> table(
        "Tpm2ExportResult",
        lumavant::json::required("frame_count", &Tpm2ExportResult::frame_count),
        lumavant::json::required("duration_ms", &Tpm2ExportResult::duration_ms),
        lumavant::json::required("file_size", &Tpm2ExportResult::file_size),
        lumavant::json::required("bytes_per_frame", &Tpm2ExportResult::bytes_per_frame));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::commands::ArtNetStreamExportResult) {
    using lumavant::commands::ArtNetStreamExportResult;
    static const lumavant::json::RecordTable<ArtNetStreamExportResult> table(
        "ArtNetStreamExportResult",
        lumavant::json::required("frame_count", &ArtNetStreamExportResult::frame_count),
        lumavant::json::required("duration_ms", &ArtNetStreamExportResult::duration_ms),
        lumavant::json::required("file_size", &ArtNetStreamExportResult::file_size),
        lumavant::json::required("packet_count", &ArtNetStreamExportResult::packet_count),
        lumavant::json::required("universe_count", &ArtNetStreamExportResult::universe_count));
    return table;
}
