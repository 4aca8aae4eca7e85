/*
 * Pairs every IPC command name with the kind of thread its body runs on and answers questions
 * about that pairing. The rows are fixed at compile time in one array: one function hands them all
 * out as a read-only view, the other searches them for a single name. Nothing here changes at run
 * time, so neither function needs a lock and the order of calls does not matter.
 */
#include "commands/command_table.h"

#include <array>

namespace lumavant::commands {

namespace {

// Short aliases so that each row below stays on one line; the unnamed namespace keeps them out of
// other translation units.
constexpr RunsOn W = RunsOn::Window;
constexpr RunsOn T = RunsOn::Task;

// The size is written out and must follow the rows. One row too many does not compile, but a size
// set too high does: the spare rows at the end would then be value-initialized, with an empty name
// and Window, the enumerator of value 0.
constexpr std::array<CommandEntry, 105> kTable = {{
    // Effects, scripts and effect packages
    {"list_effects", W},
    {"start_effect", W},
    {"stop_effect", W},
    {"set_parameter", W},
    {"get_effect_parameters", W},
    {"update_target_fixtures", W},
    {"get_active_effects", T},
    {"greet", W},
    {"start_lua_effect", W},
    {"validate_lua_script", W},
    {"start_hfx_effect", W},
    {"create_hfx_from_script", W},
    {"import_hfx", W},
    {"export_hfx", W},
    // Sequence playback
    {"set_sequence", W},
    {"get_sequence", T},
    {"play_sequence", W},
    {"pause_sequence", W},
    {"stop_sequence", W},
    {"set_sequence_position", W},
    {"set_preview_override", W},
    {"set_segment_parameter", W},
    {"set_sequence_loop", W},
    {"set_sequence_crossfade", W},
    // Devices, fixtures, groups, network and canvas
    {"list_devices", W},
    {"add_device", W},
    {"remove_device", W},
    {"update_device", W},
    {"add_udp_protocol_device", W},
    {"update_udp_protocol_device", W},
    {"set_sacn_priority", W},
    {"add_fixture", W},
    {"remove_fixture", W},
    {"update_fixture", W},
    {"set_fixture_channel_align", W},
    {"set_fixture_reverse", W},
    {"apply_device_config", W},
    {"set_network_interface", W},
    {"list_network_interfaces", W},
    {"add_fixture_gruppe", W},
    {"remove_fixture_gruppe", W},
    {"rename_fixture_gruppe", W},
    {"assign_fixture_to_gruppe", W},
    {"unassign_fixture_from_gruppe", W},
    {"reorder_fixture_in_gruppe", W},
    {"set_canvas_config", W},
    {"set_canvas_fixture_position", W},
    {"remove_canvas_fixture", W},
    {"clear_canvas", W},
    {"get_canvas_config", W},
    {"set_led_layout", W},
    {"start_artnet_discovery", T},
    {"start_advatek_discovery", T},
    // Projects
    {"save_project", W},
    {"load_project", W},
    {"set_project_devices", W},
    {"project_autosave", W},
    {"check_project_autosave", W},
    {"delete_project_autosave", W},
    {"load_recent_projects", W},
    {"save_recent_projects", W},
    {"take_pending_open_file", W},
    {"take_pending_deep_link", W},
    // Script library and presets
    {"load_script_library", W},
    {"save_script_to_library", W},
    {"update_script_in_library", W},
    {"delete_script_from_library", W},
    {"load_presets", W},
    {"save_preset", W},
    {"update_preset", W},
    {"delete_preset", W},
    {"clear_presets", W},
    {"write_presets", W},
    // Engine settings, preview and logs
    {"set_dmx_monitor", T},
    {"subscribe_led_preview", T},
    {"unsubscribe_led_preview", T},
    {"set_preview_interval", T},
    {"set_target_fps", T},
    {"set_master_brightness", T},
    {"get_master_brightness", T},
    {"log_frontend_error", W},
    {"read_log_file", W},
    {"clear_log_file", W},
    {"reveal_log_file", W},
    // Audio, export, remote control and MCP
    {"start_audio_capture", T},
    {"stop_audio_capture", T},
    {"list_audio_devices", W},
    {"get_audio_levels", W},
    {"set_audio_gain", W},
    {"set_audio_agc", W},
    {"get_audio_gain_info", W},
    {"read_audio_file", T},
    {"set_export_konfiguration", W},
    {"export_scn", T},
    {"export_wled", T},
    {"export_tpm2", T},
    {"export_artnet_stream", T},
    {"set_cues", W},
    {"trigger_cue", W},
    {"control_get_settings", W},
    {"control_update_settings", W},
    {"control_set_rest_token", W},
    {"mcp_get_status", W},
    {"mcp_update_settings", W},
    // The user interface's own files
    {"export_theme", W},
}};

}  // namespace

// The span points into kTable itself, not at a copy. The array has static storage, so the view
// stays valid for the whole run.
std::span<const CommandEntry> command_table() { return kTable; }

// The first matching row wins, so a second row with the same name would never be reached. For
// example, "greet" matches the eighth row and gives Window, while "Greet" passes all 105 rows and
// gives none.
std::optional<RunsOn> command_runs_on(std::string_view name) {
    // A plain scan needs no sorted order, which is what lets the rows stay grouped by area.
    for (const CommandEntry& entry : kTable) {
        if (entry.name == name) return entry.runs_on;
    }
    return std::nullopt;
}

}  // namespace lumavant::commands
