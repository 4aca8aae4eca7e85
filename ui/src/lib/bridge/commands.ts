// One typed wrapper per IPC command of the back end. Argument keys are camelCase; an optional
// argument left out goes out as null, never omitted; arguments whose key ends in "Json" carry a JSON
// document as text. Every wrapper returns the transport's promise unchanged and catches nothing:
// handling is the caller's. Six commands answer with a JSON document inside a string; their
// wrappers parse it.
import { transport } from './transport';
import type { ByteChannel } from './ipc';
import type { FixtureFields, FixtureOptionalFields } from '../model/device-math';
import type { Sequence } from '../model/sequence-edits';

export type { FixtureFields, FixtureOptionalFields };

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** Records of the back end. The stores that own them give them their full shape. */
export interface Device {
  id: string;
  name: string;
  [key: string]: unknown;
}
export interface FixtureGruppe {
  id: string;
  name: string;
  [key: string]: unknown;
}
export interface NetworkInterface {
  name: string;
  anzeige_name: string;
  ip_adresse: string;
  netzmaske: string;
  broadcast: string;
  ist_loopback: boolean;
}
export interface EffectInfo {
  id: string;
  name: string;
  beschreibung: string;
}
export interface ActiveEffect {
  slot_id: string;
  effect_id: string;
  target_fixture_ids: string[] | null;
  parameter: Record<string, unknown>;
}
export interface AudioDevice {
  name: string;
  is_default: boolean;
}
export interface AudioLevels {
  bass: number;
  mids: number;
  highs: number;
  volume: number;
  beat: boolean;
  spectrum: number[];
}
export interface AudioGainInfo {
  gain: number;
  agc: boolean;
}
/** The MCP settings as the UI sees them: whether a password is set, never its hash. */
export interface McpStatus {
  enabled: boolean;
  port: number;
  password_set: boolean;
  [key: string]: unknown;
}
export type ExportResult = Record<string, unknown>;

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke<T>(cmd, args);
}

async function callParsed<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const text = await call<string>(cmd, args);
  return JSON.parse(text) as T;
}

const orNull = <T>(value: T | undefined | null): T | null => (value === undefined ? null : value);

// Devices and fixtures
export const listDevices = () => call<Device[]>('list_devices');
export const addDevice = (name: string, ip: string, port: number) => call<Device>('add_device', { name, ip, port });
export const removeDevice = (id: string) => call<null>('remove_device', { id });
export const updateDevice = (id: string, name: string, ip: string, port: number) =>
  call<null>('update_device', { id, name, ip, port });
export const addUdpProtocolDevice = (name: string, ip: string, port: number, protocol: string) =>
  call<Device>('add_udp_protocol_device', { name, ip, port, protocol });
export const updateUdpProtocolDevice = (id: string, name: string, ip: string, port: number, protocol: string) =>
  call<null>('update_udp_protocol_device', { id, name, ip, port, protocol });
export const setSacnPriority = (deviceId: string, priority: number) =>
  call<null>('set_sacn_priority', { deviceId, priority });

export const addFixture = (deviceId: string, fixture: FixtureFields, colorOrder?: number[] | null) =>
  call<null>('add_fixture', { deviceId, ...fixture, colorOrder: orNull(colorOrder) });
export const removeFixture = (deviceId: string, fixtureId: string) =>
  call<null>('remove_fixture', { deviceId, fixtureId });

export const updateFixture = (
  deviceId: string,
  fixtureId: string,
  fixture: FixtureFields,
  optional: FixtureOptionalFields = {},
) =>
  call<null>('update_fixture', {
    deviceId,
    fixtureId,
    ...fixture,
    colorOrder: orNull(optional.colorOrder),
    colorTemperatureKelvin: orNull(optional.colorTemperatureKelvin),
    matrixBreite: orNull(optional.matrixBreite),
    matrixSerpentin: orNull(optional.matrixSerpentin),
    matrixVertikal: orNull(optional.matrixVertikal),
    matrixStart: orNull(optional.matrixStart),
  });
export const setFixtureChannelAlign = (deviceId: string, fixtureId: string, channelAlign: boolean) =>
  call<null>('set_fixture_channel_align', { deviceId, fixtureId, channelAlign });
export const setFixtureReverse = (deviceId: string, fixtureId: string, reverse: boolean) =>
  call<null>('set_fixture_reverse', { deviceId, fixtureId, reverse });
export const applyDeviceConfig = () => callParsed<Device[]>('apply_device_config');
export const setProjectDevices = (devicesJson: string) => call<null>('set_project_devices', { devicesJson });
export const setExportKonfiguration = (deviceId: string, exportKonfigurationJson: string | null) =>
  call<null>('set_export_konfiguration', { deviceId, exportKonfigurationJson });
export const updateTargetFixtures = (slotId: string, targetFixtureIds: string[]) =>
  call<null>('update_target_fixtures', { slotId, targetFixtureIds });

// Fixture groups
export const addFixtureGruppe = (deviceId: string, name: string) =>
  call<FixtureGruppe>('add_fixture_gruppe', { deviceId, name });
export const removeFixtureGruppe = (deviceId: string, gruppeId: string) =>
  call<null>('remove_fixture_gruppe', { deviceId, gruppeId });
export const renameFixtureGruppe = (deviceId: string, gruppeId: string, name: string) =>
  call<null>('rename_fixture_gruppe', { deviceId, gruppeId, name });
export const assignFixtureToGruppe = (deviceId: string, gruppeId: string, fixtureId: string, position?: number | null) =>
  call<null>('assign_fixture_to_gruppe', { deviceId, gruppeId, fixtureId, position: orNull(position) });
export const unassignFixtureFromGruppe = (deviceId: string, fixtureId: string) =>
  call<null>('unassign_fixture_from_gruppe', { deviceId, fixtureId });
export const reorderFixtureInGruppe = (deviceId: string, gruppeId: string, fixtureId: string, newIndex: number) =>
  call<null>('reorder_fixture_in_gruppe', { deviceId, gruppeId, fixtureId, newIndex });

// Network and discovery
export const listNetworkInterfaces = () => call<NetworkInterface[]>('list_network_interfaces');
export const setNetworkInterface = (ip: string) => call<null>('set_network_interface', { ip });
export const DISCOVERY_TIMEOUT_MS = 3000;
export const startArtnetDiscovery = (bindIp: string, broadcastAddr?: string | null) =>
  call<Record<string, unknown>[]>('start_artnet_discovery', {
    bindIp,
    broadcastAddr: orNull(broadcastAddr),
    timeoutMs: DISCOVERY_TIMEOUT_MS,
  });
export const startAdvatekDiscovery = (bindIp: string, broadcastAddr?: string | null) =>
  call<Record<string, unknown>[]>('start_advatek_discovery', {
    bindIp,
    broadcastAddr: orNull(broadcastAddr),
    timeoutMs: DISCOVERY_TIMEOUT_MS,
  });

// Canvas and layout
export const setCanvasConfig = (breite?: number | null, hoehe?: number | null, polsterung?: number | null) =>
  call<null>('set_canvas_config', { breite: orNull(breite), hoehe: orNull(hoehe), polsterung: orNull(polsterung) });
export const setCanvasFixturePosition = (fixtureId: string, x: number, y: number, rotation?: number | null) =>
  call<null>('set_canvas_fixture_position', { fixtureId, x, y, rotation: orNull(rotation) });
export const removeCanvasFixture = (fixtureId: string) => call<null>('remove_canvas_fixture', { fixtureId });
export const clearCanvas = () => call<null>('clear_canvas');
export const getCanvasConfig = () => call<unknown>('get_canvas_config');
export const setLedLayout = (layoutJson: string) => call<null>('set_led_layout', { layoutJson });

// Effects
export const listEffects = () => call<EffectInfo[]>('list_effects');
export const getEffectParameters = (effectId: string) => call<Record<string, unknown>[]>('get_effect_parameters', { effectId });
export const startEffect = (effectId: string, targetFixtureIds?: string[] | null) =>
  call<string>('start_effect', {
    effectId,
    targetFixtureIds: targetFixtureIds && targetFixtureIds.length > 0 ? targetFixtureIds : null,
  });
export const stopEffect = (slotId?: string | null) => call<null>('stop_effect', { slotId: orNull(slotId) });
export const setParameter = (slotId: string, id: string, valueJson: string) =>
  call<null>('set_parameter', { slotId, id, valueJson });
export const getActiveEffects = () => call<ActiveEffect[]>('get_active_effects');
export interface LuaEffectStart {
  name?: string | null;
  parameterJson?: string | null;
  targetFixtureIds?: string[] | null;
  initialParameterJson?: string | null;
}
export const startLuaEffect = (sourceCode: string, options: LuaEffectStart = {}) =>
  call<string>('start_lua_effect', {
    sourceCode,
    name: orNull(options.name),
    parameterJson: orNull(options.parameterJson),
    targetFixtureIds: orNull(options.targetFixtureIds),
    initialParameterJson: orNull(options.initialParameterJson),
  });
export const validateLuaScript = (sourceCode: string) => call<null>('validate_lua_script', { sourceCode });
export const createHfxFromScript = (name: string, description: string, sourceCode: string, parameterJson?: string | null) =>
  call<string>('create_hfx_from_script', { name, description, sourceCode, parameterJson: orNull(parameterJson) });
export const exportHfx = (definitionJson: string, path: string) => call<null>('export_hfx', { definitionJson, path });
export const exportThemeFile = (themeJson: string, path: string) => call<null>('export_theme', { themeJson, path });
export const importHfx = (path: string) => call<string>('import_hfx', { path });

// Sequence and transport
/**
 * `baseRevision`: the studio's revision the sequence was made from (the studio refuses it when its
 * show changed since); `origin`: the page's name, given back in the "sequence-replaced" of this send.
 */
// `positionMs`: the loaded show starts at that position within the same render step (a page's Play
// of its own show over another one), instead of at the position the studio's show had reached.
export const setSequence = (sequenceJson: string, history: { baseRevision?: number | null; origin?: string; positionMs?: number } = {}) =>
  call<null>('set_sequence', {
    sequenceJson,
    ...(typeof history.baseRevision === 'number' ? { baseRevision: history.baseRevision } : {}),
    ...(history.origin !== undefined ? { origin: history.origin } : {}),
    ...(typeof history.positionMs === 'number' ? { positionMs: Math.max(0, Math.round(history.positionMs)) } : {}),
  });
/** The studio's loaded show whole with the revision it stands at; null while none is loaded. */
export const getSequence = () => call<{ sequence: Sequence; revision: number } | null>('get_sequence');
export const playSequence = () => call<null>('play_sequence');
export const pauseSequence = () => call<null>('pause_sequence');
export const stopSequence = () => call<null>('stop_sequence');
export const setSequencePosition = (positionMs: number) => call<null>('set_sequence_position', { positionMs });
export const setPreviewOverride = (previewMs: number | null) =>
  call<null>('set_preview_override', { previewMs: previewMs === null ? null : Math.round(previewMs) });
export const setSegmentParameter = (segmentId: string, parameterId: string, valueJson: string) =>
  call<null>('set_segment_parameter', { segmentId, parameterId, valueJson });
// `origin` names the page in the "sequence-replaced" that announces the change, as for `setSequence`.
export const setSequenceLoop = (loopActive: boolean, origin?: string) =>
  call<null>('set_sequence_loop', { loopActive, ...(origin !== undefined ? { origin } : {}) });
export const setSequenceCrossfade = (crossfadeMs: number, origin?: string) =>
  call<null>('set_sequence_crossfade', { crossfadeMs: Math.round(crossfadeMs), ...(origin !== undefined ? { origin } : {}) });

// Project files
export const saveProject = (projectJson: string, path: string) => call<null>('save_project', { projectJson, path });
export const loadProject = <T = Record<string, unknown>>(path: string) => callParsed<T>('load_project', { path });
export const projectAutosave = (projectJson: string) => call<null>('project_autosave', { projectJson });
export const deleteProjectAutosave = () => call<null>('delete_project_autosave');
export const loadRecentProjects = <T = unknown[]>() => callParsed<T>('load_recent_projects');
export const saveRecentProjects = (listJson: string) => call<null>('save_recent_projects', { listJson });
export const takePendingOpenFile = () => call<string | null>('take_pending_open_file');
export const takePendingDeepLink = () => call<string | null>('take_pending_deep_link');

// Script library and presets
export const loadScriptLibrary = <T = unknown[]>() => callParsed<T>('load_script_library');
export const saveScriptToLibrary = (name: string, description: string, sourceCode: string, parameterJson: string) =>
  call<string>('save_script_to_library', { name, description, sourceCode, parameterJson });
export const updateScriptInLibrary = (
  id: string,
  name: string,
  description: string,
  sourceCode: string,
  parameterJson: string,
) => call<null>('update_script_in_library', { id, name, description, sourceCode, parameterJson });
export const deleteScriptFromLibrary = (id: string) => call<null>('delete_script_from_library', { id });
export const loadPresets = <T = unknown>() => callParsed<T>('load_presets');
export const savePreset = (name: string, description: string, slotsJson: string, color: string, sequenceJson?: string | null) =>
  call<unknown>('save_preset', { name, description, slotsJson, color, sequenceJson: orNull(sequenceJson) });
export const updatePreset = (
  id: string,
  name: string,
  description: string,
  slotsJson: string,
  color: string,
  sequenceJson?: string | null,
) => call<null>('update_preset', { id, name, description, slotsJson, color, sequenceJson: orNull(sequenceJson) });
export const deletePreset = (id: string) => call<null>('delete_preset', { id });
export const clearPresets = () => call<null>('clear_presets');
/** Null, or the text naming the presets left out for being over the bounds of a saved one. */
export const writePresets = (presetsJson: string) => call<string | null>('write_presets', { presetsJson });
export const setCues = (cuesJson: string) => call<null>('set_cues', { cuesJson });

// Remote control and MCP
export const controlGetSettings = <T = Record<string, unknown>>() => callParsed<T>('control_get_settings');
export const controlUpdateSettings = (settingsJson: string) => call<null>('control_update_settings', { settingsJson });
export const controlSetRestToken = (token: string) => call<null>('control_set_rest_token', { token });
export const mcpGetStatus = () => call<McpStatus>('mcp_get_status');
export const mcpUpdateSettings = (update: Record<string, unknown>) => call<McpStatus>('mcp_update_settings', { update });

// Output monitor, preview, render rate, brightness
export const setDmxMonitor = (index: number | null) => call<null>('set_dmx_monitor', { index });
export const subscribeLedPreview = (channel: ByteChannel) => call<null>('subscribe_led_preview', { channel: channel.ref });
export const unsubscribeLedPreview = () => call<null>('unsubscribe_led_preview');
export const setPreviewInterval = (frames: number) => call<null>('set_preview_interval', { frames });
export const setTargetFps = (fps: number) => call<null>('set_target_fps', { fps });
export const setMasterBrightness = (value: number) => call<null>('set_master_brightness', { value });

// Export
export const exportScn = (sequenceJson: string, path: string, framerate: number, deviceId: string) =>
  call<ExportResult>('export_scn', { sequenceJson, path, framerate, deviceId });
export const exportWled = (sequenceJson: string, path: string, framerate: number, deviceId: string) =>
  call<ExportResult>('export_wled', { sequenceJson, path, framerate, deviceId });
export const exportTpm2 = (
  sequenceJson: string,
  path: string,
  framerate: number,
  deviceId: string,
  variant: 'serial' | 'net',
) => call<ExportResult>('export_tpm2', { sequenceJson, path, framerate, deviceId, variant });
export const exportArtnetStream = (sequenceJson: string, path: string, framerate: number) =>
  call<ExportResult>('export_artnet_stream', { sequenceJson, path, framerate });

// Audio
export const startAudioCapture = (deviceName?: string | null) =>
  call<null>('start_audio_capture', { deviceName: orNull(deviceName) });
export const stopAudioCapture = () => call<null>('stop_audio_capture');
export const listAudioDevices = () => call<AudioDevice[]>('list_audio_devices');
export const getAudioLevels = () => call<AudioLevels | null>('get_audio_levels');
export const setAudioGain = (gain: number) => call<null>('set_audio_gain', { gain });
export const setAudioAgc = (enabled: boolean) => call<null>('set_audio_agc', { enabled });
export const getAudioGainInfo = () => call<AudioGainInfo | null>('get_audio_gain_info');
/**
 * The bytes of an audio file the user chose. Where the transport can fetch from the studio, the
 * studio offers the file for one GET on its own origin (`{size, url}`), so that hundreds of MB
 * neither queue ahead of the answers on the connection nor go through the socket's frames; the
 * body is read into one buffer of that size. Else, or from a studio that does not know the offer
 * (it ignores the argument and streams), the bytes stream on a byte channel (a soundtrack may be a
 * GiB, more than one reply frame or one string can hold): first the size as 8 bytes
 * little-endian, then the bytes in order; the reply, the size, follows the last of them. Either
 * way the page holds the file once, and `onProgress` hears, once the size is known and after every
 * part, how many bytes have arrived of how many.
 */
export async function readAudioFile(path: string, onProgress?: (received: number, total: number) => void): Promise<Uint8Array> {
  const client = transport();
  if (!client.fetchFromStudio) return readAudioFileOnChannel(path, {}, onProgress);
  const offer = await readAudioFileOnChannel(path, { stream: 'http' }, onProgress);
  if (offer instanceof Uint8Array) return offer;
  const response = await client.fetchFromStudio(offer.url).catch(() => null);
  if (!response?.ok || !response.body) {
    // The offer could not be fetched (the page's fetch refused it): the channel still can.
    void response?.body?.cancel().catch(() => undefined);
    return readAudioFileOnChannel(path, {}, onProgress);
  }
  return readSizedBody(response.body, offer.size, onProgress);
}

/** Where one GET reads an audio file, and its size. */
interface AudioFileOffer {
  size: number;
  url: string;
}

// Asked with `stream: 'http'`, the studio may answer an offer instead of streaming.
function readAudioFileOnChannel(
  path: string,
  extra: Record<string, never>,
  onProgress?: (received: number, total: number) => void,
): Promise<Uint8Array>;
function readAudioFileOnChannel(
  path: string,
  extra: { stream: 'http' },
  onProgress?: (received: number, total: number) => void,
): Promise<Uint8Array | AudioFileOffer>;
async function readAudioFileOnChannel(
  path: string,
  extra: { stream?: 'http' },
  onProgress?: (received: number, total: number) => void,
): Promise<Uint8Array | AudioFileOffer> {
  const stream = new SizedByteStream(onProgress);
  const channel = transport().createChannel((message) => stream.push(message));
  try {
    const reply = await call<number | AudioFileOffer>('read_audio_file', { path, channel: channel.ref, ...extra });
    if (typeof reply === 'number') return stream.finish(reply);
    if (extra.stream && reply && typeof reply.url === 'string' && typeof reply.size === 'number') return reply;
    throw new Error('Audio file could not be read: the studio answered neither bytes nor where to read them');
  } finally {
    channel.close();
  }
}

/** Reads a body of `size` bytes into one buffer of that size; more or fewer bytes is an error. */
export async function readSizedBody(
  body: ReadableStream<Uint8Array>,
  size: number,
  onProgress?: (received: number, total: number) => void,
): Promise<Uint8Array> {
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(size);
  } catch {
    void body.cancel().catch(() => undefined);
    throw new Error(`Audio file could not be read: no room for ${size} bytes`);
  }
  onProgress?.(0, size);
  const reader = body.getReader();
  let filled = 0;
  try {
    for (;;) {
      let part: ReadableStreamReadResult<Uint8Array>;
      try {
        part = await reader.read();
      } catch (error) {
        throw new Error(`Audio file could not be read: ${filled} of ${size} bytes arrived (${String(error)})`);
      }
      if (part.done) break;
      if (filled + part.value.byteLength > size) {
        void reader.cancel().catch(() => undefined);
        throw new Error('Audio file could not be read: the stream brought more bytes than it announced');
      }
      bytes.set(part.value, filled);
      filled += part.value.byteLength;
      onProgress?.(filled, size);
    }
  } finally {
    reader.releaseLock();
  }
  if (filled !== size) throw new Error(`Audio file could not be read: ${filled} of ${size} bytes arrived`);
  return bytes;
}

/** An audio file's size and last change (whole ms since 1970), to tell whether it changed. */
export interface AudioFileInfo {
  size: number;
  modified_ms: number;
}

/** The size and last change of an audio file the user chose, without its bytes. */
export const audioFileInfo = (path: string) => call<AudioFileInfo>('read_audio_file', { path, info: true });

/** Collects a stream of a size message (u64 little-endian) and then the bytes it announced. */
export class SizedByteStream {
  private bytes: Uint8Array | null = null;
  private filled = 0;
  private fault: string | null = null;

  constructor(private readonly onProgress?: (received: number, total: number) => void) {}

  push(message: Uint8Array): void {
    if (this.fault) return;
    if (!this.bytes) {
      if (message.byteLength !== 8) {
        this.fault = 'the stream did not begin with its size';
        return;
      }
      const view = new DataView(message.buffer, message.byteOffset, 8);
      const size = view.getUint32(0, true) + view.getUint32(4, true) * 2 ** 32;
      try {
        this.bytes = new Uint8Array(size);
      } catch {
        this.fault = `no room for ${size} bytes`;
        return;
      }
      this.onProgress?.(0, size);
      return;
    }
    if (this.filled + message.byteLength > this.bytes.byteLength) {
      this.fault = 'the stream brought more bytes than it announced';
      return;
    }
    this.bytes.set(message, this.filled);
    this.filled += message.byteLength;
    this.onProgress?.(this.filled, this.bytes.byteLength);
  }

  /** The bytes, once `size` (the reply) matches what came; else an error naming what went wrong. */
  finish(size: number): Uint8Array {
    if (this.fault) throw new Error(`Audio file could not be read: ${this.fault}`);
    if (!this.bytes || this.bytes.byteLength !== size || this.filled !== size) {
      throw new Error(`Audio file could not be read: ${this.filled} of ${size} bytes arrived`);
    }
    return this.bytes;
  }
}

// Log
export const logFrontendError = (level: 'error' | 'info', source: string, message: string) =>
  call<null>('log_frontend_error', { level, source, message });
export const readLogFile = () => call<string>('read_log_file');
export const clearLogFile = () => call<null>('clear_log_file');
export const revealLogFile = () => call<null>('reveal_log_file');
