import { describe, expect, it } from 'vitest';
import { nextFreeDmxSlot, type Device, type Fixture } from '../../src/lib/model/device-math';
import {
  EMPTY_ADD_DEVICE_FORM,
  appliedText,
  defaultPort,
  deviceAdd,
  deviceDot,
  deviceHighlighted,
  deviceRename,
  dropIndex,
  fixtureRename,
  fixtureRowTexts,
  groupHighlighted,
  groupRename,
  newFixtureDefaults,
  slotDrivingFixture,
} from '../../src/panels/device-tree/device-tree';
import {
  activeLedTypes,
  clampPriority,
  colorOrderChoice,
  colorOrderFor,
  deviceFigures,
  deviceForm,
  fixtureForm,
  fixtureSummary,
  fixtureWriteOf,
  matrixHeight,
  matrixProposal,
  sacnUniverseNote,
  panelTitle,
} from '../../src/panels/properties/properties';
import { PANEL_TEXTS } from '../../src/lib/i18n/panels';

const fixture = (id: string, fields: Partial<Fixture> = {}): Fixture => ({
  id,
  name: id,
  led_type: 'RGB',
  start_address: 1,
  universe: 0,
  led_count: 30,
  ...fields,
});
const device = (id: string, fixtures: Fixture[], fields: Partial<Device> = {}): Device => ({
  id,
  name: id,
  protocol: 'ArtNet',
  connection: { ip: '10.0.0.5', port: 6454 },
  fixtures,
  fixture_gruppen: [],
  ...fields,
});
const freeSlotOf = (devices: Device[]) => (id: string, universe: number, any: boolean) =>
  nextFreeDmxSlot(
    devices.find((d) => d.id === id),
    universe,
    any,
  );

describe('renames', () => {
  const devices = [
    device('art', [fixture('f1', { universe: 2, start_address: 7, led_count: 12, led_type: 'RGBW', pixel_offset: 5 })]),
    device('sacn', [], { protocol: 'Sacn', connection: { ip: '', port: 5568 } }),
  ];
  it.each([
    ['an Art-Net device keeps its address', 'art', ' Stage ', { op: 'updateDevice', id: 'art', name: 'Stage', ip: '10.0.0.5', port: 6454 }],
    ['another protocol goes with its protocol', 'sacn', 'Wall', { op: 'updateUdpProtocolDevice', id: 'sacn', name: 'Wall', ip: '', port: 5568, protocol: 'Sacn' }],
    ['an empty text changes nothing', 'art', '   ', null],
    ['a vanished device changes nothing', 'gone', 'Stage', null],
  ])('device: %s', (_case, id, text, expected) => {
    expect(deviceRename(devices, id, text)).toEqual(expected);
  });

  it.each([
    [
      'keeps universe, type, address and size, offset 0',
      'f1',
      'Bar',
      { deviceId: 'art', fixtureId: 'f1', input: { universe: 2, name: 'Bar', ledType: 'RGBW', startAddress: 7, ledCount: 12, pixelOffset: 0 } },
    ],
    ['an empty text changes nothing', 'f1', '', null],
    ['a vanished fixture changes nothing', 'f9', 'Bar', null],
  ])('fixture: %s', (_case, id, text, expected) => {
    expect(fixtureRename(devices, id, text)).toEqual(expected);
  });

  it.each([
    [' Front ', 'Front'],
    ['  ', null],
  ])('group %j sends %j', (text, expected) => {
    expect(groupRename(text)).toBe(expected);
  });
});

describe('the add-device form', () => {
  it.each([
    ['Sacn', 5568],
    ['Tpm2', 65506],
    ['ArtNet', 6454],
  ])('%s sets port %i', (protocol, port) => {
    expect(defaultPort(protocol)).toBe(port);
  });
  it.each([
    ['Art-Net', { protocol: 'ArtNet' as const, name: ' Node ', ip: ' 127.0.0.1 ', port: 6454 }, { op: 'addDevice', name: 'Node', ip: '127.0.0.1', port: 6454 }],
    ['sACN', { protocol: 'Sacn' as const, name: 'Wall', ip: '10.0.0.9', port: 5568 }, { op: 'addUdpProtocolDevice', name: 'Wall', ip: '10.0.0.9', port: 5568, protocol: 'Sacn' }],
    ['no name', { ...EMPTY_ADD_DEVICE_FORM, ip: '10.0.0.9' }, null],
    ['no address', { ...EMPTY_ADD_DEVICE_FORM, name: 'Node', ip: '  ' }, null],
  ])('%s', (_case, form, expected) => {
    expect(deviceAdd(form)).toEqual(expected);
  });
});

describe('a new fixture', () => {
  it.each([
    ['on an empty device', device('d', []), { universe: 0, name: 'Fixture 1', ledType: 'RGB', startAddress: 1, ledCount: 30, pixelOffset: 0 }],
    ['after 170 RGB LEDs', device('d', [fixture('a', { led_count: 170 })]), { universe: 0, name: 'Fixture 2', ledType: 'RGB', startAddress: 511, ledCount: 30, pixelOffset: 0 }],
    ['after a fixture in universe 3', device('d', [fixture('a'), fixture('b', { universe: 3, led_count: 10 })]), { universe: 3, name: 'Fixture 3', ledType: 'RGB', startAddress: 31, ledCount: 30, pixelOffset: 0 }],
  ])('%s', (_case, input, expected) => {
    expect(newFixtureDefaults(input, freeSlotOf([input]))).toEqual(expected);
  });
});

describe('tree rows', () => {
  it('a fixture row reads U0 and 30xRGB DMX:1', () => {
    expect(fixtureRowTexts(fixture('a'))).toEqual({ universe: 'U0', size: '30xRGB DMX:1' });
  });

  const slots = [
    { slot_id: 's1', target_fixture_ids: ['x'] },
    { slot_id: 's2', target_fixture_ids: null },
    { slot_id: 's3', target_fixture_ids: ['a'] },
  ];
  it.each([
    ['a fixture named by the first slot', 'x', 's1'],
    ['else the first slot for all fixtures', 'a', 's2'],
  ])('a plain click selects %s', (_case, id, expected) => {
    expect(slotDrivingFixture(slots, id)).toBe(expected);
  });
  it('no slot drives a fixture when every slot names others', () => {
    expect(slotDrivingFixture([{ slot_id: 's1', target_fixture_ids: ['x'] }], 'a')).toBeNull();
  });

  const d = device('d', [fixture('a'), fixture('b')]);
  it.each([
    ['multi-selection touching a fixture', { is_multi_select: true, multi_selected_fixture_ids: new Set(['b']), selected_device_id: null, selected_level: null }, true],
    ['multi-selection elsewhere', { is_multi_select: true, multi_selected_fixture_ids: new Set(['z']), selected_device_id: 'd', selected_level: 'device' }, false],
    ['selected at device level', { is_multi_select: false, multi_selected_fixture_ids: new Set<string>(), selected_device_id: 'd', selected_level: 'device' }, true],
    ['selected at fixture level', { is_multi_select: false, multi_selected_fixture_ids: new Set<string>(), selected_device_id: 'd', selected_level: 'fixture' }, false],
  ])('device row highlighted with %s', (_case, selection, expected) => {
    expect(deviceHighlighted(d, selection)).toBe(expected);
  });
  it.each([
    [['a', 'b'], ['a', 'b', 'c'], true],
    [['a', 'b'], ['a'], false],
    [[], ['a'], false],
  ])('group %j highlighted by %j: %s', (ids, multi, expected) => {
    expect(groupHighlighted({ id: 'g', name: 'g', fixture_ids: ids }, new Set(multi))).toBe(expected);
  });

  const group = { id: 'g', name: 'G', fixture_ids: ['a', 'b', 'c'] };
  it.each([
    ['onto another fixture of the group', { deviceId: 'd', groupId: 'g', fixtureId: 'a' }, 'c', 2],
    ['onto itself', { deviceId: 'd', groupId: 'g', fixtureId: 'a' }, 'a', null],
    ['from another group', { deviceId: 'd', groupId: 'h', fixtureId: 'x' }, 'b', null],
    ['without a drag', null, 'b', null],
  ])('a drop %s', (_case, drag, target, expected) => {
    expect(dropIndex(drag, group, 'd', target)).toBe(expected);
  });
});

describe('the properties panel', () => {
  const available = [{ id: 'solid', name: 'Solid Color' }];
  const texts = { parameters: 'Parameter', properties: 'Eigenschaften' };
  it.each([
    ['an active effect names the effect', { activeEffectId: 'solid', level: 'device' }, 'Solid Color'],
    ['an unlisted effect', { activeEffectId: 'lua-1', level: null }, 'Parameter'],
    ['a fixture', { activeEffectId: null, level: 'fixture' }, 'Bar'],
    ['a device', { activeEffectId: null, level: 'device' }, 'Node'],
    ['nothing', { activeEffectId: null, level: null }, 'Eigenschaften'],
  ])('title with %s', (_case, input, expected) => {
    expect(panelTitle({ ...input, available, fixtureName: input.level === 'fixture' ? 'Bar' : null, deviceName: 'Node' }, texts)).toBe(expected);
  });

  it('a device form takes stored values and defaults', () => {
    expect(deviceForm(device('d', [], { protocol: 'Sacn', sacn_priority: undefined }))).toEqual({ name: 'd', protocol: 'Sacn', ip: '10.0.0.5', port: 6454, sacnPriority: 100 });
    expect(deviceForm(device('d', [], { protocol: undefined, sacn_priority: 150 })).protocol).toBe('ArtNet');
  });
  it.each([
    [250, 200],
    [-4, 0],
    [120, 120],
  ])('sACN priority %i is sent as %i', (value, expected) => {
    expect(clampPriority(value)).toBe(expected);
  });
  it.each([
    ['Sacn', 0, { outside: true }],
    ['Sacn', 1, { outside: false }],
    ['Sacn', 63999, { outside: false }],
    ['Sacn', 64000, { outside: true }],
    ['ArtNet', 0, null],
    ['Tpm2', 0, null],
  ] as const)('a %s fixture in universe %i gets the note %o', (protocol, universe, note) => {
    expect(sacnUniverseNote(protocol, universe)).toEqual(note);
  });

  it('counts fixtures and distinct universes', () => {
    expect(deviceFigures(device('d', [fixture('a'), fixture('b', { universe: 1 }), fixture('c', { universe: 1 })]))).toEqual({ fixtures: 3, universes: 2 });
  });

  it.each([
    ['10 RGBW LEDs from 1', { universe: 0, startAddress: 1, ledCount: 10, ledType: 'RGBW' }, 'U0 · DMX 1–40 (10×RGBW)'],
    ['30 RGB LEDs from 100 in U2', { universe: 2, startAddress: 100, ledCount: 30, ledType: 'RGB' }, 'U2 · DMX 100–189 (30×RGB)'],
    ['5 CCT LEDs', { universe: 0, startAddress: 1, ledCount: 5, ledType: 'CCT' }, 'U0 · DMX 1–10 (5×CCT)'],
  ])('summary of %s', (_case, form, expected) => {
    expect(fixtureSummary(form)).toBe(expected);
  });

  it('a fixture form fills the missing values', () => {
    expect(fixtureForm(fixture('a'))).toMatchObject({ colorOrder: [], kelvin: 4000, matrixWidth: 0, serpentine: true, vertical: false, start: 'ObenLinks' });
    expect(fixtureWriteOf(fixtureForm(fixture('a', { pixel_offset: 9 }))).input.pixelOffset).toBe(0);
  });

  it.each([
    ['natural RGB', 'RGB', [], 'RGB', 6],
    ['GRB', 'RGB', [1, 0, 2], 'GRB', 6],
    ['WRGB on RGBW', 'RGBW', [3, 0, 1, 2], 'WRGB', 12],
    ['CW+WW', 'CCT', [1, 0], 'CW+WW', 2],
    ['RGB+CW+WW', 'RGBCCT', [0, 1, 2, 4, 3], 'RGB+CW+WW', 8],
    ['an unknown type uses the RGB list', 'XYZ', [2, 1, 0], 'BGR', 6],
  ])('colour order %s', (_case, type, order, label, count) => {
    const choice = colorOrderChoice(type, order);
    expect(choice.value).toBe(label);
    expect(choice.options).toHaveLength(count);
  });
  it('an order of the old LED type shows Custom with its permutation', () => {
    const choice = colorOrderChoice('RGB', [3, 0, 1, 2]);
    expect(choice.value).toBe('Custom');
    expect(choice.options.at(-1)).toEqual({ value: 'Custom', label: 'Custom (3,0,1,2)' });
    expect(colorOrderFor('RGB', 'Custom')).toBeNull();
    expect(colorOrderFor('RGBW', 'GRBW')).toEqual([1, 0, 2, 3]);
  });

  it.each([
    [30, 5],
    [256, 16],
    [1, 1],
    [0, 1],
  ])('the matrix switch proposes width %i → %i', (count, width) => {
    expect(matrixProposal(count)).toBe(width);
  });
  it.each([
    [30, 5, { height: 6, exact: true }],
    [30, 7, { height: 5, exact: false }],
    [30, 0, { height: 0, exact: true }],
  ])('%i LEDs at width %i', (count, width, expected) => {
    expect(matrixHeight(count, width)).toEqual(expected);
  });

  const typed = [device('d', [fixture('a'), fixture('b', { led_type: 'RGBCCT' })]), device('e', [fixture('c', { led_type: 'CCT' })])];
  it.each([
    ['the targets only', ['a'], ['RGB']],
    ['all fixtures without a list', null, ['RGB', 'RGBCCT', 'CCT']],
  ])('LED types driven: %s', (_case, targets, expected) => {
    expect(activeLedTypes(typed, targets)).toEqual(expected);
  });
});

describe('the device status dot and the applied configuration', () => {
  const tx = PANEL_TEXTS.en;
  const bar = (status: unknown, fixtures: Fixture[] = [fixture('f1')]) =>
    ({ id: 'd', name: 'Bar', protocol: 'ArtNet', connection: { ip: '10.0.0.5', port: 6454 }, fixtures, status }) as Device;

  it.each([
    ['connected', 'Connected', true, [], 'connected', [tx.dotConnected, 'The output is sending to 10.0.0.5:6454; the device does not confirm receipt.']],
    ['an error, with its text', { Error: 'unreachable' }, false, [], 'error', ['Error: unreachable', tx.dotNoOutput]],
    ['disconnected while the output runs', 'Disconnected', true, [], 'dim', [tx.dotDisconnected, 'The output is sending to 10.0.0.5:6454; the device does not confirm receipt.']],
    ['disconnected without fixtures', 'Disconnected', true, null, 'dim', [tx.dotDisconnected, tx.dotNoOutput]],
    ['disconnected, render loop silent', 'Disconnected', false, [], 'dim', [tx.dotDisconnected, tx.dotNoOutput]],
  ])('%s', (_name, status, running, fixtures, tone, lines) => {
    const device = bar(status, fixtures === null ? [] : [fixture('f1')]);
    expect(deviceDot(device, running, tx)).toEqual({ tone, tooltip: lines.join('\n') });
  });

  it('the applied notice counts the universe outputs, a split fixture in both', () => {
    const devices = [bar('Disconnected', [fixture('a', { led_count: 200 }), fixture('b', { universe: 1 })]), { ...bar('Disconnected', []), id: 'e' }];
    expect(appliedText(devices, PANEL_TEXTS.de.configApplied)).toBe('Konfiguration angewendet — Universen in der Ausgabe: 2');
    expect(appliedText([], tx.configApplied)).toBe('Configuration applied — universes in the output: 0');
  });
});
