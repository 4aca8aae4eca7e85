// The export commands: arguments, the copy of the state, the queue, the progress events and the
// replies. The exports themselves run below, in export/export_pipeline.h.
#include "commands/export_commands.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "commands/command_request.h"
#include "commands/device_commands.h"
#include "commands/ordered_reply.h"
#include "commands/register.h"
#include "json/record.h"
#include "logging/app_logger.h"
#include "model/preset.h"
#include "model/project.h"
#include "model/script_library.h"
#include "state/control_settings.h"
#include "state/mcp_settings.h"
#include "util/paths.h"

namespace lumavant::commands {

namespace {

// The door's lookup as the pipeline takes it.
util::Result<const model::Device*> find_export_device(const std::vector<model::Device>& devices, std::string_view id) {
    return find_device(devices, id);
}

exports::ExportRequest export_request(std::string_view sequence_json, exports::ExportTarget target,
                                      std::uint32_t framerate, std::string_view device_id = {},
                                      std::string_view variant = {}) {
    return exports::ExportRequest{sequence_json, std::move(target), framerate, device_id, variant, find_export_device};
}

}  // namespace

exports::ExportSnapshot snapshot_for_export(state::SharedAppState& shared) {
    auto state = shared.lock();
    return exports::ExportSnapshot{state->devices, state->led_layout.canvas, state->effect_registry};
}

std::vector<std::filesystem::path> studio_own_files(const std::optional<std::filesystem::path>& data_dir,
                                                    const std::filesystem::path& runtime_dir) {
    std::vector<std::filesystem::path> files = {runtime_dir / util::kIpcFileName};
    if (!data_dir) return files;
    const std::string log = logging::kLogFileName;
    // "app.log.1" is the log's previous part, "app.log.new" the file a cut log is made under.
    for (const std::string& name : {std::string(state::kControlConfigFile), std::string(state::kMcpConfigFile), log,
                                    log + ".1", log + ".new", std::string(model::kPresetsFileName),
                                    std::string(model::kScriptLibraryFileName), std::string(model::kAutosaveFileName),
                                    std::string(model::kRecentProjectsFileName)}) {
        files.push_back(*data_dir / name);
    }
    return files;
}

util::Result<exports::ExportResult> export_wled(state::SharedAppState& shared, std::string_view sequence_json,
                                                const std::filesystem::path& path, std::uint32_t framerate,
                                                std::string_view device_id) {
    return exports::export_wled(snapshot_for_export(shared), export_request(sequence_json, {path, {}}, framerate, device_id));
}

util::Result<exports::Tpm2ExportResult> export_tpm2(state::SharedAppState& shared, std::string_view sequence_json,
                                                    const std::filesystem::path& path, std::uint32_t framerate,
                                                    std::string_view device_id, std::string_view variant) {
    return exports::export_tpm2(snapshot_for_export(shared),
                                export_request(sequence_json, {path, {}}, framerate, device_id, variant));
}

util::Result<exports::ArtNetStreamExportResult> export_artnet_stream(state::SharedAppState& shared,
                                                                     std::string_view sequence_json,
                                                                     const std::filesystem::path& path,
                                                                     std::uint32_t framerate) {
    return exports::export_artnet_stream(snapshot_for_export(shared), export_request(sequence_json, {path, {}}, framerate));
}

util::Result<exports::ExportResult> export_scn(state::SharedAppState& shared, std::string_view sequence_json,
                                               const std::filesystem::path& path, std::uint32_t framerate,
                                               std::string_view device_id) {
    return exports::export_scn(snapshot_for_export(shared), export_request(sequence_json, {path, {}}, framerate, device_id));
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

// The exports waiting for their turn. Counted on the command thread when an export is accepted and
// on the export pool when its turn comes; the exports run one at a time, however many threads the
// pool has, so their progress events never interleave.
class ExportQueue {
public:
    // False when kMaxQueuedExports wait already.
    bool enter() {
        std::size_t waiting = waiting_.load();
        do {
            if (waiting >= kMaxQueuedExports) return false;
        } while (!waiting_.compare_exchange_weak(waiting, waiting + 1));
        return true;
    }
    // The export's turn: it no longer waits, and holds the run until the returned lock goes.
    std::unique_lock<std::mutex> begin() {
        std::unique_lock<std::mutex> run(running_);
        waiting_.fetch_sub(1);
        return run;
    }

private:
    std::atomic<std::size_t> waiting_{0};
    std::mutex running_;
};

// The "export-progress" events of one export: every phase's first report, then one report per
// hundredth of the frames, so a four-hour show sends about a hundred events, not a million. The
// path goes with the first event only: it may be thousands of bytes long.
class ProgressEvents {
public:
    ProgressEvents(state::AppHandle app, std::string path) : app_(std::move(app)), path_(std::move(path)) {}

    void operator()(std::string_view phase, std::uint64_t frame, std::uint64_t total_frames) {
        const std::uint64_t step = total_frames == 0 ? 0 : frame * 100 / total_frames;
        if (phase == phase_ && step == step_) return;
        phase_ = phase;
        step_ = step;
        json::Value payload =
            json::Value::object({{"phase", std::string(phase)}, {"frame", frame}, {"total_frames", total_frames}});
        if (!path_sent_) payload.set("path", path_);
        path_sent_ = true;
        app_->emit(kExportProgressEvent, std::move(payload));
    }

private:
    state::AppHandle app_;
    std::string path_;
    bool path_sent_ = false;
    std::string phase_;
    std::uint64_t step_ = 0;
};

// The export's arguments as the command reads them: the shared ones in the commands' order, then
// the device's, then the TPM2 variant.
struct ExportArguments {
    std::string sequence_json;
    std::string path;
    std::uint32_t framerate = 0;
    std::string device_id;
    std::string variant;
};

enum class Reads { Stream, Device, DeviceAndVariant };

util::Result<ExportArguments> read_export_arguments(CommandRequest& request, Reads reads) {
    auto sequence_json = request.text("sequenceJson");
    auto path = request.text("path");
    auto framerate = request.u32("framerate");
    if (auto failed = util::first_error(sequence_json, path, framerate)) return *failed;
    ExportArguments args{std::move(*sequence_json), std::move(*path), *framerate, {}, {}};
    if (reads == Reads::Stream) return args;
    auto device_id = request.text("deviceId");
    if (!device_id) return util::err(device_id.error());
    args.device_id = std::move(*device_id);
    if (reads == Reads::Device) return args;
    auto variant = request.text("variant");
    if (!variant) return util::err(variant.error());
    args.variant = std::move(*variant);
    return args;
}

// Without a known data folder only the runtime files are the studio's own.
std::vector<std::filesystem::path> own_files_of(const CommandRequest& request) {
    auto data_dir = request.app()->data_dir();
    return studio_own_files(data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt,
                            util::runtime_dir());
}

template <class Result>
Reply reply_export(const util::Result<Result>& result) {
    if (!result) return Reply::failure(result.error());
    return ordered_reply(*result);
}

struct ExportCommand {
    std::string_view name;
    Reads reads;
    Reply (*run)(const exports::ExportSnapshot&, const exports::ExportRequest&, const exports::ExportProgress&);
};

template <auto Export>
Reply run_export(const exports::ExportSnapshot& snapshot, const exports::ExportRequest& request,
                 const exports::ExportProgress& progress) {
    return reply_export(Export(snapshot, request, progress));
}

const ExportCommand kExportCommands[] = {
    {"export_wled", Reads::Device, run_export<exports::export_wled>},
    {"export_tpm2", Reads::DeviceAndVariant, run_export<exports::export_tpm2>},
    {"export_artnet_stream", Reads::Stream, run_export<exports::export_artnet_stream>},
    {"export_scn", Reads::Device, run_export<exports::export_scn>},
};

bool connection_closed(const CommandRequest& request) {
    const auto& context = request.invocation().context;
    return context && !context->connection_open();
}

// The first stage takes the copy on the command thread, in the window commands' order, and a place
// in the queue; the rest runs on the export pool from the copy alone.
StagedBody staged_export(const ExportCommand& command, std::shared_ptr<ExportQueue> queue) {
    return [&command, queue](CommandRequest& request) -> StagedRest {
        using Snapshot = util::Result<std::shared_ptr<const exports::ExportSnapshot>>;
        auto state = request.state();
        Snapshot snapshot = state ? Snapshot(std::make_shared<const exports::ExportSnapshot>(snapshot_for_export(**state)))
                                  : Snapshot(util::err(state.error()));
        if (!queue->enter()) {
            return Reply::failure(fmt::format("Zu viele Exporte in der Warteschlange (hoechstens {})", kMaxQueuedExports));
        }
        return CommandBody([&command, queue, snapshot = std::move(snapshot)](CommandRequest& rest) {
            auto turn = queue->begin();
            // Nobody is left to read the file's reply.
            if (connection_closed(rest)) return Reply::failure("Export abgebrochen: die Verbindung wurde geschlossen");
            auto args = read_export_arguments(rest, command.reads);
            if (auto failed = Reply::first_failure(args, snapshot)) return *failed;
            exports::ExportRequest request = export_request(args->sequence_json, {args->path, own_files_of(rest)},
                                                            args->framerate, args->device_id, args->variant);
            return command.run(**snapshot, request, ProgressEvents(rest.app(), args->path));
        });
    };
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
    // Every name here is in the table, the exports as task commands; one queue per dispatcher.
    auto queue = std::make_shared<ExportQueue>();
    for (const ExportCommand& command : kExportCommands) (void)dispatcher.add_staged(command.name, staged_export(command, queue));
    (void)dispatcher.add("set_export_konfiguration", set_export_konfiguration_command);
}

}  // namespace lumavant::commands
