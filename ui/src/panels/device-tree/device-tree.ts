// Rules of the device tree and the device and fixture editors that need no component: which store
// call a rename or an add form makes, the defaults of a new fixture, the texts of a fixture row,
// the slot a fixture click selects and where a dragged fixture lands.
import type { Device, DmxSlot, Fixture, FixtureFields, FixtureGroup } from '../../lib/model/device-math';
import { fill } from '../../lib/i18n/format';
import { placeFixtures } from '../../lib/model/dmx-placement';
import { LED_COUNT_RANGE, PORT_RANGE, START_ADDRESS_RANGE, UNIVERSE_RANGE, inRange } from '../../lib/model/number-fields';

export type Protocol = 'ArtNet' | 'Sacn' | 'Tpm2';
export const PROTOCOL_PORTS: Record<Protocol, number> = { ArtNet: 6454, Sacn: 5568, Tpm2: 65506 };

/** The protocols of the add-device form, in its order, with their labels. */
export const ADD_DEVICE_PROTOCOLS: { value: Protocol; label: string }[] = [
  { value: 'ArtNet', label: 'Art-Net' },
  { value: 'Sacn', label: 'sACN / E1.31' },
  { value: 'Tpm2', label: 'TPM2.Net' },
];

export const LED_TYPES = ['RGB', 'RGBW', 'RGBCCT', 'CCT'] as const;

export function defaultPort(protocol: string): number {
  return PROTOCOL_PORTS[protocol as Protocol] ?? PROTOCOL_PORTS.ArtNet;
}

/** The protocol a device record names; "ArtNet" when it names none it knows. */
export function protocolOf(device: Pick<Device, 'protocol'>): Protocol {
  const value = device.protocol;
  return value === 'Sacn' || value === 'Tpm2' ? value : 'ArtNet';
}

/** One call of the devices store that writes a device's name, address, port and protocol. */
export type DeviceWrite =
  | { op: 'updateDevice'; id: string; name: string; ip: string; port: number }
  | { op: 'updateUdpProtocolDevice'; id: string; name: string; ip: string; port: number; protocol: Protocol };

export function deviceWrite(id: string, name: string, ip: string, port: number, protocol: Protocol): DeviceWrite {
  return protocol === 'ArtNet' ? { op: 'updateDevice', id, name, ip, port } : { op: 'updateUdpProtocolDevice', id, name, ip, port, protocol };
}

/** A device rename: nothing for an empty text or a device that is gone; else its address is kept. */
export function deviceRename(devices: Device[], id: string, text: string): DeviceWrite | null {
  const name = text.trim();
  const device = devices.find((candidate) => candidate.id === id);
  if (!name || !device) return null;
  return deviceWrite(id, name, device.connection?.ip ?? '', device.connection?.port ?? defaultPort(protocolOf(device)), protocolOf(device));
}

export interface FixtureWrite {
  deviceId: string;
  fixtureId: string;
  input: FixtureFields;
}

export function findFixture(devices: Device[], fixtureId: string): { device: Device; fixture: Fixture } | null {
  for (const device of devices) {
    const fixture = device.fixtures.find((candidate) => candidate.id === fixtureId);
    if (fixture) return { device, fixture };
  }
  return null;
}

/** A fixture rename keeps the fixture's address and size and sends pixel offset 0. */
export function fixtureRename(devices: Device[], fixtureId: string, text: string): FixtureWrite | null {
  const name = text.trim();
  const found = findFixture(devices, fixtureId);
  if (!name || !found) return null;
  const { device, fixture } = found;
  return {
    deviceId: device.id,
    fixtureId,
    input: {
      universe: fixture.universe,
      name,
      ledType: fixture.led_type,
      startAddress: fixture.start_address,
      ledCount: fixture.led_count,
      pixelOffset: 0,
    },
  };
}

/** The name a group rename sends, or nothing for an empty text. */
export function groupRename(text: string): string | null {
  const name = text.trim();
  return name ? name : null;
}

export interface AddDeviceForm {
  protocol: Protocol;
  name: string;
  ip: string;
  port: number;
}
export const EMPTY_ADD_DEVICE_FORM: AddDeviceForm = { protocol: 'ArtNet', name: '', ip: '', port: PROTOCOL_PORTS.ArtNet };

export type DeviceAdd =
  | { op: 'addDevice'; name: string; ip: string; port: number }
  | { op: 'addUdpProtocolDevice'; name: string; ip: string; port: number; protocol: Protocol };

/**
 * The add-device form's call; nothing (the button disabled) while name or address is empty or the
 * port is no whole number from 1 to 65535.
 */
export function deviceAdd(form: AddDeviceForm): DeviceAdd | null {
  const name = form.name.trim();
  const ip = form.ip.trim();
  if (!name || !ip || !inRange(form.port, PORT_RANGE)) return null;
  return form.protocol === 'ArtNet'
    ? { op: 'addDevice', name, ip, port: form.port }
    : { op: 'addUdpProtocolDevice', name, ip, port: form.port, protocol: form.protocol };
}

/**
 * A new fixture behind the device's fixtures: the next free slot after them (searched from the
 * universe of its last fixture), "Fixture n", RGB, 30 LEDs.
 */
export function newFixtureDefaults(device: Device, freeSlot: (deviceId: string, universe: number, anyUniverse: boolean) => DmxSlot): FixtureFields {
  const last = device.fixtures[device.fixtures.length - 1];
  const slot = freeSlot(device.id, last ? last.universe : 0, true);
  return {
    universe: slot.universe,
    name: `Fixture ${device.fixtures.length + 1}`,
    ledType: 'RGB',
    startAddress: slot.address,
    ledCount: 30,
    pixelOffset: 0,
  };
}

/** The add-fixture form's values as they can be sent, or the fields that hold no valid value. */
export function fixtureAdd(form: { universe: unknown; name: string; ledType: string; startAddress: unknown; ledCount: unknown }):
  | { ok: true; fields: FixtureFields }
  | { ok: false; invalid: ('name' | 'universe' | 'startAddress' | 'ledCount')[] } {
  const invalid: ('name' | 'universe' | 'startAddress' | 'ledCount')[] = [];
  if (!form.name.trim()) invalid.push('name');
  if (!inRange(form.ledCount, LED_COUNT_RANGE)) invalid.push('ledCount');
  if (!inRange(form.universe, UNIVERSE_RANGE)) invalid.push('universe');
  if (!inRange(form.startAddress, START_ADDRESS_RANGE)) invalid.push('startAddress');
  if (invalid.length > 0) return { ok: false, invalid };
  return {
    ok: true,
    fields: {
      universe: form.universe as number,
      name: form.name.trim(),
      ledType: form.ledType,
      startAddress: form.startAddress as number,
      ledCount: form.ledCount as number,
      pixelOffset: 0,
    },
  };
}

/** The two texts of a fixture row: "U0" and "30xRGB DMX:1". */
export function fixtureRowTexts(fixture: Pick<Fixture, 'universe' | 'led_count' | 'led_type' | 'start_address'>): { universe: string; size: string } {
  return { universe: `U${fixture.universe}`, size: `${fixture.led_count}x${fixture.led_type} DMX:${fixture.start_address}` };
}

interface SlotTargets {
  slot_id: string;
  target_fixture_ids: string[] | null;
}

/** The first running slot (in start order) that drives the fixture: it names it or has no list. */
export function slotDrivingFixture(slots: Iterable<SlotTargets>, fixtureId: string): string | null {
  for (const slot of slots) {
    if (slot.target_fixture_ids === null || slot.target_fixture_ids.includes(fixtureId)) return slot.slot_id;
  }
  return null;
}

/** A device row is highlighted by a multi-selection touching its fixtures, else by being selected. */
export function deviceHighlighted(
  device: Device,
  selection: { is_multi_select: boolean; multi_selected_fixture_ids: Set<string>; selected_device_id: string | null; selected_level: string | null },
): boolean {
  if (selection.is_multi_select) return device.fixtures.some((fixture) => selection.multi_selected_fixture_ids.has(fixture.id));
  return selection.selected_device_id === device.id && selection.selected_level === 'device';
}

/** A group is highlighted while the multi-selection holds all of its (at least one) fixtures. */
export function groupHighlighted(group: FixtureGroup, multi: Set<string>): boolean {
  return multi.size > 0 && group.fixture_ids.length > 0 && group.fixture_ids.every((id) => multi.has(id));
}

export interface DragEntry {
  deviceId: string;
  groupId: string;
  fixtureId: string;
}

/** Drag data of a grouped fixture: group id, "|", fixture id. */
export const dragText = (entry: DragEntry) => `${entry.groupId}|${entry.fixtureId}`;

/** Whether a row accepts the dragged fixture: only rows of the same group. */
export function acceptsDrop(drag: DragEntry | null, deviceId: string, groupId: string | null): boolean {
  return drag !== null && groupId !== null && drag.deviceId === deviceId && drag.groupId === groupId;
}

/** The index the dragged fixture moves to when dropped on `targetId`, or nothing to do. */
export function dropIndex(drag: DragEntry | null, group: FixtureGroup, deviceId: string, targetId: string): number | null {
  if (!acceptsDrop(drag, deviceId, group.id) || drag!.fixtureId === targetId) return null;
  const index = group.fixture_ids.indexOf(targetId);
  return index < 0 ? null : index;
}

export type DotTone = 'connected' | 'error' | 'dim';

export interface DotTexts {
  dotConnected: string;
  dotError: string;
  dotDisconnected: string;
  dotSending: string;
  dotNoOutput: string;
}

/**
 * The status dot of a device row and its tooltip. The colour is the device's own status: the
 * success colour for "Connected", the error colour for an error, dim otherwise. The tooltip says
 * what the status means and, since UDP output goes out whether or not a controller listens,
 * whether the render loop is sending to the device's address right now.
 */
export function deviceDot(
  device: Pick<Device, 'fixtures' | 'connection'> & { status?: unknown },
  outputRunning: boolean,
  texts: DotTexts,
): { tone: DotTone; tooltip: string } {
  const status = device.status;
  const errorText = status && typeof status === 'object' ? (status as { Error?: unknown }).Error : undefined;
  const target = `${device.connection?.ip ?? ''}:${device.connection?.port ?? ''}`;
  const output = outputRunning && device.fixtures.length > 0 ? fill(texts.dotSending, { target }) : texts.dotNoOutput;
  if (status === 'Connected') return { tone: 'connected', tooltip: `${texts.dotConnected}\n${output}` };
  if (errorText !== undefined) return { tone: 'error', tooltip: `${fill(texts.dotError, { message: String(errorText) })}\n${output}` };
  return { tone: 'dim', tooltip: `${texts.dotDisconnected}\n${output}` };
}

/** The notice after "Apply Configuration": how many universe outputs the routing now sends. */
export function appliedText(devices: Device[], template: string): string {
  const outputs = new Set<string>();
  for (const { pieces } of placeFixtures(devices)) for (const { piece, target } of pieces) outputs.add(`${target}|${piece.universe}`);
  return fill(template, { count: outputs.size });
}
