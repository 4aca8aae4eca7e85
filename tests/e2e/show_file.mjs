// Project files for the sequencer tests: the device records and effect parameters come from a first
// studio in its own form, the show around them is written here.
import { writeFileSync } from 'node:fs';
import { call, ipcClient } from './mcp_client/ipc.mjs';
import { startStudio } from './studio.mjs';

/**
 * A studio of its own makes one device "Bar" at 127.0.0.1:`port` with `fixtures` (add_fixture
 * arguments without deviceId) and answers its device list and the parameters of `effects`.
 */
export async function showDevices({ port, fixtures, effects = [] }) {
  const setup = await startStudio();
  const bridge = ipcClient(setup);
  try {
    await bridge.ready;
    const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port });
    for (const fixture of fixtures) await call(bridge, 'add_fixture', { deviceId: device.id, ...fixture });
    const devices = await call(bridge, 'list_devices');
    const parameters = {};
    for (const id of effects) parameters[id] = await call(bridge, 'get_effect_parameters', { effectId: id });
    return { devices, parameters };
  } finally {
    bridge.close();
    await setup.stop();
  }
}

/** An RGB strip of ten LEDs at `startAddress` of `universe`, for showDevices. */
export const strip = (name, universe = 0, startAddress = 1) => ({ universe, name, ledType: 'RGB', startAddress, ledCount: 10, pixelOffset: 0 });

/** The effect definition of a built-in effect as a segment carries it. */
export const builtinDefinition = (id, name, parameter, now) => ({
  hfx_version: '1.0.0',
  id,
  metadata: { name, author: { name: 'Lumavant' }, description: '', version: '1.0.0', tags: [], created_at: now, updated_at: now },
  parameter,
  computation: { model: 'BuiltIn', effect_id: id },
  capabilities: { category: 'Animated', animated: true, audio_reactive: false, composite: false, dimensions: ['Strip1D'] },
});

/** Tracks "Spur 1".. in these colours, nothing muted or locked. */
export const showTracks = (colors) => colors.map((color, index) => ({
  id: `track-${index}`, index, name: `Spur ${index + 1}`, color,
  mute: false, solo: false, lock: false, expanded: false, height_override: null, target_fixture_ids: [],
}));

/** What every segment of these shows has: normal blending, full opacity, no fades. */
export const SEGMENT_BASE = { blend_mode: 'Normal', opacity: 1, transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' } };

/** A sequence "show" of 120 BPM without loop or markers. */
export const showSequence = ({ durationMs, segments, tracks }) => ({
  id: 'show', label: 'Show', duration_ms: durationMs, bpm: 120, segments, loop_active: false, loop_crossfade_ms: 0, tracks, markers: [],
});

/** Writes the project `name` with `devices` and `sequence` (active) at `path`, its view at `zoom`. */
export function writeShowFile(path, { name, devices, sequence, zoom, now }) {
  writeFileSync(path, JSON.stringify({
    format_version: 1,
    metadata: { name, created_at: now, saved_at: now, studio_version: '1.0.0' },
    devices,
    sequences: [sequence],
    active_sequence_id: sequence.id,
    effect: { active_effect_id: null, parameter: {}, active_slots: [] },
    ui_state: { zoom_level: zoom, scroll_offset: 0, selected_segment_ids: [] },
  }));
}
