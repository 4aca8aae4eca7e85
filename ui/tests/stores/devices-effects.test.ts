import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { nextFreeDmxSlot, sameContent, withFixtureReordered, withGroupAssigned, type Device, type Fixture } from '../../src/lib/model/device-math';
import { mergeDiscovered } from '../../src/lib/model/discovery';
import { DevicesStore } from '../../src/lib/stores/devices.svelte';
import { NETWORK_INTERFACE_KEY, NetworkStore } from '../../src/lib/stores/network.svelte';
import { onDocumentChange } from '../../src/lib/stores/document-changes';
import { builtInDefinition, parameterHeader, slotsSurviving } from '../../src/lib/model/effect-definitions';
import { EffectsStore } from '../../src/lib/stores/effects.svelte';
import { FakeTransport, MemoryStorage } from '../support/fake-transport';

let fake: FakeTransport;
let changes: number;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
  changes = 0;
  onDocumentChange(() => changes++);
});
afterEach(() => {
  setTransport(null);
  onDocumentChange(null);
});

const fixture = (id: string, fields: Partial<Fixture> = {}): Fixture => ({
  id,
  name: id,
  led_type: 'RGB',
  start_address: 1,
  universe: 0,
  led_count: 10,
  ...fields,
});
const device = (id: string, fixtures: Fixture[], groups: Device['fixture_gruppen'] = []): Device => ({
  id,
  name: id,
  connection: { ip: '127.0.0.1', port: 6454 },
  fixtures,
  fixture_gruppen: groups,
});

describe('the first free DMX slot', () => {
  it.each([
    ['an unknown device', undefined, 2, false, { universe: 2, address: 1 }],
    ['170 RGB LEDs end at 510', device('d', [fixture('a', { led_count: 170 })]), 0, false, { universe: 0, address: 511 }],
    ['171 RGB LEDs move the last LED whole to universe 1', device('d', [fixture('a', { led_count: 171 })]), 0, true, { universe: 1, address: 4 }],
    ['171 RGB LEDs with channel_align split the last LED', device('d', [fixture('a', { led_count: 171, channel_align: true })]), 0, true, { universe: 1, address: 2 }],
    ['a universe filled to 512 moves on', device('d', [fixture('a', { led_count: 128, led_type: 'RGBW' })]), 0, false, { universe: 1, address: 1 }],
    ['RGBW counts four channels', device('d', [fixture('a', { led_count: 10, led_type: 'RGBW' })]), 0, false, { universe: 0, address: 41 }],
    ['another universe is ignored without anyUniverse', device('d', [fixture('a', { universe: 3 })]), 0, false, { universe: 0, address: 1 }],
  ])('%s', (_name, input, universe, any, expected) => {
    expect(nextFreeDmxSlot(input, universe, any)).toEqual(expected);
  });
});

describe('local group rules', () => {
  const base = device('d', [fixture('a'), fixture('b'), fixture('c')], [
    { id: 'g1', name: 'G1', fixture_ids: ['a', 'b'] },
    { id: 'g2', name: 'G2', fixture_ids: ['c'] },
  ]);
  it.each([
    ['assign moves the fixture out of its group, appended', withGroupAssigned(base, 'g2', 'a', null), [['b'], ['c', 'a']]],
    ['assign at position 0', withGroupAssigned(base, 'g2', 'b', 0), [['a'], ['b', 'c']]],
    ['assign beyond the end appends', withGroupAssigned(base, 'g1', 'c', 9), [['a', 'b', 'c'], []]],
    ['reorder to beyond the end', withFixtureReordered(base, 'g1', 'a', 5), [['b', 'a'], ['c']]],
  ])('%s', (_name, result, expected) => {
    expect(result.fixture_gruppen!.map((group) => group.fixture_ids)).toEqual(expected);
  });
});

describe('the devices store', () => {
  const list = [device('d1', [fixture('a'), fixture('b')]), device('d2', [fixture('c')])];
  async function loaded() {
    fake.answer('list_devices', () => structuredClone(list));
    fake.answer('apply_device_config', () => JSON.stringify(list));
    const store = new DevicesStore();
    await store.init();
    changes = 0;
    return store;
  }

  it('reads the stored interface; the first load and a status change mark nothing; an event with a different list does', async () => {
    const store = await loaded();
    const network = new NetworkStore(new MemoryStorage({ [NETWORK_INTERFACE_KEY]: '10.0.0.2' }), store);
    expect(network.selected_interface).toBe('10.0.0.2');
    expect(store.total_led_count).toBe(30);
    fake.emit('geraete-aktualisiert', null);
    await Promise.resolve();
    await Promise.resolve();
    expect(changes).toBe(0);
    // The same devices with another status and their members in another order.
    fake.answer('list_devices', () => list.map(({ id, ...rest }) => ({ ...rest, status: 'Connected', id })));
    fake.emit('geraete-aktualisiert', null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(changes).toBe(0);
    fake.answer('list_devices', () => [device('d1', [fixture('a')])]);
    fake.emit('geraete-aktualisiert', null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(changes).toBe(1);
    store.destroy();
  });

  it('removing a fixture drops it from the multi-selection and from the slots', async () => {
    const store = await loaded();
    const removed: string[][] = [];
    store.slots = { removeFixturesFromSlots: async (ids) => void removed.push(ids) };
    store.selectFixture('d1', 'a');
    store.selectFixture('d1', 'b', true);
    expect(store.selected_fixture_ids.sort()).toEqual(['a', 'b']);
    fake.answer('apply_device_config', () => JSON.stringify([device('d1', [fixture('a')]), device('d2', [fixture('c')])]));
    await store.removeFixture('d1', 'b');
    expect(store.selected_fixture_ids).toEqual(['a']);
    expect(removed).toEqual([['b']]);
    expect(changes).toBeGreaterThan(0);
  });

  it('removing a device drops its multi-selected fixtures', async () => {
    const store = await loaded();
    store.slots = { removeFixturesFromSlots: async () => {} };
    store.selectDevice('d2');
    store.selectDevice('d2', true);
    store.selectDevice('d1', true);
    expect(store.is_multi_select).toBe(true);
    fake.answer('apply_device_config', () => JSON.stringify([device('d2', [fixture('c')])]));
    await store.remove('d1');
    expect(store.selected_device_id).toBe('d2');
    expect([...store.multi_selected_fixture_ids]).toEqual(['c']);
  });

  it('selection operations mark nothing', async () => {
    const store = await loaded();
    store.selectDevice('d1');
    store.selectFixture('d1', 'a', true);
    store.toggleExpanded('d1');
    store.clearSelection();
    expect(changes).toBe(0);
  });

  it('toggling a fixture at device level seeds the multi-selection with the device', async () => {
    const store = await loaded();
    store.selectDevice('d1');
    store.selectFixture('d1', 'a', true);
    expect(store.selected_fixture_ids).toEqual(['b']);
  });

  it('a failing group command is reported and changes nothing', async () => {
    const store = await loaded();
    fake.answer('rename_fixture_gruppe', () => {
      throw new Error('nope');
    });
    const before = store.devices;
    await store.renameFixtureGruppe('d1', 'g', 'x');
    expect(store.devices).toBe(before);
    expect(fake.callsOf('log_frontend_error')[0]!.args).toMatchObject({ source: 'devices.renameFixtureGruppe' });
  });

  it('duplicating a fixture adds "(Copy)" at the next free slot and copies its settings', async () => {
    const source = fixture('a', { led_count: 170, channel_align: true, reverse: true, color_order: [1, 0, 2] });
    let current = [device('d1', [source])];
    fake.answer('list_devices', () => structuredClone(current));
    fake.answer('apply_device_config', () => JSON.stringify(current));
    fake.answer('add_fixture', (args) => {
      current = [device('d1', [source, fixture('new', { name: String(args.name), universe: Number(args.universe), start_address: Number(args.startAddress), led_count: 170 })])];
      return null;
    });
    const store = new DevicesStore();
    await store.load();
    await store.duplicateFixture('d1', 'a');
    expect(fake.callsOf('add_fixture')[0]!.args).toMatchObject({ universe: 0, name: 'a (Copy)', startAddress: 511, ledCount: 170, colorOrder: [1, 0, 2] });
    expect(fake.callsOf('update_fixture')[0]!.args).toMatchObject({ fixtureId: 'new', universe: 0, startAddress: 511, colorOrder: [1, 0, 2] });
    expect(fake.callsOf('set_fixture_channel_align')[0]!.args).toMatchObject({ fixtureId: 'new', channelAlign: true });
    expect(fake.callsOf('set_fixture_reverse')[0]!.args).toMatchObject({ fixtureId: 'new', reverse: true });
    expect(fake.calls.at(-1)!.cmd).toBe('apply_device_config');
  });
});

describe('comparing device lists', () => {
  it.each([
    ['members in another order', { a: 1, b: [1, { c: 2, d: 3 }] }, { b: [1, { d: 3, c: 2 }], a: 1 }, true],
    ['a status anywhere is left out', [{ id: 'd', status: 'Online' }], [{ status: 'Offline', id: 'd' }], true],
    ['an undefined member counts as absent', { a: 1, b: undefined }, { a: 1 }, true],
    ['another value', { a: 1 }, { a: 2 }, false],
    ['a member more', { a: 1 }, { a: 1, b: null }, false],
    ['an array is not an object', { a: [] }, { a: {} }, false],
    ['another length', [1, 2], [1, 2, 3], false],
    ['null is not an object', { a: null }, { a: {} }, false],
  ])('%s', (_name, a, b, same) => {
    expect(sameContent(a, b)).toBe(same);
    expect(sameContent(b, a)).toBe(same);
  });
});

describe('network adapters and discovery', () => {
  const adapters = [
    { name: 'eth0', anzeige_name: 'Ethernet', ip_adresse: '10.0.0.2', netzmaske: '255.255.255.0', broadcast: '10.0.0.255', ist_loopback: false },
    { name: 'tun0', anzeige_name: 'VPN', ip_adresse: '10.8.0.5', netzmaske: '255.255.255.255', broadcast: '', ist_loopback: false },
  ];
  const advatek = { ip_adresse: '10.0.0.50', mac_adresse: 'aa:bb', modell: 'PixLite 16', firmware: '2.1', nickname: '', generation: 'Mk3', protokoll: 'sACN', anzahl_outputs: 16 };
  const node = (ip: string, fields: Record<string, unknown> = {}) => ({ ip_adresse: ip, kurzname: '', langname: 'Long', universen_ausgang: [], port: 6454, ...fields });
  beforeEach(() => void fake.answer('apply_device_config', () => JSON.stringify([device('new', [])])));

  it('merges Advatek rows first and lists a controller answering both once', () => {
    const rows = mergeDiscovered(
      [advatek, { ...advatek, ip_adresse: '10.0.0.51', nickname: 'Stage', modell: '', protokoll: '' }, { ...advatek, ip_adresse: '10.0.0.52', modell: '' }],
      [node('10.0.0.50', { kurzname: 'Dup' }), node('10.0.0.60', { kurzname: 'Node', universen_ausgang: [0, 1] }), node('10.0.0.61'), node('10.0.0.61')],
    );
    expect(rows.map(({ quelle, name, ip_adresse, typ, details }) => [quelle, name, ip_adresse, typ, details])).toEqual([
      ['Advatek', 'PixLite 16', '10.0.0.50', 'Mk3 · sACN', '2.1'],
      ['Advatek', 'Stage', '10.0.0.51', 'Mk3', '2.1'],
      ['Advatek', 'Advatek 10.0.0.52', '10.0.0.52', 'Mk3 · sACN', '2.1'],
      ['ArtNet', 'Node', '10.0.0.60', 'Art-Net', 'Uni 0, 1'],
      ['ArtNet', 'Art-Net 10.0.0.61', '10.0.0.61', 'Art-Net', ''],
    ]);
  });

  it('loading adapters selects the first when the stored one is gone, and applies it', async () => {
    fake.answer('list_network_interfaces', () => adapters);
    const store = new NetworkStore(new MemoryStorage({ [NETWORK_INTERFACE_KEY]: '192.168.1.9' }), new DevicesStore());
    await store.loadInterfaces();
    expect(store.selected_interface).toBe('10.0.0.2');
    expect(fake.callsOf('set_network_interface')[0]!.args).toEqual({ ip: '10.0.0.2' });
    expect(fake.calls.at(-1)!.cmd).toBe('apply_device_config');

    const kept = new NetworkStore(new MemoryStorage({ [NETWORK_INTERFACE_KEY]: '10.8.0.5' }), new DevicesStore());
    fake.calls = [];
    await kept.loadInterfaces();
    expect(kept.selected_interface).toBe('10.8.0.5');
    expect(fake.callsOf('set_network_interface')).toEqual([]);
  });

  it('discovers on the chosen adapter, without a broadcast address when it has none; a failed half is reported', async () => {
    fake.answer('list_network_interfaces', () => adapters);
    fake.answer('start_advatek_discovery', () => {
      throw new Error('socket busy');
    });
    fake.answer('start_artnet_discovery', () => [node('10.8.0.9', { kurzname: 'Far' })]);
    const store = new NetworkStore(new MemoryStorage({ [NETWORK_INTERFACE_KEY]: '10.8.0.5' }), new DevicesStore());
    await store.loadInterfaces();
    await store.startDiscovery();
    expect(fake.callsOf('start_artnet_discovery')[0]!.args).toEqual({ bindIp: '10.8.0.5', broadcastAddr: null, timeoutMs: 3000 });
    expect(fake.callsOf('start_advatek_discovery')[0]!.args).toEqual({ bindIp: '10.8.0.5', broadcastAddr: null, timeoutMs: 3000 });
    expect(store.discovered_devices.map((row) => row.name)).toEqual(['Far']);
    expect(store.discovery_running).toBe(false);
    expect(fake.callsOf('log_frontend_error')[0]!.args).toMatchObject({ source: 'devices.discovery.advatek' });
  });

  it('does nothing without an adapter and drops the results when the adapter changed meanwhile', async () => {
    const store = new NetworkStore(null, new DevicesStore());
    await store.startDiscovery();
    expect(fake.callsOf('start_artnet_discovery')).toEqual([]);

    fake.answer('list_network_interfaces', () => adapters);
    await store.loadInterfaces();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    fake.answer('start_artnet_discovery', () => held.then(() => [node('10.0.0.70')]));
    const running = store.startDiscovery();
    expect(store.discovery_running).toBe(true);
    await store.setInterface('10.8.0.5');
    release();
    await running;
    expect(store.discovered_devices).toEqual([]);
    expect(store.discovery_running).toBe(false);
  });

  it.each([
    ['an Advatek speaking Art-Net', { ...advatek, protokoll: 'Art-Net' }, 'add_device', { port: 6454 }, false],
    ['an Advatek speaking sACN', advatek, 'add_udp_protocol_device', { port: 5568, protocol: 'Sacn' }, false],
    ['an Advatek without protocol', { ...advatek, protokoll: '' }, 'add_udp_protocol_device', { port: 5568, protocol: 'Sacn' }, false],
    ['an Advatek with an unknown protocol', { ...advatek, protokoll: 'DMX' }, 'add_udp_protocol_device', { port: 5568, protocol: 'Sacn' }, true],
  ])('adds %s', async (_name, reply, command, args, logged) => {
    fake.answer(command, () => device('new', []));
    const store = new DevicesStore();
    const [row] = mergeDiscovered([reply], []);
    await new NetworkStore(null, store).addDiscoveredDevice(row!);
    expect(fake.callsOf(command)[0]!.args).toMatchObject({ name: 'PixLite 16', ip: '10.0.0.50', ...args });
    const errors = fake.callsOf('log_frontend_error');
    expect(errors.length > 0).toBe(logged);
    if (logged) expect(errors[0]!.args).toMatchObject({ source: 'devices.addDiscovered', message: "Unknown Advatek protocol 'DMX' for 10.0.0.50 — defaulting to sACN" });
    expect(store.selected_device_id).toBe('new');
  });

  it('adds an Art-Net node on the port of its reply', async () => {
    fake.answer('add_device', () => device('new', []));
    const store = new NetworkStore(null, new DevicesStore());
    const [row] = mergeDiscovered([], [node('10.0.0.60', { kurzname: 'Node', port: 6455 })]);
    await store.addDiscoveredDevice(row!);
    expect(fake.callsOf('add_device')[0]!.args).toMatchObject({ name: 'Node', ip: '10.0.0.60', port: 6455 });
  });
});

describe('the replacement rule', () => {
  const slots = [
    { id: 'bc', target_fixture_ids: ['B', 'C'] },
    { id: 'all', target_fixture_ids: null },
    { id: 'd', target_fixture_ids: ['D'] },
  ];
  it.each([
    ['{A, B} removes {B, C} and all', ['A', 'B'], ['d']],
    ['none removes all', null, []],
    ['an empty list removes only the slots without targets', [], ['bc', 'd']],
  ])('%s', (_name, targets, kept) => {
    expect(slotsSurviving(slots, targets).map((slot) => slot.id)).toEqual(kept);
  });
});

describe('the parameter header', () => {
  it.each([
    ['on line 1', '-- @params: [{"id":"speed","name":"Speed"}]\nfunction render() end', ['speed']],
    ['on line 2', 'function render() end\n-- @params: [{"id":"speed"}]', []],
    ['not JSON', '-- @params: [oops', []],
    ['no header', '-- rainbow', []],
  ])('%s', (_name, source, ids) => {
    expect(parameterHeader(source).map((parameter) => parameter.id)).toEqual(ids);
  });
});

describe('the effects store', () => {
  async function store() {
    fake.answer('list_effects', () => [{ id: 'regenbogen', name: 'Regenbogen', beschreibung: 'Farben' }]);
    fake.answer('get_active_effects', () => []);
    fake.answer('get_effect_parameters', () => [{ id: 'geschwindigkeit' }]);
    let next = 0;
    fake.answer('start_effect', () => `slot-${++next}`);
    const effects = new EffectsStore(() => '2026-01-01T00:00:00.000Z');
    await effects.init();
    changes = 0;
    return effects;
  }

  it('start with targets applies first and replaces overlapping and untargeted slots', async () => {
    const effects = await store();
    await effects.start('regenbogen', ['B', 'C']);
    await effects.start('regenbogen', null);
    await effects.start('regenbogen', ['D']);
    fake.calls = [];
    const id = await effects.start('regenbogen', ['A', 'B']);
    expect(fake.calls.map((call) => call.cmd).slice(0, 2)).toEqual(['apply_device_config', 'start_effect']);
    expect(effects.slots.map((slot) => slot.slot_id)).toEqual(['slot-3', id]);
    expect(effects.selected_slot_id).toBe(id);
    expect(effects.slots[1]!.effect_definition.metadata).toMatchObject({ name: 'Regenbogen', description: 'Farben', author: { name: 'Lumavant' } });
    await effects.start('regenbogen', []);
    expect(effects.slots).toHaveLength(1);
    expect(changes).toBeGreaterThan(0);
  });

  it('deleting B from {A, B} narrows the slot; from {B} stops it', async () => {
    const effects = await store();
    await effects.start('regenbogen', ['A', 'B']);
    await effects.start('regenbogen', ['B2']);
    effects.active_slots = new Map([
      ['slot-1', { ...effects.slots[0]!, target_fixture_ids: ['A', 'B'] }],
      ['slot-2', { ...effects.slots[1]!, target_fixture_ids: ['B'] }],
    ]);
    fake.calls = [];
    await effects.removeFixturesFromSlots(['B']);
    expect(fake.callsOf('update_target_fixtures').map((call) => call.args)).toEqual([{ slotId: 'slot-1', targetFixtureIds: ['A'] }]);
    expect(fake.callsOf('stop_effect').map((call) => call.args)).toEqual([{ slotId: 'slot-2' }]);
    expect(effects.slots.map((slot) => [slot.slot_id, slot.target_fixture_ids])).toEqual([['slot-1', ['A']]]);
  });

  it('a failing stop keeps the slots', async () => {
    const effects = await store();
    await effects.start('regenbogen', null);
    fake.answer('stop_effect', () => {
      throw new Error('busy');
    });
    await effects.stop('slot-1');
    expect(effects.slots).toHaveLength(1);
  });

  it('follows other clients: a script with its header, an empty target list, parameters of unknown slots', async () => {
    const effects = await store();
    await effects.start('regenbogen', ['A']);
    await effects.start('regenbogen', ['B']);
    effects.active_slots = new Map([...effects.active_slots, ['all', { ...effects.slots[0]!, slot_id: 'all', target_fixture_ids: null }]]);
    fake.emit('effekt-gestartet', { slot_id: 'lua-1', effect_id: 'lua', target_fixture_ids: [], source_code: '-- @params: [{"id":"hue"}]\nfunction render() end' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(effects.slots.map((slot) => [slot.slot_id, slot.target_fixture_ids])).toEqual([
      ['slot-1', ['A']],
      ['slot-2', ['B']],
      ['lua-1', []],
    ]);
    expect(effects.script_parameters.map((p) => p.id)).toEqual(['hue']);
    expect(effects.slots[2]!.effect_definition.metadata.name).toBe('MCP Script');
    const version = effects.parameter_version;
    fake.emit('parameter-geaendert', { slot_id: 'nobody', parameter_id: 'hue', value: { Float: 1 } });
    expect(effects.parameter_version).toBe(version);
    fake.emit('parameter-geaendert', { slot_id: 'lua-1', parameter_id: 'hue', value: { Float: 1 } });
    expect(effects.parameter_version).toBe(version + 1);
    expect(effects.slots[2]!.parameter_values).toEqual({ hue: { Float: 1 } });
    fake.emit('effekt-gestoppt', { slot_id: 'unknown' });
    expect(effects.slots).toHaveLength(3);
    fake.emit('effekt-gestoppt', { slot_id: null });
    expect(effects.slots).toHaveLength(0);
    effects.destroy();
  });

  it('changeParameter sends first and stores after; the document keeps the values', async () => {
    const effects = await store();
    await effects.start('regenbogen', null);
    await effects.changeParameter('geschwindigkeit', { Float: 2 });
    expect(fake.callsOf('set_parameter')[0]!.args).toEqual({ slotId: 'slot-1', id: 'geschwindigkeit', valueJson: '{"Float":2}' });
    expect(effects.documentSlots()).toEqual([
      { slot_id: 'slot-1', effect_id: 'regenbogen', target_fixture_ids: null, parameter_values: { geschwindigkeit: { Float: 2 } } },
    ]);
  });

  it('a preset\'s script starts with its definition, targets and values and becomes the selected slot', async () => {
    const effects = await store();
    await effects.start('regenbogen', ['A']);
    fake.answer('start_lua_effect', () => 'lua-7');
    const definition = { ...builtInDefinition('mine', undefined, [{ id: 'hue' }], 'now'), computation: { model: 'Lua' as const, source_code: 'function render() end' } };
    const id = await effects.startScript(definition, ['A'], { hue: { Float: 0.5 } });
    expect(fake.callsOf('start_lua_effect')[0]!.args).toEqual({
      sourceCode: 'function render() end',
      name: definition.metadata.name,
      parameterJson: '[{"id":"hue"}]',
      targetFixtureIds: ['A'],
      initialParameterJson: '{"hue":{"Float":0.5}}',
    });
    expect(id).toBe('lua-7');
    expect(effects.slots.map((slot) => [slot.slot_id, slot.parameter_values])).toEqual([['lua-7', { hue: { Float: 0.5 } }]]);
    expect(effects.selected_slot_id).toBe('lua-7');
    expect(effects.script_parameters.map((parameter) => parameter.id)).toEqual(['hue']);
  });

  it('applying values sends each in order and keeps them only when all went through', async () => {
    const effects = await store();
    const id = await effects.start('regenbogen', null);
    await effects.applyValues(id, { a: { Float: 1 }, b: { Boolean: true } });
    expect(fake.callsOf('set_parameter').map((call) => call.args.id)).toEqual(['a', 'b']);
    expect(effects.slots[0]!.parameter_values).toEqual({ a: { Float: 1 }, b: { Boolean: true } });
    fake.answer('set_parameter', () => {
      throw new Error('refused');
    });
    await expect(effects.applyValues(id, { c: { Float: 2 } })).rejects.toThrow('refused');
    expect(effects.slots[0]!.parameter_values).toEqual({ a: { Float: 1 }, b: { Boolean: true } });
  });

  it('the start-up sync takes known built-in slots with their values and skips scripts', async () => {
    fake.answer('list_effects', () => [{ id: 'regenbogen', name: 'Regenbogen', beschreibung: '' }]);
    fake.answer('get_active_effects', () => [
      { slot_id: 's1', effect_id: 'regenbogen', target_fixture_ids: null, parameter: { geschwindigkeit: { Float: 3 } } },
      { slot_id: 's2', effect_id: 'lua', target_fixture_ids: null, parameter: {} },
    ]);
    const effects = new EffectsStore();
    await effects.init();
    expect(effects.slots.map((slot) => slot.slot_id)).toEqual(['s1']);
    expect(effects.selected_slot_id).toBe('s1');
    expect(effects.slots[0]!.parameter_values).toEqual({ geschwindigkeit: { Float: 3 } });
  });
});

describe('what the render loop runs live', () => {
  const script = { slot_id: 'slot-9', effect_id: 'lua', target_fixture_ids: null, parameter: {} };
  it.each([
    ['a script another client started, unknown to the store', false, () => [script], true],
    ['nothing, though the store still lists a slot', true, () => [], false],
    ['no answer: the store\'s own slots', true, () => Promise.reject(new Error('busy')), true],
    ['no answer and no slot of the store', false, () => Promise.reject(new Error('busy')), false],
  ])('%s', async (_case, storeHoldsOne, running, live) => {
    fake.answer('list_effects', () => [{ id: 'regenbogen', name: 'Regenbogen', beschreibung: '' }]);
    fake.answer('get_effect_parameters', () => []);
    fake.answer('get_active_effects', () => []);
    fake.answer('start_effect', () => 'slot-1');
    const effects = new EffectsStore();
    await effects.init();
    if (storeHoldsOne) await effects.start('regenbogen', null);
    fake.answer('get_active_effects', running);
    expect(await effects.anyRunning()).toBe(live);
  });
});

describe('the effects store starting while other clients start and stop slots', () => {
  const running = (id: string) => ({ slot_id: id, effect_id: 'regenbogen', target_fixture_ids: null, parameter: {} });
  function starting(answer: () => unknown) {
    fake.answer('list_effects', () => [{ id: 'regenbogen', name: 'Regenbogen', beschreibung: '' }]);
    fake.answer('get_effect_parameters', () => []);
    fake.answer('get_active_effects', answer);
    return new EffectsStore();
  }

  it('a slot started during the start-up sync is not lost', async () => {
    const effects = starting(() => {
      fake.emit('effekt-gestartet', { slot_id: 'late', effect_id: 'regenbogen', target_fixture_ids: null });
      return [running('early')];
    });
    await effects.init();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(effects.slots.map((slot) => slot.slot_id).sort()).toEqual(['early', 'late']);
  });

  it.each([
    ['one slot', { slot_id: 'gone' }, ['kept']],
    ['all slots', { slot_id: null }, []],
  ])('%s stopped while the sync waits stays stopped', async (_case, payload, expected) => {
    const effects = starting(() => {
      fake.emit('effekt-gestoppt', payload);
      return [running('gone'), running('kept')];
    });
    await effects.init();
    expect(effects.slots.map((slot) => slot.slot_id)).toEqual(expected);
  });
});
