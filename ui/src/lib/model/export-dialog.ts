// The export dialog's rules without the component: the formats, the port rows of the scn layout,
// when an export may start, the universes that devices share in an Art-Net stream, the save
// dialog's request, and the texts of the result (file name, duration, size). `runExport` is the export's story with every edge handed in, so its order and
// its stops are tested without a browser.
import { channelsPerLed, sameContent, type Device, type Fixture } from './device-math';
import { folderOf } from './project-document';

export type ExportFormat = 'scn' | 'wled' | 'tpm2-serial' | 'tpm2-net' | 'artnet';

export interface FormatInfo {
  key: ExportFormat;
  /** In the format list. */
  listLabel: string;
  /** In the result's head line. */
  label: string;
  extension: string;
  /** Which text names the save dialog's filter: a key of the `exportDialog` texts, or a fixed name. */
  filter: { text: 'scnFilter' | 'wledFilter' | 'artnetFilter' } | { name: string };
}

export const EXPORT_FORMATS: readonly FormatInfo[] = [
  { key: 'scn', listLabel: 'Advatek .scn (SHOWTime)', label: 'Advatek .scn', extension: 'scn', filter: { text: 'scnFilter' } },
  { key: 'wled', listLabel: 'WLED Binary', label: 'WLED Binary', extension: 'wled', filter: { text: 'wledFilter' } },
  { key: 'tpm2-serial', listLabel: 'TPM2 Serial (.tpm2)', label: 'TPM2 Serial', extension: 'tpm2', filter: { name: 'TPM2 Serial Bytestream' } },
  { key: 'tpm2-net', listLabel: 'TPM2.Net (.tpm2net)', label: 'TPM2.Net', extension: 'tpm2net', filter: { name: 'TPM2.Net Packet Stream' } },
  { key: 'artnet', listLabel: 'ArtNet Stream (.artnet)', label: 'ArtNet Stream', extension: 'artnet', filter: { text: 'artnetFilter' } },
];

export function formatInfo(key: ExportFormat): FormatInfo {
  return EXPORT_FORMATS.find((format) => format.key === key) ?? EXPORT_FORMATS[0]!;
}

export const LED_TYPE_OPTIONS = [
  { value: 'RGB', label: 'RGB (3ch)' },
  { value: 'RGBW', label: 'RGBW (4ch)' },
  { value: 'RGBCCT', label: 'RGBCCT (5ch)' },
  { value: 'CCT', label: 'CCT (2ch)' },
];

/** One output of the controller as the scn layout stores it. */
export interface ControllerPort {
  name: string;
  pixel_count: number;
  start_address: number;
  start_universe: number;
  led_type: string;
  ist_aux: boolean;
  [key: string]: unknown;
}

export interface PortLayout {
  ports: ControllerPort[];
  controller_port_anzahl: number;
}

export const DEFAULT_PORT_COUNT = 4;
export const MAX_PORT_COUNT = 32;

export function maxFramerate(format: ExportFormat): number {
  return format === 'scn' ? 120 : 255;
}

export function deviceOptions(devices: readonly Device[]): { value: string; label: string }[] {
  return devices.map((device) => ({ value: device.id, label: `${device.name} (${device.fixtures.length} Fixtures)` }));
}

export function exportAllowed(
  format: ExportFormat,
  sequenceJson: string | null,
  deviceId: string,
  devices: readonly Device[],
  portRows: number,
): boolean {
  if (sequenceJson === null) return false;
  if (format === 'artnet') return devices.some((device) => device.fixtures.length > 0);
  if (deviceId === '') return false;
  return format !== 'scn' || portRows > 0;
}

/** The layout the dialog edits for `device`: a copy of its stored one (ports are flat), or none and 4 ports. */
export function layoutOf(device: Device | undefined): PortLayout {
  const stored = device?.export_konfiguration as Partial<PortLayout> | null | undefined;
  if (!stored || typeof stored !== 'object') return { ports: [], controller_port_anzahl: DEFAULT_PORT_COUNT };
  const ports = Array.isArray(stored.ports) ? stored.ports : [];
  return {
    ports: ports.map((port) => ({ ...port, ist_aux: port.ist_aux ?? false })),
    controller_port_anzahl: typeof stored.controller_port_anzahl === 'number' ? stored.controller_port_anzahl : DEFAULT_PORT_COUNT,
  };
}

export function addedPort(ports: readonly ControllerPort[], device: Device | undefined): ControllerPort[] {
  const first: Fixture | undefined = device?.fixtures[0];
  return [
    ...ports,
    { name: `Port ${ports.length + 1}`, pixel_count: 0, start_address: 1, start_universe: 0, led_type: first?.led_type ?? 'RGB', ist_aux: false },
  ];
}

/** One row per fixture of the device, in fixture order; the port count grows to the rows. */
export function layoutFromFixtures(device: Device, portCount: number): PortLayout {
  const ports = device.fixtures.map((fixture, index) => ({
    name: `Port ${index + 1}`,
    pixel_count: fixture.led_count,
    start_address: fixture.start_address,
    start_universe: fixture.universe,
    led_type: fixture.led_type,
    ist_aux: false,
  }));
  return { ports, controller_port_anzahl: Math.max(portCount, ports.length) };
}

/** Whether storing `layout` in `device` would change what the device holds (and so the project). */
export function layoutChanges(device: Device | undefined, layout: PortLayout): boolean {
  return !device?.export_konfiguration || !sameContent(layoutOf(device), layout);
}

const UNIVERSE_BYTES = 512;

/**
 * The universes a device's fixtures fill in the Art-Net stream file, ascending: those in which at
 * least one LED begins, placed as the export places them. From the lowest universe of the device
 * on, each fixture starts at its universe and address (0 counts as 1) and its LEDs follow on; an
 * LED that would cross into the next universe starts there instead, unless the fixture aligns its
 * channels across the boundary. Numbers wrap at 16 bits, as in the file.
 */
export function streamUniverses(device: Device): number[] {
  if (device.fixtures.length === 0) return [];
  const base = Math.min(...device.fixtures.map((fixture) => fixture.universe));
  const universes = new Set<number>();
  for (const fixture of device.fixtures) {
    const size = channelsPerLed(fixture.led_type);
    let channel = (fixture.universe - base) * UNIVERSE_BYTES + Math.max(1, fixture.start_address) - 1;
    for (let led = 0; led < fixture.led_count; led++) {
      if (!fixture.channel_align && (channel % UNIVERSE_BYTES) + size > UNIVERSE_BYTES) channel = Math.ceil(channel / UNIVERSE_BYTES) * UNIVERSE_BYTES;
      universes.add((base + Math.floor(channel / UNIVERSE_BYTES)) & 0xffff);
      channel += size;
    }
  }
  return [...universes].sort((a, b) => a - b);
}

/** A run of universe numbers that the same devices (by name, in device order) fill in the stream. */
export interface SharedUniverses {
  first: number;
  last: number;
  devices: string[];
}

/**
 * The universes that more than one device fills: the stream holds one universe per number, so
 * their bytes are merged into one. Neighbouring numbers shared by the same devices form one run.
 */
export function sharedStreamUniverses(devices: readonly Device[]): SharedUniverses[] {
  const users = new Map<number, string[]>();
  for (const device of devices) {
    for (const universe of streamUniverses(device)) users.set(universe, [...(users.get(universe) ?? []), device.name]);
  }
  const runs: SharedUniverses[] = [];
  for (const universe of [...users.keys()].sort((a, b) => a - b)) {
    const names = users.get(universe)!;
    if (names.length < 2) continue;
    const previous = runs[runs.length - 1];
    if (previous && previous.last === universe - 1 && sameContent(previous.devices, names)) previous.last = universe;
    else runs.push({ first: universe, last: universe, devices: names });
  }
  return runs;
}

export interface SaveRequest {
  title: string;
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}

/** The file name is proposed in the project's folder once the project has a path, as Save As does. */
export function saveRequest(format: FormatInfo, deviceLabel: string, filterName: string, projectPath: string | null = null): SaveRequest {
  return {
    title: `Sequence als .${format.extension} exportieren (${deviceLabel})`,
    defaultPath: `${folderOf(projectPath)}Auto-00001.${format.extension}`,
    filters: [{ name: filterName, extensions: [format.extension] }],
  };
}

/** The text after the last "/" or "\". */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function formatDuration(ms: number): string {
  const seconds = ms / 1000;
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export type ExportReply = Record<string, unknown>;

/** One "export-progress" event as the back end sends it: the path comes with an export's first event only. */
export interface ExportProgressReport {
  phase: 'render' | 'write';
  frame: number;
  total_frames: number;
  path?: string;
}

/** What the dialog knows from the progress events so far: the export they describe, and its share done. */
export interface ProgressFollow {
  named: string | null;
  share: number | null;
}

export const NO_PROGRESS: ProgressFollow = { named: null, share: null };

/**
 * Follows the progress events for the dialog's own file `own`. Exports run one after another, so
 * an event without a path belongs to the export named last; another export's events leave the
 * dialog's share as it was.
 */
export function followExportProgress(previous: ProgressFollow, report: ExportProgressReport | null | undefined, own: string): ProgressFollow {
  if (!report) return previous;
  const named = typeof report.path === 'string' ? report.path : previous.named;
  if (named !== own || !(report.total_frames > 0)) return { named, share: named === own ? previous.share : null };
  const share = report.phase === 'write' ? 1 : Math.min(1, report.frame / report.total_frames);
  return { named, share };
}

/** `layoutNotStored`: the scn port layout could not be stored, so the file has the one stored before. */
export type ExportPhase =
  | { phase: 'configure' }
  | { phase: 'exporting'; format: string; device: string; path: string; layoutNotStored?: boolean }
  | { phase: 'success'; format: string; device: string; path: string; result: ExportReply; layoutNotStored?: boolean }
  | { phase: 'error'; format: string; device: string; message: string; layoutNotStored?: boolean };

/** What one export needs from the dialog at the moment the button is pressed. */
export interface ExportRequest {
  format: ExportFormat;
  sequenceJson: string | null;
  deviceId: string;
  devices: readonly Device[];
  framerate: number;
  layout: PortLayout;
  /** The project's file, or null while it has none. */
  projectPath?: string | null;
}

/** The edges of an export: the store, the platform dialog, the commands, the log and the screen. */
export interface ExportEdges {
  texts: { allUniverses: string; scnFilter: string; wledFilter: string; artnetFilter: string };
  saveLayout(deviceId: string, layout: PortLayout): Promise<void>;
  saveDialog(request: SaveRequest): Promise<string | null>;
  run(format: ExportFormat, sequenceJson: string, path: string, framerate: number, deviceId: string): Promise<ExportReply>;
  reportError(source: string, error: unknown): void;
  setPhase(phase: ExportPhase): void;
  /** Resolves once the page has drawn the phase just set: the commands answer only when done. */
  painted(): Promise<void>;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * The export button's story. The scn layout is stored only when it differs from the one the device
 * holds, so an unchanged layout leaves the project unchanged. A layout that cannot be stored is
 * logged and the export goes on with the layout the device holds; the phases then say so, since
 * the file differs from the screen.
 */
export async function runExport(request: ExportRequest, edges: ExportEdges): Promise<void> {
  const { format, sequenceJson, deviceId } = request;
  if (sequenceJson === null) return;
  const device = request.devices.find((candidate) => candidate.id === deviceId);
  if (format !== 'artnet' && !device) return;
  const info = formatInfo(format);
  const deviceLabel = format === 'artnet' ? edges.texts.allUniverses : device!.name;

  const note: { layoutNotStored?: boolean } = {};
  if (format === 'scn' && layoutChanges(device, request.layout)) {
    try {
      await edges.saveLayout(deviceId, { ports: request.layout.ports.map((port) => ({ ...port })), controller_port_anzahl: request.layout.controller_port_anzahl });
    } catch (error) {
      edges.reportError('exportDialog.saveConfig', error);
      note.layoutNotStored = true;
    }
  }

  const filterName = 'text' in info.filter ? edges.texts[info.filter.text] : info.filter.name;
  let path: string | null;
  try {
    path = await edges.saveDialog(saveRequest(info, deviceLabel, filterName, request.projectPath ?? null));
  } catch (error) {
    edges.reportError('exportDialog.saveDialog', error);
    edges.setPhase({ phase: 'error', format: info.label, device: deviceLabel, message: errorText(error) });
    return;
  }
  if (path === null) return;

  edges.setPhase({ phase: 'exporting', format: info.label, device: deviceLabel, path, ...note });
  await edges.painted();
  try {
    const result = await edges.run(format, sequenceJson, path, request.framerate, deviceId);
    edges.setPhase({ phase: 'success', format: info.label, device: deviceLabel, path, result, ...note });
  } catch (error) {
    edges.reportError('exportDialog.export', error);
    edges.setPhase({ phase: 'error', format: info.label, device: deviceLabel, message: errorText(error), ...note });
  }
}
