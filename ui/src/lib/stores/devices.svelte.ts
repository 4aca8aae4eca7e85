// The devices store: the back end's device list, the selection of devices and fixtures every view
// shares, and wrappers of the device, fixture and group commands that keep the local list current
// without waiting for the next "geraete-aktualisiert". Device and fixture failures reach the caller;
// group failures are reported and change nothing. Network adapters and discovery are the network
// store's.
import * as bridge from '../bridge/commands';
import { listen } from '../bridge/events';
import { reportError } from '../bridge/report';
import type { UnlistenFn } from '../bridge/ipc';
import { documentChanged } from './document-changes';
import {
  nextFreeDmxSlot as freeSlot,
  sameContent,
  ungroupedFixtureIds as ungrouped,
  withFixtureReordered,
  withFixtureUnassigned,
  withGroupAssigned,
  type Device,
  type DmxSlot,
  type Fixture,
  type FixtureFields,
  type FixtureGroup,
  type FixtureOptionalFields,
} from '../model/device-math';

/** Whether replacing the list counts as a change of the project document. */
export type ChangeMark = 'always' | 'if-different' | 'never';

export type SelectionLevel = 'device' | 'fixture' | null;

/** What the devices store needs of the effects store when fixtures go away. */
export interface SlotFixtureRemover {
  removeFixturesFromSlots(ids: string[]): Promise<void>;
}

export class DevicesStore {
  devices = $state.raw<Device[]>([]);
  loading = $state(false);
  selected_device_id = $state<string | null>(null);
  selected_level = $state<SelectionLevel>(null);
  selected_fixture_id = $state<string | null>(null);
  multi_selected_fixture_ids = $state.raw<Set<string>>(new Set());
  expanded_devices = $state.raw<Set<string>>(new Set());

  slots: SlotFixtureRemover | null = null;
  private unlisten: UnlistenFn | null = null;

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

  async addFixture(deviceId: string, fixture: FixtureFields, colorOrder?: number[] | null): Promise<void> {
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

  async updateFixture(deviceId: string, fixtureId: string, fixture: FixtureFields, optional: FixtureOptionalFields = {}): Promise<void> {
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
    const input: FixtureFields = {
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

const without = (set: Set<string>, ids: string[]) => {
  const next = new Set(set);
  for (const id of ids) next.delete(id);
  return next;
};
const withAll = (set: Set<string>, ids: string[]) => new Set([...set, ...ids]);

export const devices = new DevicesStore();
