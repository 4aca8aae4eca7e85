import { describe, expect, it } from 'vitest';
import type { Device, Fixture } from '../../src/lib/model/device-math';
import {
  buildChannelMap,
  channelMapKey,
  continuesInNextUniverse,
  deviceTargetAddress,
  isNextUniverse,
  ledSlots,
  placeFixtures,
  splitFixtureSlices,
} from '../../src/lib/model/dmx-placement';
import { activeChannels, channelValueText, ledColor, ledColorAt, squareColumns } from '../../src/lib/model/dmx-values';

const fixture = (fields: Partial<Fixture> = {}): Fixture => ({
  id: 'f',
  name: 'Strip',
  led_type: 'RGB',
  universe: 0,
  start_address: 1,
  led_count: 200,
  ...fields,
});
const device = (fixtures: Fixture[], fields: Partial<Device> = {}): Device => ({
  id: 'd',
  name: 'Bar',
  protocol: 'ArtNet',
  connection: { ip: '127.0.0.1', port: 6454 },
  fixtures,
  ...fields,
});
const TARGET = '127.0.0.1:6454';

describe('splitting a fixture into universes', () => {
  // [universe, start channel, first LED, LEDs, channels skipped, channels]
  it.each([
    ['200 RGB from 1', {}, [[0, 1, 0, 170, 0, 510], [1, 1, 170, 30, 0, 90]]],
    ['200 RGB from 1, aligned', { channel_align: true }, [[0, 1, 0, 171, 0, 512], [1, 1, 170, 30, 2, 88]]],
    ['200 RGBW from 1', { led_type: 'RGBW' }, [[0, 1, 0, 128, 0, 512], [1, 1, 128, 72, 0, 288]]],
    ['300 CCT from 1', { led_type: 'CCT', led_count: 300 }, [[0, 1, 0, 256, 0, 512], [1, 1, 256, 44, 0, 88]]],
    ['103 RGBCCT from 1, aligned', { led_type: 'RGBCCT', led_count: 103, channel_align: true }, [[0, 1, 0, 103, 0, 512], [1, 1, 102, 1, 2, 3]]],
    ['2 RGB from 511', { start_address: 511, led_count: 2 }, [[1, 1, 0, 2, 0, 6]]],
    ['2 RGB from 511, aligned', { start_address: 511, led_count: 2, channel_align: true }, [[0, 511, 0, 1, 0, 2], [1, 1, 0, 2, 2, 4]]],
    ['address 0 begins in the next universe', { start_address: 0, led_count: 1 }, [[1, 1, 0, 1, 0, 3]]],
    ['universes stop at 65535', { universe: 65535, led_count: 171 }, [[65535, 1, 0, 170, 0, 510], [65535, 1, 170, 1, 0, 3]]],
  ] as [string, Partial<Fixture>, number[][]][])('%s', (_name, fields, expected) => {
    const pieces = splitFixtureSlices(fixture(fields), Boolean(fields.channel_align));
    expect(pieces.map((p) => [p.universe, p.start_channel, p.first_led, p.led_count, p.skip_channels, p.channel_count])).toEqual(expected);
  });
});

describe('the channel map', () => {
  const entriesOf = (devices: Device[], universe: number, target = TARGET) => buildChannelMap(placeFixtures(devices)).get(channelMapKey(target, universe));
  const name = (entries: ReturnType<typeof entriesOf>, channel: number) => entries?.[channel - 1]?.channel_name;

  it.each([
    // [case, fixture, universe, channel, channel name or undefined]
    ['first channel', {}, 0, 1, 'R'],
    ['second LED', {}, 0, 4, 'R (2)'],
    ['LED 170 ends at 510', {}, 0, 510, 'B (170)'],
    ['511 stays free without align', {}, 0, 511, undefined],
    ['LED 171 starts universe 1', {}, 1, 1, 'R (171)'],
    ['LED 200 ends at 90', {}, 1, 90, 'B (200)'],
    ['aligned: LED 171 takes 511', { channel_align: true }, 0, 511, 'R (171)'],
    ['aligned: and 512', { channel_align: true }, 0, 512, 'G (171)'],
    ['aligned: its last channel opens universe 1', { channel_align: true }, 1, 1, 'B (171)'],
    ['aligned: LED 200 ends at 88', { channel_align: true }, 1, 88, 'B (200)'],
    ['aligned: 89 stays free', { channel_align: true }, 1, 89, undefined],
    ['RGBW white channel', { led_type: 'RGBW' }, 0, 4, 'W'],
    ['RGBCCT cold white', { led_type: 'RGBCCT', led_count: 2 }, 0, 10, 'CW (2)'],
    ['CCT', { led_type: 'CCT', led_count: 2 }, 0, 4, 'CT (2)'],
    ['unknown type counts as RGB', { led_type: 'XYZ', led_count: 2 }, 0, 6, 'B (2)'],
    ['a fixture at 511 moves whole', { start_address: 511, led_count: 2 }, 1, 1, 'R'],
  ])('%s', (_name, fields, universe, channel, expected) => {
    expect(name(entriesOf([device([fixture(fields)])], universe), channel)).toBe(expected);
  });

  it('colours fixtures in device and fixture order, eight colours round, later fixtures on top', () => {
    const nine = Array.from({ length: 9 }, (_, i) => fixture({ id: `f${i}`, name: `F${i}`, led_count: 1, start_address: 1 + 3 * i }));
    const over = fixture({ id: 'x', name: 'Over', led_type: 'CCT', led_count: 1, start_address: 2 });
    const entries = entriesOf([device(nine.slice(0, 5)), device(nine.slice(5), { id: 'e' }), device([over], { id: 'g' })], 0)!;
    expect(Array.from({ length: 9 }, (_, i) => entries[3 * i]!.color)).toEqual([
      '#3b82f6', '#ef4444', '#22c55e', '#f59e0b', '#8b5cf6', '#ec4899', '#06b6d4', '#f97316', '#3b82f6',
    ]);
    expect(entries.slice(0, 3)).toEqual([
      { fixture_name: 'F0', channel_name: 'R', color: '#3b82f6' },
      { fixture_name: 'Over', channel_name: 'Br', color: '#ef4444' },
      { fixture_name: 'Over', channel_name: 'CT', color: '#ef4444' },
    ]);
  });

  it('places a TPM2.net device as one stream from channel 1', () => {
    const tpm = device([fixture({ id: 'a', name: 'A', led_count: 2, universe: 4, start_address: 100 }), fixture({ id: 'b', name: 'B', led_count: 200 })], { protocol: 'Tpm2', connection: { ip: '10.0.0.9', port: 65506 } });
    const entries = entriesOf([tpm], 0, '10.0.0.9:65506')!;
    expect([entries[0]?.fixture_name, entries[6]?.fixture_name, entries[6]?.channel_name, entries[511]?.channel_name]).toEqual(['A', 'B', 'R', 'G (169)']);
  });
});

describe('target addresses', () => {
  it.each([
    ['Art-Net', { protocol: 'ArtNet', connection: { ip: '10.0.0.5', port: 6454 } }, 3, '10.0.0.5:6454'],
    ['sACN without address: multicast group of universe 1', { protocol: 'Sacn', connection: { ip: '', port: 5568 } }, 1, '239.255.0.1:5568'],
    ['sACN blank address, universe 258', { protocol: 'Sacn', connection: { ip: '  ', port: 5568 } }, 258, '239.255.1.2:5568'],
    ['sACN with address, trimmed', { protocol: 'Sacn', connection: { ip: ' 10.0.0.7 ', port: 5568 } }, 1, '10.0.0.7:5568'],
  ])('%s', (_name, fields, universe, expected) => {
    expect(deviceTargetAddress(fields as Device, universe)).toBe(expected);
  });
});

describe('LED squares of a shown universe', () => {
  const slotsOf = (devices: Device[], universe: number, target = TARGET) => ledSlots(placeFixtures(devices), universe, target);

  it.each([
    // [case, fixture, universe, squares, [offset, label] of the first and the last]
    ['200 RGB, universe 0', {}, 0, 170, [0, 'Strip · LED 1'], [507, 'Strip · LED 170']],
    ['200 RGB, universe 1', {}, 1, 30, [0, 'Strip · LED 171'], [87, 'Strip · LED 200']],
    ['aligned, universe 0 keeps the split LED', { channel_align: true }, 0, 171, [0, 'Strip · LED 1'], [510, 'Strip · LED 171']],
    ['aligned, universe 1 starts behind it', { channel_align: true }, 1, 29, [1, 'Strip · LED 172'], [85, 'Strip · LED 200']],
    ['RGBW', { led_type: 'RGBW' }, 1, 72, [0, 'Strip · LED 129'], [284, 'Strip · LED 200']],
    ['CCT', { led_type: 'CCT', led_count: 300 }, 1, 44, [0, 'Strip · LED 257'], [86, 'Strip · LED 300']],
    ['at 511 without align: universe 1', { start_address: 511, led_count: 2 }, 1, 2, [0, 'Strip · LED 1'], [3, 'Strip · LED 2']],
    ['at 511 aligned: LED 1 in universe 0', { start_address: 511, led_count: 2, channel_align: true }, 0, 1, [510, 'Strip · LED 1'], [510, 'Strip · LED 1']],
    ['at 511 aligned: LED 2 in universe 1', { start_address: 511, led_count: 2, channel_align: true }, 1, 1, [1, 'Strip · LED 2'], [1, 'Strip · LED 2']],
  ])('%s', (_name, fields, universe, count, first, last) => {
    const slots = slotsOf([device([fixture(fields)])], universe);
    expect(slots.length).toBe(count);
    expect([slots[0]!.offset, slots[0]!.label]).toEqual(first);
    expect([slots.at(-1)!.offset, slots.at(-1)!.label]).toEqual(last);
  });

  it('reads each aligned square from the channels the output carries', () => {
    // The bytes an aligned 200-LED strip sends in universe 1: LED 171's blue, then LEDs 172 to 200.
    const sent = new Array(512).fill(0);
    sent[0] = 9;
    for (let led = 171; led < 200; led++) sent.splice(1 + (led - 171) * 3, 3, led, 255 - led, led % 7);
    const slots = slotsOf([device([fixture({ channel_align: true })])], 1);
    expect(slots.map((slot) => ledColorAt('RGB', sent, slot.offset))).toEqual(
      Array.from({ length: 29 }, (_, i) => `rgb(${171 + i}, ${255 - 171 - i}, ${(171 + i) % 7})`),
    );
  });

  it('reads the last channels of a split LED from the next universe; 0 only while that is unknown', () => {
    const data = new Array(512).fill(200);
    const next = [255, 7, 7];
    const slots = slotsOf([device([fixture({ start_address: 511, led_count: 2, channel_align: true })])], 0);
    expect(continuesInNextUniverse(slots)).toBe(true);
    expect(ledColorAt('RGB', data, slots[0]!.offset, next)).toBe('rgb(200, 200, 255)');
    expect(ledColorAt('RGB', data, slots[0]!.offset)).toBe('rgb(200, 200, 0)');
    // An RGBW LED at 510 keeps 3 channels here and its white in the next universe.
    const [rgbw] = slotsOf([device([fixture({ led_type: 'RGBW', start_address: 510, led_count: 1, channel_align: true })])], 0);
    expect(ledColorAt('RGBW', data, rgbw!.offset, [50])).toBe('rgb(250, 250, 250)');
    expect(continuesInNextUniverse(slotsOf([device([fixture({ channel_align: true })])], 1))).toBe(false);
  });

  it.each([
    ['the next universe of the same output', { number: 1, target_address: TARGET }, true],
    ['the same universe', { number: 0, target_address: TARGET }, false],
    ['another output', { number: 1, target_address: '10.0.0.9:6454' }, false],
    ['nothing yet', null, false],
  ])('continues in %s: %s', (_name, other, expected) => {
    expect(isNextUniverse({ number: 0, target_address: TARGET }, other)).toBe(expected);
  });

  it('matches devices by target address and universe', () => {
    const sacn = device([fixture({ universe: 1, led_count: 3 })], { protocol: 'Sacn', connection: { ip: '', port: 5568 } });
    expect(slotsOf([sacn], 1, '239.255.0.1:5568').length).toBe(3);
    expect(slotsOf([sacn], 1, TARGET).length).toBe(0);
    expect(slotsOf([sacn], 0, '239.255.0.1:5568').length).toBe(0);
  });
});

describe('square colours', () => {
  it.each([
    ['RGB', [10, 20, 30], 'rgb(10, 20, 30)'],
    ['unknown as RGB', [10, 20, 30, 40], 'rgb(10, 20, 30)'],
    ['RGBW adds white', [10, 20, 250, 10], 'rgb(20, 30, 255)'],
    ['RGBCCT', [10, 20, 30, 40, 61], 'rgb(50, 71, 91)'],
    ['RGBCCT capped', [255, 255, 255, 255, 255], 'rgb(255, 255, 255)'],
    ['CCT warm', [200, 0], 'rgb(200, 170, 120)'],
    ['CCT cold', [200, 255], 'rgb(140, 200, 200)'],
    ['CCT middle', [255, 128], 'rgb(217, 236, 204)'],
  ])('%s', (type, values, expected) => {
    expect(ledColor(type.split(' ')[0]!, values)).toBe(expected);
  });
});

describe('channel values', () => {
  it.each([
    [255, 'decimal', '255'],
    [255, 'hex', 'FF'],
    [255, 'percent', '100%'],
    [255, 'bars', '255'],
    [128, 'hex', '80'],
    [128, 'percent', '50%'],
    [5, 'hex', '05'],
    [0, 'percent', '0%'],
  ] as const)('%d in %s is %s', (value, mode, expected) => {
    expect(channelValueText(value, mode)).toBe(expected);
  });

  it('counts non-zero channels and square columns', () => {
    expect(activeChannels([0, 3, 0, 255])).toBe(2);
    expect([0, 1, 2, 29, 30, 170, 3000].map(squareColumns)).toEqual([1, 1, 2, 6, 6, 14, 48]);
  });
});
