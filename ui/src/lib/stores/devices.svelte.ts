// The devices store: the back end's device list, the selection of devices and fixtures every view
// shares, and wrappers of the device, fixture and group commands that keep the local list current
// without waiting for the next "geraete-aktualisiert". Device and fixture failures reach the caller;
// group failures are reported and change nothing. Network adapters and controller discovery for the
// settings dialog sit here too.
import * as bridge from '../bridge/commands';
import { listen } from '../bridge/events';
import { reportError } from '../bridge/report';
import type { UnlistenFn } from '../bridge/ipc';
import type { FixtureOptionalFields, NetworkInterface } from '../bridge/commands';
import { browserStorage, readText, writeItem, type KeyValueStorage } from '../storage';
import { documentChanged } from './document-changes';
import {
  nextFreeDmxSlot as freeSlot,
  ungroupedFixtureIds as ungrouped,
  withFixtureReordered,
  withFixtureUnassigned,
  withGroupAssigned,
  type Device,
  type DmxSlot,
  type Fixture,
  type FixtureGroup,
} from './device-math';

export const NETWORK_INTERFACE_KEY = 'lumavant-network-interface';

/** Whether replacing the list counts as a change of the project document. */
export type ChangeMark = 'always' | 'if-different' | 'never';

export type SelectionLevel = 'device' | 'fixture' | null;

/** What the devices store needs of the effects store when fixtures go away. */
export interface SlotFixtureRemover {
  removeFixturesFromSlots(ids: string[]): Promise<void>;
}

export interface FixtureInput {
  universe: number;
  name: string;
  ledType: string;
  startAddress: number;
  ledCount: number;
  pixelOffset: number;
}

export class DevicesStore {
  devices = $state.raw<Device[]>([]);
  loading = $state(false);
  selected_device_id = $state<string | null>(null);
  selected_level = $state<SelectionLevel>(null);
  selected_fixture_id = $state<string | null>(null);
  multi_selected_fixture_ids = $state.raw<Set<string>>(new Set());
  expanded_devices = $state.raw<Set<string>>(new Set());
  interfaces = $state.raw<NetworkInterface[]>([]);
  selected_interface = $state<string | null>(null);
  discovered_devices = $state.raw<DiscoveredDevice[]>([]);
  discovery_running = $state(false);

  slots: SlotFixtureRemover | null = null;
  private unlisten: UnlistenFn | null = null;

  constructor(private readonly storage: KeyValueStorage | null) {
    this.selected_interface = readText(storage, NETWORK_INTERFACE_KEY);
  }

  // --- Derived ---

  get selected_device(): Device | null {
    return this.devices.find((device) => device.id === this.selected_device_id) ?? null;
  }
  get selected_fixture(): Fixture | null {
    return this.selected_device?.fixtures.find((fixture) => fixture.id === this.selected_fixture_id) ?? null;
  }
  get total_led_count(): number {
    let total = 0;
    for (const device of this.devices) for (const fixture of device.fixtures) total += fixture.led_count;
    return total;
  }
  get selected_fixture_ids(): string[] {
    if (this.multi_selected_fixture_ids.size > 0) return [...this.multi_selected_fixture_ids];
    if (this.selected_level === 'device') return this.selected_device?.fixtures.map((fixture) => fixture.id) ?? [];
    if (this.selected_level === 'fixture' && this.selected_fixture_id) return [this.selected_fixture_id];
    return [];
  }
  get is_multi_select(): boolean {
    return this.multi_selected_fixture_ids.size > 0;
  }

  // --- Loading ---

  async init(): Promise<void> {
    this.unlisten?.();
    // Another client's change arrives by this event: it marks the project when the list differs.
    this.unlisten = listen('geraete-aktualisiert', () => void this.load('if-different'));
    await this.load('never');
  }

  destroy(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  async load(mark: ChangeMark = 'if-different'): Promise<void> {
    this.loading = true;
    try {
      this.setDevices((await bridge.listDevices()) as unknown as Device[], mark);
    } catch (error) {
      reportError('devices.load', error);
    } finally {
      this.loading = false;
    }
  }

  /** Replaces the list, as a project load or an apply does. */
  setDevices(devices: Device[], mark: ChangeMark = 'always'): void {
    const differs = mark === 'if-different' && !sameContent(this.devices, devices);
    this.devices = devices;
    this.dropMissingSelection();
    if (mark === 'always' || differs) documentChanged();
  }

  /** The back end's routed list; what it answers follows a change already counted. */
  async applyConfig(): Promise<void> {
    this.setDevices((await bridge.applyDeviceConfig()) as unknown as Device[], 'never');
  }

  // --- Devices ---

  async addDevice(name: string, ip: string, port: number): Promise<Device> {
    const device = (await bridge.addDevice(name, ip, port)) as unknown as Device;
    this.appendAndSelect(device);
    return device;
  }

  async addUdpProtocolDevice(name: string, ip: string, port: number, protocol: string): Promise<Device> {
    const device = (await bridge.addUdpProtocolDevice(name, ip, port, protocol)) as unknown as Device;
    this.appendAndSelect(device);
    await this.applyConfig();
    return device;
  }

  async remove(id: string): Promise<void> {
    const former = this.fixtureIdsForDevice(id);
    await bridge.removeDevice(id);
    this.setDevices(this.devices.filter((device) => device.id !== id));
    if (this.selected_device_id === id) this.clearSelection();
    this.expanded_devices = without(this.expanded_devices, [id]);
    await this.applyConfig();
    if (former.length > 0) await this.slots?.removeFixturesFromSlots(former);
  }

  async updateDevice(id: string, name: string, ip: string, port: number): Promise<void> {
    await bridge.updateDevice(id, name, ip, port);
    this.patchDevice(id, (device) => ({ ...device, name, connection: { ip, port } }));
    await this.applyConfig();
  }

  async updateUdpProtocolDevice(id: string, name: string, ip: string, port: number, protocol: string): Promise<void> {
    await bridge.updateUdpProtocolDevice(id, name, ip, port, protocol);
    this.patchDevice(id, (device) => ({ ...device, name, connection: { ip, port }, protocol }));
    await this.applyConfig();
  }

  async setSacnPriority(id: string, priority: number): Promise<void> {
    await bridge.setSacnPriority(id, priority);
    this.patchDevice(id, (device) => ({ ...device, sacn_priority: priority }));
    await this.applyConfig();
  }

  async setExportKonfiguration(id: string, config: unknown): Promise<void> {
    await bridge.setExportKonfiguration(id, config === null || config === undefined ? null : JSON.stringify(config));
    this.patchDevice(id, (device) => ({ ...device, export_konfiguration: config ?? null }));
  }

  // --- Fixtures ---

  async addFixture(deviceId: string, fixture: FixtureInput, colorOrder?: number[] | null): Promise<void> {
    await bridge.addFixture(deviceId, fixture, colorOrder);
    await this.reload();
    await this.applyConfig();
  }

  async removeFixture(deviceId: string, fixtureId: string): Promise<void> {
    await bridge.removeFixture(deviceId, fixtureId);
    this.patchDevice(deviceId, (device) => ({
      ...device,
      fixtures: device.fixtures.filter((fixture) => fixture.id !== fixtureId),
      fixture_gruppen: (device.fixture_gruppen ?? []).map((group) => ({ ...group, fixture_ids: group.fixture_ids.filter((id) => id !== fixtureId) })),
    }));
    if (this.selected_fixture_id === fixtureId) {
      this.selected_fixture_id = null;
      this.selected_level = 'device';
    }
    await this.applyConfig();
    await this.slots?.removeFixturesFromSlots([fixtureId]);
  }

  async updateFixture(deviceId: string, fixtureId: string, fixture: FixtureInput, optional: FixtureOptionalFields = {}): Promise<void> {
    await bridge.updateFixture(deviceId, fixtureId, fixture, optional);
    const given = <T>(value: T | null | undefined, old: T | undefined) => (value === null || value === undefined ? old : value);
    this.patchFixture(deviceId, fixtureId, (old) => ({
      ...old,
      universe: fixture.universe,
      name: fixture.name,
      led_type: fixture.ledType,
      start_address: fixture.startAddress,
      led_count: fixture.ledCount,
      pixel_offset: fixture.pixelOffset,
      color_order: given(optional.colorOrder, old.color_order),
      color_temperature_kelvin: given(optional.colorTemperatureKelvin, old.color_temperature_kelvin),
      matrix_breite: given(optional.matrixBreite, old.matrix_breite),
      matrix_serpentin: given(optional.matrixSerpentin, old.matrix_serpentin),
      matrix_vertikal: given(optional.matrixVertikal, old.matrix_vertikal),
      matrix_start: given(optional.matrixStart, old.matrix_start),
    }));
    await this.applyConfig();
  }

  async setChannelAlign(deviceId: string, fixtureId: string, on: boolean): Promise<void> {
    await bridge.setFixtureChannelAlign(deviceId, fixtureId, on);
    this.patchFixture(deviceId, fixtureId, (fixture) => ({ ...fixture, channel_align: on }));
    await this.applyConfig();
  }

  async setReverse(deviceId: string, fixtureId: string, on: boolean): Promise<void> {
    await bridge.setFixtureReverse(deviceId, fixtureId, on);
    this.patchFixture(deviceId, fixtureId, (fixture) => ({ ...fixture, reverse: on }));
    await this.applyConfig();
  }

  async duplicateFixture(deviceId: string, fixtureId: string): Promise<void> {
    const device = this.devices.find((candidate) => candidate.id === deviceId);
    const source = device?.fixtures.find((fixture) => fixture.id === fixtureId);
    if (!device || !source) return;
    const slot = freeSlot(device, source.universe, true);
    const before = new Set(device.fixtures.map((fixture) => fixture.id));
    const input: FixtureInput = {
      universe: slot.universe,
      name: `${source.name} (Copy)`,
      ledType: source.led_type,
      startAddress: slot.address,
      ledCount: source.led_count,
      pixelOffset: source.pixel_offset ?? 0,
    };
    await bridge.addFixture(deviceId, input, source.color_order ?? null);
    await this.reload();
    const added = this.devices.find((candidate) => candidate.id === deviceId)?.fixtures.find((fixture) => !before.has(fixture.id));
    if (!added) {
      await this.applyConfig();
      return;
    }
    await bridge.updateFixture(
      deviceId,
      added.id,
      {
        universe: added.universe,
        name: added.name,
        ledType: source.led_type,
        startAddress: added.start_address,
        ledCount: source.led_count,
        pixelOffset: source.pixel_offset ?? 0,
      },
      {
        colorOrder: source.color_order ?? null,
        colorTemperatureKelvin: source.color_temperature_kelvin ?? null,
        matrixBreite: source.matrix_breite ?? null,
        matrixSerpentin: source.matrix_serpentin ?? null,
        matrixVertikal: source.matrix_vertikal ?? null,
        matrixStart: source.matrix_start ?? null,
      },
    );
    if (source.channel_align) await bridge.setFixtureChannelAlign(deviceId, added.id, true);
    if (source.reverse) await bridge.setFixtureReverse(deviceId, added.id, true);
    await this.reload();
    await this.applyConfig();
  }

  // --- Groups: failures are reported and change nothing ---

  async addFixtureGruppe(deviceId: string, name: string): Promise<FixtureGroup | null> {
    try {
      const group = (await bridge.addFixtureGruppe(deviceId, name)) as unknown as FixtureGroup;
      this.patchDevice(deviceId, (device) => ({ ...device, fixture_gruppen: [...(device.fixture_gruppen ?? []), group] }));
      return group;
    } catch (error) {
      reportError('devices.addFixtureGruppe', error);
      return null;
    }
  }

  removeFixtureGruppe(deviceId: string, groupId: string): Promise<void> {
    return this.groupOperation('removeFixtureGruppe', bridge.removeFixtureGruppe(deviceId, groupId), deviceId, (device) => ({
      ...device,
      fixture_gruppen: (device.fixture_gruppen ?? []).filter((group) => group.id !== groupId),
    }));
  }

  renameFixtureGruppe(deviceId: string, groupId: string, name: string): Promise<void> {
    return this.groupOperation('renameFixtureGruppe', bridge.renameFixtureGruppe(deviceId, groupId, name), deviceId, (device) => ({
      ...device,
      fixture_gruppen: (device.fixture_gruppen ?? []).map((group) => (group.id === groupId ? { ...group, name } : group)),
    }));
  }

  assignFixtureToGruppe(deviceId: string, groupId: string, fixtureId: string, position?: number | null): Promise<void> {
    return this.groupOperation(
      'assignFixtureToGruppe',
      bridge.assignFixtureToGruppe(deviceId, groupId, fixtureId, position),
      deviceId,
      (device) => withGroupAssigned(device, groupId, fixtureId, position),
    );
  }

  unassignFixtureFromGruppe(deviceId: string, fixtureId: string): Promise<void> {
    return this.groupOperation('unassignFixtureFromGruppe', bridge.unassignFixtureFromGruppe(deviceId, fixtureId), deviceId, (device) =>
      withFixtureUnassigned(device, fixtureId),
    );
  }

  reorderFixtureInGruppe(deviceId: string, groupId: string, fixtureId: string, newIndex: number): Promise<void> {
    return this.groupOperation(
      'reorderFixtureInGruppe',
      bridge.reorderFixtureInGruppe(deviceId, groupId, fixtureId, newIndex),
      deviceId,
      (device) => withFixtureReordered(device, groupId, fixtureId, newIndex),
    );
  }

  // --- Selection (local only) ---

  selectDevice(id: string, toggle = false): void {
    if (!toggle) {
      this.multi_selected_fixture_ids = new Set();
      this.selected_device_id = id;
      this.selected_level = 'device';
      this.selected_fixture_id = null;
      return;
    }
    const ids = this.fixtureIdsForDevice(id);
    const all = ids.length > 0 && ids.every((fixtureId) => this.multi_selected_fixture_ids.has(fixtureId));
    this.multi_selected_fixture_ids = all ? without(this.multi_selected_fixture_ids, ids) : withAll(this.multi_selected_fixture_ids, ids);
  }

  selectFixture(deviceId: string, fixtureId: string, toggle = false): void {
    if (!toggle) {
      this.multi_selected_fixture_ids = new Set();
    } else {
      let seeded = this.multi_selected_fixture_ids;
      if (seeded.size === 0) {
        if (this.selected_level === 'fixture' && this.selected_fixture_id) seeded = new Set([this.selected_fixture_id]);
        else if (this.selected_level === 'device' && this.selected_device_id) seeded = new Set(this.fixtureIdsForDevice(this.selected_device_id));
      }
      this.multi_selected_fixture_ids = seeded.has(fixtureId) ? without(seeded, [fixtureId]) : withAll(seeded, [fixtureId]);
    }
    this.selected_device_id = deviceId;
    this.selected_level = 'fixture';
    this.selected_fixture_id = fixtureId;
  }

  selectFixtureGruppe(deviceId: string, groupId: string, additive = false): void {
    const group = this.devices.find((device) => device.id === deviceId)?.fixture_gruppen?.find((candidate) => candidate.id === groupId);
    const ids = group?.fixture_ids ?? [];
    if (additive && this.multi_selected_fixture_ids.size > 0) {
      const all = ids.length > 0 && ids.every((id) => this.multi_selected_fixture_ids.has(id));
      this.multi_selected_fixture_ids = all ? without(this.multi_selected_fixture_ids, ids) : withAll(this.multi_selected_fixture_ids, ids);
    } else {
      this.multi_selected_fixture_ids = new Set(ids);
    }
    this.selected_device_id = deviceId;
    this.selected_level = 'fixture';
    if (ids.length > 0) this.selected_fixture_id = ids[0]!;
  }

  clearSelection(): void {
    this.selected_device_id = null;
    this.selected_level = null;
    this.selected_fixture_id = null;
    this.multi_selected_fixture_ids = new Set();
  }

  isFixtureSelected(id: string): boolean {
    return this.selected_fixture_ids.includes(id);
  }

  toggleExpanded(id: string): void {
    this.expanded_devices = this.expanded_devices.has(id) ? without(this.expanded_devices, [id]) : withAll(this.expanded_devices, [id]);
  }

  // --- Look-ups ---

  fixtureIdsForDevice(id: string): string[] {
    return this.devices.find((device) => device.id === id)?.fixtures.map((fixture) => fixture.id) ?? [];
  }

  findFixtureName(id: string): string {
    for (const device of this.devices) {
      const fixture = device.fixtures.find((candidate) => candidate.id === id);
      if (fixture) return fixture.name;
    }
    return id;
  }

  ungroupedFixtureIds(deviceId: string): string[] {
    const device = this.devices.find((candidate) => candidate.id === deviceId);
    return device ? ungrouped(device) : [];
  }

  findGruppeForFixture(deviceId: string, fixtureId: string): FixtureGroup | null {
    const device = this.devices.find((candidate) => candidate.id === deviceId);
    return device?.fixture_gruppen?.find((group) => group.fixture_ids.includes(fixtureId)) ?? null;
  }

  nextFreeDmxSlot(deviceId: string, universe: number, anyUniverse = false): DmxSlot {
    return freeSlot(
      this.devices.find((device) => device.id === deviceId),
      universe,
      anyUniverse,
    );
  }

  // --- Network adapters and discovery ---

  /** Fetches the adapters; without a known selection the first one is chosen. */
  async loadInterfaces(): Promise<void> {
    try {
      const interfaces = await bridge.listNetworkInterfaces();
      this.interfaces = interfaces;
      const known = interfaces.some((candidate) => candidate.ip_adresse === this.selected_interface);
      if (!known && interfaces.length > 0) await this.setInterface(interfaces[0]!.ip_adresse);
    } catch (error) {
      reportError('devices.interfaces', error);
    }
  }

  async setInterface(ip: string): Promise<void> {
    await bridge.setNetworkInterface(ip);
    this.selected_interface = ip;
    writeItem(this.storage, NETWORK_INTERFACE_KEY, ip);
    await this.applyConfig();
  }

  /** Art-Net and Advatek discovery on the chosen adapter, both at once (each waits 3000 ms). */
  async startDiscovery(): Promise<void> {
    const bindIp = this.selected_interface;
    if (!bindIp) return;
    this.discovery_running = true;
    this.discovered_devices = [];
    const adapter = this.interfaces.find((candidate) => candidate.ip_adresse === bindIp);
    const broadcast = adapter?.broadcast ? adapter.broadcast : null;
    const [artnet, advatek] = await Promise.allSettled([
      bridge.startArtnetDiscovery(bindIp, broadcast),
      bridge.startAdvatekDiscovery(bindIp, broadcast),
    ]);
    if (this.selected_interface !== bindIp) {
      this.discovery_running = false;
      return;
    }
    if (artnet.status === 'rejected') reportError('devices.discovery.artnet', artnet.reason);
    if (advatek.status === 'rejected') reportError('devices.discovery.advatek', advatek.reason);
    this.discovered_devices = mergeDiscovered(
      advatek.status === 'fulfilled' ? ((advatek.value ?? []) as unknown as AdvatekReply[]) : [],
      artnet.status === 'fulfilled' ? ((artnet.value ?? []) as unknown as ArtNetReply[]) : [],
    );
    this.discovery_running = false;
  }

  /** A discovered controller becomes a device of the protocol it speaks. */
  async addDiscoveredDevice(row: DiscoveredDevice): Promise<Device> {
    if (row.advatek) {
      const protocol = row.advatek.protokoll ?? '';
      if (protocol === 'Art-Net') return this.addDevice(row.name, row.ip_adresse, 6454);
      if (protocol !== '' && protocol !== 'sACN') {
        reportError('devices.addDiscovered', `Unknown Advatek protocol '${protocol}' for ${row.ip_adresse} — defaulting to sACN`);
      }
      return this.addUdpProtocolDevice(row.name, row.ip_adresse, 5568, 'Sacn');
    }
    return this.addDevice(row.name, row.ip_adresse, row.artnet?.port ?? 6454);
  }

  // --- Internals ---

  private async reload(): Promise<void> {
    this.setDevices((await bridge.listDevices()) as unknown as Device[]);
  }

  private appendAndSelect(device: Device): void {
    this.setDevices([...this.devices, device]);
    this.expanded_devices = withAll(this.expanded_devices, [device.id]);
    this.selectDevice(device.id);
  }

  private patchDevice(id: string, change: (device: Device) => Device): void {
    this.setDevices(this.devices.map((device) => (device.id === id ? change(device) : device)));
  }

  private patchFixture(deviceId: string, fixtureId: string, change: (fixture: Fixture) => Fixture): void {
    this.patchDevice(deviceId, (device) => ({
      ...device,
      fixtures: device.fixtures.map((fixture) => (fixture.id === fixtureId ? change(fixture) : fixture)),
    }));
  }

  private async groupOperation(name: string, call: Promise<unknown>, deviceId: string, change: (device: Device) => Device): Promise<void> {
    try {
      await call;
      this.patchDevice(deviceId, change);
    } catch (error) {
      reportError(`devices.${name}`, error);
    }
  }

  /** Selected ids of devices and fixtures that no longer exist are dropped. */
  private dropMissingSelection(): void {
    const fixtures = new Set<string>();
    for (const device of this.devices) for (const fixture of device.fixtures) fixtures.add(fixture.id);
    if (this.multi_selected_fixture_ids.size > 0) {
      const kept = [...this.multi_selected_fixture_ids].filter((id) => fixtures.has(id));
      if (kept.length !== this.multi_selected_fixture_ids.size) this.multi_selected_fixture_ids = new Set(kept);
    }
    if (this.selected_device_id && !this.devices.some((device) => device.id === this.selected_device_id)) this.clearSelection();
    else if (this.selected_fixture_id && !fixtures.has(this.selected_fixture_id)) {
      this.selected_fixture_id = null;
      if (this.selected_level === 'fixture') this.selected_level = 'device';
    }
  }
}

/**
 * The list as the project holds it, with keys sorted: the back end's replies may order members
 * differently, and a device's connection status is no change of the project.
 */
/**
 * Equal as their JSON texts would be, with members in any order and every "status" member left
 * out (a device's status changes without any change of the project). Walks both values once and
 * stops at the first difference.
 */
export function sameContent(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameContent(a[i] ?? null, b[i] ?? null)) return false;
    return true;
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  let members = 0;
  for (const key of Object.keys(left)) {
    if (key === 'status' || left[key] === undefined) continue;
    members++;
    if (!sameContent(left[key], right[key])) return false;
  }
  for (const key of Object.keys(right)) if (key !== 'status' && right[key] !== undefined) members--;
  return members === 0;
}

export interface AdvatekReply {
  ip_adresse: string;
  mac_adresse?: string;
  modell?: string;
  firmware?: string;
  nickname?: string;
  generation?: string;
  protokoll?: string;
  anzahl_outputs?: number;
}

export interface ArtNetReply {
  ip_adresse: string;
  kurzname?: string;
  langname?: string;
  mac_adresse?: string;
  firmware_version?: number | string;
  universen_eingang?: number[];
  universen_ausgang?: number[];
  anzahl_ports?: number;
  port?: number;
}

export interface DiscoveredDevice {
  quelle: 'Advatek' | 'ArtNet';
  name: string;
  ip_adresse: string;
  typ: string;
  details: string;
  advatek?: AdvatekReply;
  artnet?: ArtNetReply;
}

/** One list of both discoveries: Advatek rows first, then Art-Net nodes at addresses not yet listed. */
export function mergeDiscovered(advatek: AdvatekReply[], artnet: ArtNetReply[]): DiscoveredDevice[] {
  const rows: DiscoveredDevice[] = advatek.map((reply) => ({
    quelle: 'Advatek',
    name: reply.nickname || reply.modell || `Advatek ${reply.ip_adresse}`,
    ip_adresse: reply.ip_adresse,
    typ: reply.protokoll ? `${reply.generation ?? ''} · ${reply.protokoll}` : (reply.generation ?? ''),
    details: reply.firmware ?? '',
    advatek: reply,
  }));
  const listed = new Set(rows.map((row) => row.ip_adresse));
  for (const reply of artnet) {
    if (listed.has(reply.ip_adresse)) continue;
    listed.add(reply.ip_adresse);
    const outputs = reply.universen_ausgang ?? [];
    rows.push({
      quelle: 'ArtNet',
      name: reply.kurzname || `Art-Net ${reply.ip_adresse}`,
      ip_adresse: reply.ip_adresse,
      typ: 'Art-Net',
      details: outputs.length > 0 ? `Uni ${outputs.join(', ')}` : '',
      artnet: reply,
    });
  }
  return rows;
}

const without = (set: Set<string>, ids: string[]) => {
  const next = new Set(set);
  for (const id of ids) next.delete(id);
  return next;
};
const withAll = (set: Set<string>, ids: string[]) => new Set([...set, ...ids]);

export const devices = new DevicesStore(browserStorage());
