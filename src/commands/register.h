#pragma once
// Registration of command bodies with the dispatcher, one function per area. Each area's issue adds
// its function here and to register_all_commands.
#include "commands/dispatcher.h"

namespace lumavant::commands {

// greet and validate_lua_script.
void register_core_commands(Dispatcher& dispatcher);
// log_frontend_error, read_log_file, clear_log_file, reveal_log_file.
void register_log_commands(Dispatcher& dispatcher);
// take_pending_open_file, take_pending_deep_link.
void register_pending_request_commands(Dispatcher& dispatcher);

// list_effects, start_effect, stop_effect, set_parameter, get_effect_parameters,
// update_target_fixtures, get_active_effects, start_lua_effect.
void register_effect_commands(Dispatcher& dispatcher);
// start_hfx_effect, create_hfx_from_script, import_hfx, export_hfx.
void register_script_commands(Dispatcher& dispatcher);
// set_sequence, get_sequence and the transport and loop commands of the loaded sequence.
void register_sequence_commands(Dispatcher& dispatcher);
// The preview stream, DMX monitor, target frame rate and master brightness.
void register_engine_commands(Dispatcher& dispatcher);
// list_devices, add/remove/update_device, the UDP protocol devices, set_sacn_priority and
// apply_device_config.
void register_device_commands(Dispatcher& dispatcher);
// add/update/remove_fixture, set_fixture_channel_align, set_fixture_reverse.
void register_fixture_commands(Dispatcher& dispatcher);
// The six fixture group commands.
void register_group_commands(Dispatcher& dispatcher);
// The canvas commands and set_led_layout.
void register_canvas_commands(Dispatcher& dispatcher);
// list_network_interfaces, set_network_interface and the Art-Net and Advatek discoveries.
void register_network_commands(Dispatcher& dispatcher);
// save_project, load_project, set_project_devices, the autosave copy and the recent projects.
void register_project_commands(Dispatcher& dispatcher);
// The four script library commands.
void register_library_commands(Dispatcher& dispatcher);
// The six preset commands.
void register_preset_commands(Dispatcher& dispatcher);
// set_cues, trigger_cue and the three remote-control settings commands.
void register_control_commands(Dispatcher& dispatcher);
// mcp_get_status and mcp_update_settings.
void register_mcp_commands(Dispatcher& dispatcher);
// The eight audio commands, on the system's audio input.
void register_audio_commands(Dispatcher& dispatcher);
// The four exports (staged task commands) and set_export_konfiguration.
void register_export_commands(Dispatcher& dispatcher);
// export_theme.
void register_theme_commands(Dispatcher& dispatcher);

// Every area's commands.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace lumavant::commands
