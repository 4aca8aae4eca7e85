// Where the channels of every fixture land in the DMX universes, worked out as the back end's routing
// builder does it, and what the DMX monitor derives from that: the channel map of each output and the
// LED squares of one shown universe. One placement routine serves both, so the map, the squares and
// the bytes on the wire always agree.
//
// The rule: a fixture starts at its universe and start address (an address of 0 or above 512 starts
// at address 1 of the next universe) and fills at most 512 channels per universe. With channel_align
// an LED whose channels do not fit into the rest of a universe continues in the next one; without it
// such an LED starts whole in the next universe and the tail of the universe stays unmapped. Every
// piece after the first starts at address 1. Universe numbers stop at 65535. A TPM2.net device has no
// universes: its fixtures are sent one after another as a single stream, universe 0 for the monitor.
import { channelsPerLed, type Device, type Fixture } from './device-math';

export const UNIVERSE_CHANNELS = 512;
const LAST_UNIVERSE = 65535;

/** The part of one fixture that falls into one universe. */
export interface FixturePiece {
  universe: number;
  /** DMX address (1 to 512) of the piece's first channel. */
  start_channel: number;
  /** Index within the fixture of the piece's first LED. */
  first_led: number;
  /** LEDs with at least one channel in this piece (a split LED counts in both pieces). */
  led_count: number;
  /** Channels of the first LED that went out in the universe before (only with channel_align). */
  skip_channels: number;
  /** Channels the piece occupies from start_channel on. */
  channel_count: number;
}

type PlacedFixture = Pick<Fixture, 'universe' | 'start_address' | 'led_count' | 'led_type'>;

/** The pieces of `fixture`, in universe order. */
export function splitFixtureSlices(fixture: PlacedFixture, channelAlign: boolean): FixturePiece[] {
  const channels = channelsPerLed(fixture.led_type);
  const total = Math.max(0, Math.floor(Number(fixture.led_count) || 0));
  const pieces: FixturePiece[] = [];
  let led = 0;
  let placed = 0; // channels of LED `led` already sent in an earlier universe
  let universe = Math.floor(Number(fixture.universe) || 0);
  let address = Math.floor(Number(fixture.start_address) || 0);
  const nextUniverse = () => (universe = Math.min(universe + 1, LAST_UNIVERSE));

  while (led < total) {
    if (address < 1 || address > UNIVERSE_CHANNELS) {
      address = 1;
      nextUniverse();
    }
    const room = UNIVERSE_CHANNELS + 1 - address;
    let left = room;
    const first = led;
    const skip = placed;
    let count = 0;
    for (;;) {
      const need = channels - placed;
      if (left >= need) {
        left -= need;
        led++;
        count++;
        placed = 0;
        if (led === total || left === 0) break;
      } else {
        if (channelAlign) {
          placed += left;
          left = 0;
          count++;
        }
        break;
      }
    }
    if (count > 0) {
      pieces.push({ universe, start_channel: address, first_led: first, led_count: count, skip_channels: skip, channel_count: room - left });
    }
    nextUniverse();
    address = 1;
  }
  return pieces;
}

/** The pieces of a TPM2.net device's fixtures in its one stream, cut at the 512 bytes the monitor sees. */
function streamPieces(fixtures: Fixture[]): FixturePiece[][] {
  let at = 1;
  return fixtures.map((fixture) => {
    const channels = channelsPerLed(fixture.led_type);
    const count = Math.max(0, Math.floor(Number(fixture.led_count) || 0));
    const start = at;
    at += count * channels;
    if (count === 0 || start > UNIVERSE_CHANNELS) return [];
    const room = UNIVERSE_CHANNELS + 1 - start;
    const shown = Math.min(count, Math.ceil(room / channels));
    return [{ universe: 0, start_channel: start, first_led: 0, led_count: shown, skip_channels: 0, channel_count: Math.min(room, count * channels) }];
  });
}

const ASCII_SPACE = /^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g;

/** The destination a device's output for `universe` reports: address and port joined by ":". */
export function deviceTargetAddress(device: Pick<Device, 'protocol' | 'connection'>, universe: number): string {
  const ip = String(device.connection?.ip ?? '');
  const port = device.connection?.port ?? 0;
  if (device.protocol === 'Sacn') {
    const host = ip.replace(ASCII_SPACE, '');
    if (host === '') return `239.255.${(universe >> 8) & 255}.${universe & 255}:${port}`;
    return `${host}:${port}`;
  }
  return `${ip}:${port}`;
}

/** Fixture colours, handed out in device order and then fixture order, starting again after eight. */
export const FIXTURE_COLORS = ['#3b82f6', '#ef4444', '#22c55e', '#f59e0b', '#8b5cf6', '#ec4899', '#06b6d4', '#f97316'] as const;

const CHANNEL_NAMES: Record<string, readonly string[]> = {
  RGB: ['R', 'G', 'B'],
  RGBW: ['R', 'G', 'B', 'W'],
  RGBCCT: ['R', 'G', 'B', 'WW', 'CW'],
  CCT: ['Br', 'CT'],
};

export function channelNames(ledType: string): readonly string[] {
  return CHANNEL_NAMES[ledType] ?? CHANNEL_NAMES.RGB!;
}

/** One fixture as placed: its pieces and the target address of each piece's universe. */
export interface FixturePlacement {
  fixture: Fixture;
  color: string;
  pieces: { piece: FixturePiece; target: string }[];
}

/** Every fixture of every device, placed, in device order and then fixture order. */
export function placeFixtures(devices: Device[]): FixturePlacement[] {
  const placed: FixturePlacement[] = [];
  for (const device of devices) {
    const stream = device.protocol === 'Tpm2' ? streamPieces(device.fixtures) : null;
    device.fixtures.forEach((fixture, i) => {
      const pieces = stream ? stream[i]! : splitFixtureSlices(fixture, Boolean(fixture.channel_align));
      placed.push({
        fixture,
        color: FIXTURE_COLORS[placed.length % FIXTURE_COLORS.length]!,
        pieces: pieces.map((piece) => ({ piece, target: deviceTargetAddress(device, piece.universe) })),
      });
    });
  }
  return placed;
}

export interface ChannelMapEntry {
  fixture_name: string;
  channel_name: string;
  color: string;
}

/** Per output (key target address + ":" + universe), the entry of channel n at index n − 1. */
export type ChannelMap = Map<string, (ChannelMapEntry | undefined)[]>;

export const channelMapKey = (target: string, universe: number) => `${target}:${universe}`;

/** The channel map of all outputs; a later fixture overwrites an earlier one on a shared channel. */
export function buildChannelMap(placements: FixturePlacement[]): ChannelMap {
  const map: ChannelMap = new Map();
  for (const { fixture, color, pieces } of placements) {
    const names = channelNames(fixture.led_type);
    const channels = names.length;
    for (const { piece, target } of pieces) {
      const key = channelMapKey(target, piece.universe);
      let entries = map.get(key);
      if (!entries) {
        entries = new Array<ChannelMapEntry | undefined>(UNIVERSE_CHANNELS);
        map.set(key, entries);
      }
      const origin = piece.first_led * channels + piece.skip_channels;
      for (let j = 0; j < piece.channel_count; j++) {
        const at = origin + j;
        const led = Math.floor(at / channels);
        const name = names[at % channels]!;
        entries[piece.start_channel - 1 + j] = {
          fixture_name: fixture.name,
          channel_name: led === 0 ? name : `${name} (${led + 1})`,
          color,
        };
      }
    }
  }
  return map;
}

/** One LED of the shown universe: where its channels start in the universe and what it is called. */
export interface LedSlot {
  /** Offset of the LED's first channel in dmx_data; channels at 512 and above are in the next universe. */
  offset: number;
  led_type: string;
  label: string;
}

/**
 * The LEDs whose first channel lies in universe `number` of output `target`, in fixture order. A
 * split LED belongs to the universe of its first channel.
 */
export function ledSlots(placements: FixturePlacement[], number: number, target: string): LedSlot[] {
  const slots: LedSlot[] = [];
  for (const { fixture, pieces } of placements) {
    const channels = channelsPerLed(fixture.led_type);
    for (const { piece, target: pieceTarget } of pieces) {
      if (piece.universe !== number || pieceTarget !== target) continue;
      const first = piece.skip_channels > 0 ? 1 : 0;
      for (let w = first; w < piece.led_count; w++) {
        slots.push({
          offset: piece.start_channel - 1 + w * channels - piece.skip_channels,
          led_type: fixture.led_type,
          label: `${fixture.name} · LED ${piece.first_led + w + 1}`,
        });
      }
    }
  }
  return slots;
}

/** Whether a square of the shown universe continues in the next one (an LED split by channel_align). */
export const continuesInNextUniverse = (slots: readonly LedSlot[]) =>
  slots.some((slot) => slot.offset + channelsPerLed(slot.led_type) > UNIVERSE_CHANNELS);

/** The universe that carries the rest of a split LED: the same output's next universe. */
export const isNextUniverse = (shown: { number: number; target_address: string }, other: { number: number; target_address: string } | null) =>
  other !== null && other.target_address === shown.target_address && other.number === shown.number + 1;
