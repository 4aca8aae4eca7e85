import { describe, expect, it } from 'vitest';
import type { Device } from '../../src/lib/model/device-math';
import {
  addedPort,
  exportAllowed,
  fileNameOf,
  followExportProgress,
  formatDuration,
  formatSize,
  layoutFromFixtures,
  layoutOf,
  NO_PROGRESS,
  runExport,
  saveRequest,
  formatInfo,
  sharedStreamUniverses,
  streamUniverses,
  type ExportEdges,
  type ExportPhase,
  type ExportRequest,
  type PortLayout,
} from '../../src/lib/model/export-dialog';

const fixture = (n: number, led_type = 'RGB') => ({ id: `f${n}`, name: `F${n}`, led_type, start_address: 1 + n * 90, universe: n, led_count: 30 * n });
const device = (id: string, fixtures = 3, extra: Partial<Device> = {}): Device => ({
  id,
  name: `Controller ${id}`,
  fixtures: Array.from({ length: fixtures }, (_, i) => fixture(i + 1, i === 0 ? 'RGBW' : 'RGB')),
  ...extra,
});

describe('texts of the result', () => {
  it.each([
    [59900, '59.9s'],
    [61000, '1m 1s'],
    [119600, '2m 0s'],
    [0, '0.0s'],
  ])('duration %i ms → %s', (ms, text) => expect(formatDuration(ms)).toBe(text));
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [3145728, '3.0 MB'],
    [1024, '1.0 KB'],
  ])('size %i → %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
  it.each([
    ['C:\\Shows\\Sommer\\Auto-00001.scn', 'Auto-00001.scn'],
    ['/home/ana/show.wled', 'show.wled'],
    ['plain.tpm2', 'plain.tpm2'],
  ])('file name of %s', (path, name) => expect(fileNameOf(path)).toBe(name));
});

describe('ports and the export button', () => {
  it('takes one row per fixture and raises the port count to the rows, never lowers it', () => {
    const d = device('a');
    const two = layoutFromFixtures(d, 2);
    expect(two.controller_port_anzahl).toBe(3);
    expect(two.ports[1]).toEqual({ name: 'Port 2', pixel_count: 60, start_address: 181, start_universe: 2, led_type: 'RGB', ist_aux: false });
    expect(layoutFromFixtures(d, 8).controller_port_anzahl).toBe(8);
  });

  it('loads a stored layout as a copy with aux defaulted, or none and 4 ports', () => {
    const stored = { ports: [{ name: 'P', pixel_count: 5, start_address: 1, start_universe: 0, led_type: 'RGB' }], controller_port_anzahl: 6 };
    const d = device('a', 1, { export_konfiguration: stored });
    const layout = layoutOf(d);
    expect(layout).toEqual({ ports: [{ ...stored.ports[0]!, ist_aux: false }], controller_port_anzahl: 6 });
    layout.ports[0]!.name = 'changed';
    expect(stored.ports[0]!.name).toBe('P');
    expect(layoutOf(device('b'))).toEqual({ ports: [], controller_port_anzahl: 4 });
  });

  it('a new row takes the first fixture\'s LED type and the next number', () => {
    expect(addedPort(addedPort([], device('a')), device('a'))[1]).toMatchObject({ name: 'Port 2', led_type: 'RGBW', start_address: 1 });
    expect(addedPort([], device('b', 0))[0]!.led_type).toBe('RGB');
  });

  it.each([
    ['scn without rows', 'scn', '{}', 'a', 0, false],
    ['scn with a row', 'scn', '{}', 'a', 1, true],
    ['wled with a device', 'wled', '{}', 'a', 0, true],
    ['no device chosen', 'wled', '{}', '', 0, false],
    ['no sequence', 'wled', null, 'a', 0, false],
    ['artnet needs only a fixture somewhere', 'artnet', '{}', '', 0, true],
  ] as const)('%s', (_name, format, sequence, id, rows, allowed) => {
    expect(exportAllowed(format, sequence, id, [device('a')], rows)).toBe(allowed);
  });

  it('asks for the file with the format\'s title, default name and filter', () => {
    expect(saveRequest(formatInfo('tpm2-net'), 'Controller a', 'TPM2.Net Packet Stream')).toEqual({
      title: 'Sequence als .tpm2net exportieren (Controller a)',
      defaultPath: 'Auto-00001.tpm2net',
      filters: [{ name: 'TPM2.Net Packet Stream', extensions: ['tpm2net'] }],
    });
  });

  it.each([
    [null, 'Auto-00001.scn'],
    ['/home/ana/Shows/Sommer.lumavant', '/home/ana/Shows/Auto-00001.scn'],
    ['C:\\Shows\\Sommer.lumavant', 'C:\\Shows\\Auto-00001.scn'],
    ['Sommer.lumavant', 'Auto-00001.scn'],
  ])('with the project at %s the file is proposed as %s', (project, path) => {
    expect(saveRequest(formatInfo('scn'), 'Controller a', 'Advatek SHOWTime Szene', project).defaultPath).toBe(path);
  });
});

describe('universes in the Art-Net stream', () => {
  const rig = (name: string, fixtures: Partial<Device['fixtures'][number]>[]): Device => ({
    id: name,
    name,
    fixtures: fixtures.map((f, i) => ({ id: `${name}${i}`, name: `${name}${i}`, led_type: 'RGB', start_address: 1, universe: 0, led_count: 10, ...f })),
  });

  it.each([
    ['a short strip fills its universe', [{ universe: 3 }], [3]],
    ['512 RGB LEDs fill four universes (170 whole LEDs each)', [{ led_count: 512 }], [0, 1, 2, 3]],
    ['an LED that would cross starts in the next universe', [{ universe: 1, start_address: 511, led_count: 1 }], [2]],
    ['aligned, it begins where it is', [{ universe: 1, start_address: 511, led_count: 1, channel_align: true }], [1]],
    ['aligned, a universe that holds only the rest of an LED is not filled', [{ start_address: 511, led_count: 1, channel_align: true }], [0]],
    ['address 0 counts as 1', [{ start_address: 0, led_count: 170 }], [0]],
    ['fixtures apart leave the universes between empty', [{ universe: 3 }, { universe: 5 }], [3, 5]],
    ['numbers wrap at 16 bits', [{ universe: 65535, led_count: 171 }], [0, 65535]],
    ['no fixtures, no universes', [], []],
  ])('%s', (_case, fixtures, universes) => {
    expect(streamUniverses(rig('d', fixtures))).toEqual(universes);
  });

  it('names the devices that share each universe, neighbouring runs of the same devices as one', () => {
    const wall = rig('Wand', [{ led_count: 512 }]); // 0 … 3
    const ceiling = rig('Decke', [{ universe: 0 }, { universe: 1 }]);
    const bar = rig('Balken', [{ universe: 0 }, { universe: 7 }]);
    const alone = rig('Solo', [{ universe: 9 }]);
    expect(sharedStreamUniverses([wall, ceiling, bar, alone, rig('Leer', [])])).toEqual([
      { first: 0, last: 0, devices: ['Wand', 'Decke', 'Balken'] },
      { first: 1, last: 1, devices: ['Wand', 'Decke'] },
    ]);
    expect(sharedStreamUniverses([wall, rig('Zwilling', [{ led_count: 400 }])])).toEqual([{ first: 0, last: 2, devices: ['Wand', 'Zwilling'] }]);
    expect(sharedStreamUniverses([wall, alone])).toEqual([]);
  });
});

const PORT = { name: 'Port 1', pixel_count: 30, start_address: 1, start_universe: 0, led_type: 'RGB', ist_aux: false };

describe('the export', () => {
  function harness(overrides: Partial<ExportEdges> = {}) {
    const log: string[] = [];
    const phases: ExportPhase[] = [];
    const edges: ExportEdges = {
      texts: { allUniverses: 'Alle Universen', scnFilter: 'Advatek SHOWTime Szene', wledFilter: 'WLED Binary Datei', artnetFilter: 'ArtNet Paketstrom' },
      saveLayout: async (id, layout) => void log.push(`layout ${id} ${JSON.stringify(layout)}`),
      saveDialog: async (request) => (log.push(`dialog ${request.title}`), '/out/show.scn'),
      run: async (format, _json, path, fps, id) => (log.push(`run ${format} ${path} ${fps} ${id}`), { frame_count: 10, duration_ms: 1000, file_size: 99 }),
      reportError: (source) => void log.push(`report ${source}`),
      setPhase: (phase) => void phases.push(phase),
      painted: async () => void log.push('painted'),
      ...overrides,
    };
    return { edges, log, phases };
  }
  const request = (format: ExportRequest['format'], layout: PortLayout = { ports: [], controller_port_anzahl: 4 }): ExportRequest => ({
    format,
    sequenceJson: '{"id":"s"}',
    deviceId: 'a',
    devices: [device('a')],
    framerate: 60,
    layout,
  });

  it('stores the layout, asks for the file, shows the phase, then runs', async () => {
    const { edges, log, phases } = harness();
    await runExport(request('scn'), edges);
    expect(log).toEqual([
      'layout a {"ports":[],"controller_port_anzahl":4}',
      'dialog Sequence als .scn exportieren (Controller a)',
      'painted',
      'run scn /out/show.scn 60 a',
    ]);
    expect(phases.map((p) => p.phase)).toEqual(['exporting', 'success']);
    expect(phases[1]).toMatchObject({ format: 'Advatek .scn', device: 'Controller a', result: { file_size: 99 } });
  });

  it.each([
    ['the same layout as stored (aux left out there) is not stored again', { ports: [{ ...PORT, ist_aux: undefined }], controller_port_anzahl: 4 }, false],
    ['a changed row is stored', { ports: [{ ...PORT, name: 'Alt' }], controller_port_anzahl: 4 }, true],
    ['a changed port count is stored', { ports: [PORT], controller_port_anzahl: 6 }, true],
  ])('%s', async (_case, stored, saves) => {
    const { edges, log } = harness();
    const held = { ...request('scn', { ports: [PORT], controller_port_anzahl: 4 }), devices: [device('a', 3, { export_konfiguration: stored })] };
    await runExport(held, edges);
    expect(log.some((line) => line.startsWith('layout '))).toBe(saves);
    expect(log.at(-1)).toBe('run scn /out/show.scn 60 a');
  });

  it('asks for the file in the project\'s folder', async () => {
    const asked: string[] = [];
    const { edges } = harness({ saveDialog: async (r) => (asked.push(r.defaultPath), null) });
    await runExport({ ...request('artnet'), projectPath: '/home/ana/Shows/Sommer.lumavant' }, edges);
    expect(asked).toEqual(['/home/ana/Shows/Auto-00001.artnet']);
  });

  it('a layout that cannot be stored is logged and the export goes on, saying so', async () => {
    const refused = 'Ungueltige ExportKonfiguration: invalid type: null, expected u32';
    const { edges, log, phases } = harness({ saveLayout: () => Promise.reject(refused) });
    await runExport(request('scn'), edges);
    expect(log).toEqual(['report exportDialog.saveConfig', 'dialog Sequence als .scn exportieren (Controller a)', 'painted', 'run scn /out/show.scn 60 a']);
    expect(phases.map((p) => [p.phase, 'layoutNotStored' in p && p.layoutNotStored])).toEqual([
      ['exporting', true],
      ['success', true],
    ]);
  });

  it('cancelling the dialog leaves the dialog as it was; a failed run shows the text unchanged', async () => {
    const cancelled = harness({ saveDialog: async () => null });
    await runExport(request('wled'), cancelled.edges);
    expect(cancelled.phases).toEqual([]);

    const failed = harness({ run: () => Promise.reject('Ungueltige Framerate: 200 (erlaubt: 1-120)') });
    await runExport(request('artnet'), failed.edges);
    expect(failed.log).toContain('report exportDialog.export');
    expect(failed.phases.at(-1)).toEqual({ phase: 'error', format: 'ArtNet Stream', device: 'Alle Universen', message: 'Ungueltige Framerate: 200 (erlaubt: 1-120)' });
  });

  it('a save dialog that fails shows its error and exports nothing', async () => {
    const { edges, log, phases } = harness({ saveDialog: () => Promise.reject('another dialog is open') });
    await runExport(request('wled'), edges);
    expect(log).toEqual(['report exportDialog.saveDialog']);
    expect(phases).toEqual([{ phase: 'error', format: 'WLED Binary', device: 'Controller a', message: 'another dialog is open' }]);
  });

  it('stops before anything without a sequence or with an unknown device', async () => {
    for (const r of [{ ...request('wled'), sequenceJson: null }, { ...request('wled'), deviceId: 'gone' }]) {
      const { edges, log, phases } = harness();
      await runExport(r, edges);
      expect([log, phases]).toEqual([[], []]);
    }
  });
});

describe('followExportProgress', () => {
  const own = '/shows/mine.wled';
  const report = (frame: number, phase: 'render' | 'write' = 'render', path?: string) => ({ phase, frame, total_frames: 200, ...(path === undefined ? {} : { path }) });
  it.each([
    ['the first event names the file', NO_PROGRESS, report(2, 'render', own), { named: own, share: 0.01 }],
    ['a later event without a path is the named export', { named: own, share: 0.01 }, report(100), { named: own, share: 0.5 }],
    ['writing is all but done', { named: own, share: 0.5 }, report(200, 'write'), { named: own, share: 1 }],
    ['another export, named', { named: own, share: 0.5 }, report(4, 'render', '/other.wled'), { named: '/other.wled', share: null }],
    ['its events without a path', { named: '/other.wled', share: null }, report(50), { named: '/other.wled', share: null }],
    ['nothing named yet', NO_PROGRESS, report(50), NO_PROGRESS],
    ['no total', { named: own, share: 0.25 }, { phase: 'render' as const, frame: 0, total_frames: 0 }, { named: own, share: 0.25 }],
    ['no payload', { named: own, share: 0.25 }, null, { named: own, share: 0.25 }],
  ])('%s', (_name, previous, event, expected) => {
    expect(followExportProgress(previous, event, own)).toEqual(expected);
  });
});
