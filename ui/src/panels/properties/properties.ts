// Rules of the properties panel: its title, the form values of a device and a fixture, the colour
// orders of each LED type, the matrix proposal, the DMX summary and the LED types an effect drives.
import { channelsPerLed, type Device, type Fixture, type FixtureFields, type FixtureOptionalFields } from '../../lib/model/device-math';
import { inRange, SACN_RECEIVER_UNIVERSES } from '../../lib/model/number-fields';
import { PROTOCOL_PORTS, protocolOf, type Protocol } from '../device-tree/device-tree';

/** The protocols of the device editor with their labels. */
export const EDITOR_PROTOCOLS: { value: Protocol; label: string }[] = [
  { value: 'ArtNet', label: 'ArtNet' },
  { value: 'Sacn', label: 'sACN (E1.31)' },
  { value: 'Tpm2', label: 'TPM2' },
];

export const MATRIX_CORNERS = ['ObenLinks', 'ObenRechts', 'UntenLinks', 'UntenRechts'] as const;
export type MatrixCorner = (typeof MATRIX_CORNERS)[number];

export function panelTitle(
  input: {
    activeEffectId: string | null;
    available: { id: string; name: string }[];
    level: string | null;
    fixtureName: string | null;
    deviceName: string | null;
  },
  texts: { parameters: string; properties: string },
): string {
  if (input.activeEffectId !== null) return input.available.find((entry) => entry.id === input.activeEffectId)?.name ?? texts.parameters;
  if (input.level === 'fixture' && input.fixtureName !== null) return input.fixtureName;
  if (input.level === 'device' && input.deviceName !== null) return input.deviceName;
  return texts.properties;
}

export interface DeviceForm {
  name: string;
  protocol: Protocol;
  ip: string;
  port: number;
  sacnPriority: number;
}

export function deviceForm(device: Device): DeviceForm {
  return {
    name: device.name,
    protocol: protocolOf(device),
    ip: device.connection?.ip ?? '',
    port: device.connection?.port ?? PROTOCOL_PORTS[protocolOf(device)],
    sacnPriority: device.sacn_priority ?? 100,
  };
}

export const clampPriority = (value: number) => Math.min(200, Math.max(0, Math.round(Number.isFinite(value) ? value : 100)));

/** "Fixtures" and "Universen": the count of fixtures and of distinct universes among them. */
export function deviceFigures(device: Device): { fixtures: number; universes: number } {
  return { fixtures: device.fixtures.length, universes: new Set(device.fixtures.map((fixture) => fixture.universe)).size };
}

/**
 * The note beside the universe of a fixture of an sACN device: which universes receivers take,
 * and whether this one is outside them (then the fixture stays dark on real gear). None for the
 * other protocols.
 */
export function sacnUniverseNote(protocol: Protocol, universe: number): { outside: boolean } | null {
  if (protocol !== 'Sacn') return null;
  return { outside: !inRange(universe, SACN_RECEIVER_UNIVERSES) };
}

export interface FixtureForm {
  name: string;
  ledType: string;
  startAddress: number;
  ledCount: number;
  universe: number;
  colorOrder: number[];
  kelvin: number;
  matrixWidth: number;
  serpentine: boolean;
  vertical: boolean;
  start: string;
}

export function fixtureForm(fixture: Fixture): FixtureForm {
  return {
    name: fixture.name,
    ledType: fixture.led_type,
    startAddress: fixture.start_address,
    ledCount: fixture.led_count,
    universe: fixture.universe,
    colorOrder: [...(fixture.color_order ?? [])],
    kelvin: fixture.color_temperature_kelvin ?? 4000,
    matrixWidth: fixture.matrix_breite ?? 0,
    serpentine: fixture.matrix_serpentin ?? true,
    vertical: fixture.matrix_vertikal ?? false,
    start: fixture.matrix_start ?? 'ObenLinks',
  };
}

/** What `updateFixture` gets for the form: every value, pixel offset 0. */
export function fixtureWriteOf(form: FixtureForm): { input: FixtureFields; optional: FixtureOptionalFields } {
  return {
    input: {
      universe: form.universe,
      name: form.name,
      ledType: form.ledType,
      startAddress: form.startAddress,
      ledCount: form.ledCount,
      pixelOffset: 0,
    },
    optional: {
      colorOrder: form.colorOrder,
      colorTemperatureKelvin: form.kelvin,
      matrixBreite: form.matrixWidth,
      matrixSerpentin: form.serpentine,
      matrixVertikal: form.vertical,
      matrixStart: form.start,
    },
  };
}

/** "U0 · DMX 1–40 (10×RGBW)": the channels the fixture occupies. */
export function fixtureSummary(form: Pick<FixtureForm, 'universe' | 'startAddress' | 'ledCount' | 'ledType'>): string {
  const last = form.startAddress + form.ledCount * channelsPerLed(form.ledType) - 1;
  return `U${form.universe} · DMX ${form.startAddress}–${last} (${form.ledCount}×${form.ledType})`;
}

const ORDER = (label: string, permutation: number[]) => ({ label, permutation });
export const COLOR_ORDERS: Record<string, { label: string; permutation: number[] }[]> = {
  RGB: [ORDER('RGB', []), ORDER('RBG', [0, 2, 1]), ORDER('GRB', [1, 0, 2]), ORDER('GBR', [2, 0, 1]), ORDER('BRG', [1, 2, 0]), ORDER('BGR', [2, 1, 0])],
  RGBW: [
    ORDER('RGBW', []),
    ORDER('RBGW', [0, 2, 1, 3]),
    ORDER('GRBW', [1, 0, 2, 3]),
    ORDER('GBRW', [2, 0, 1, 3]),
    ORDER('BRGW', [1, 2, 0, 3]),
    ORDER('BGRW', [2, 1, 0, 3]),
    ORDER('WRGB', [3, 0, 1, 2]),
    ORDER('WGRB', [3, 1, 0, 2]),
    ORDER('WBGR', [3, 2, 1, 0]),
    ORDER('RGWB', [0, 1, 3, 2]),
    ORDER('GRWB', [1, 0, 3, 2]),
    ORDER('BGWR', [2, 1, 3, 0]),
  ],
  RGBCCT: [
    ORDER('RGB+WW+CW', []),
    ORDER('RBG+WW+CW', [0, 2, 1, 3, 4]),
    ORDER('GRB+WW+CW', [1, 0, 2, 3, 4]),
    ORDER('GBR+WW+CW', [2, 0, 1, 3, 4]),
    ORDER('BRG+WW+CW', [1, 2, 0, 3, 4]),
    ORDER('BGR+WW+CW', [2, 1, 0, 3, 4]),
    ORDER('RGB+CW+WW', [0, 1, 2, 4, 3]),
    ORDER('GRB+CW+WW', [1, 0, 2, 4, 3]),
  ],
  CCT: [ORDER('WW+CW', []), ORDER('CW+WW', [1, 0])],
};

export const CUSTOM_ORDER = 'Custom';

/**
 * The colour-order drop-down of a fixture: the labels of its LED type, the one whose permutation
 * equals the fixture's order (else "Custom", with an entry "Custom (…)" added to the list).
 */
export function colorOrderChoice(ledType: string, order: readonly number[]): { value: string; options: { value: string; label: string }[] } {
  const entries = COLOR_ORDERS[ledType] ?? COLOR_ORDERS.RGB!;
  const options = entries.map((entry) => ({ value: entry.label, label: entry.label }));
  const numbers = [...order];
  const match = entries.find((entry) => entry.permutation.length === numbers.length && entry.permutation.every((value, i) => value === numbers[i]));
  if (match) return { value: match.label, options };
  return { value: CUSTOM_ORDER, options: [...options, { value: CUSTOM_ORDER, label: `Custom (${numbers.join(',')})` }] };
}

/** The permutation a chosen label writes, or nothing for the custom entry. */
export function colorOrderFor(ledType: string, label: string): number[] | null {
  const entry = (COLOR_ORDERS[ledType] ?? COLOR_ORDERS.RGB!).find((candidate) => candidate.label === label);
  return entry ? [...entry.permutation] : null;
}

export const hasColorTemperature = (ledType: string) => ledType === 'RGBCCT' || ledType === 'CCT';

/** The width the matrix switch proposes: the whole square root of the LED count, at least 1. */
export const matrixProposal = (ledCount: number) => Math.max(1, Math.floor(Math.sqrt(ledCount)));

export function matrixHeight(ledCount: number, width: number): { height: number; exact: boolean } {
  if (!(width > 0)) return { height: 0, exact: true };
  return { height: Math.ceil(ledCount / width), exact: ledCount % width === 0 };
}

/**
 * The LED types the selected effect drives: those of the fixtures in its target list, or of all
 * fixtures when there is no list.
 */
export function activeLedTypes(devices: Device[], targets: string[] | null): string[] {
  const wanted = targets ? new Set(targets) : null;
  const types = new Set<string>();
  for (const device of devices) {
    for (const fixture of device.fixtures) if (!wanted || wanted.has(fixture.id)) types.add(fixture.led_type);
  }
  return [...types];
}
