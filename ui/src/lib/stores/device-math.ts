// Pure rules over the device list: DMX address arithmetic and the local effects of the group
// commands. Nothing here touches the bridge.

export interface Fixture {
  id: string;
  name: string;
  led_type: string;
  start_address: number;
  universe: number;
  led_count: number;
  pixel_offset?: number;
  color_order?: number[];
  color_temperature_kelvin?: number;
  matrix_breite?: number;
  matrix_serpentin?: boolean;
  matrix_vertikal?: boolean;
  matrix_start?: string;
  channel_align?: boolean;
  reverse?: boolean;
  [key: string]: unknown;
}
export interface FixtureGroup {
  id: string;
  name: string;
  fixture_ids: string[];
}
export interface Device {
  id: string;
  name: string;
  protocol?: unknown;
  connection?: { ip: string; port: number };
  fixtures: Fixture[];
  fixture_gruppen?: FixtureGroup[];
  sacn_priority?: number;
  export_konfiguration?: unknown;
  [key: string]: unknown;
}

export function channelsPerLed(ledType: string): number {
  if (ledType === 'RGBW') return 4;
  if (ledType === 'RGBCCT') return 5;
  if (ledType === 'CCT') return 2;
  return 3;
}

export interface DmxSlot {
  universe: number;
  address: number;
}

/** Where a new fixture can start behind the fixtures of `device`. */
export function nextFreeDmxSlot(device: Device | undefined, universe: number, anyUniverse: boolean): DmxSlot {
  if (!device) return { universe, address: 1 };
  let cu = universe;
  let ca = 1;
  for (const fixture of device.fixtures) {
    const c = channelsPerLed(fixture.led_type);
    let z = fixture.universe;
    let k = fixture.start_address;
    let remaining = fixture.led_count;
    let e = 0;
    while (remaining > 0) {
      if (k < 1 || k > 512) {
        z += 1;
        k = 1;
      }
      let room = 512 - (k - 1);
      let x = k;
      while (remaining > 0 && room > 0) {
        const need = c - e;
        if (need <= room) {
          room -= need;
          x += need;
          remaining--;
          e = 0;
        } else if (fixture.channel_align) {
          x += room;
          e += room;
          room = 0;
        } else {
          break;
        }
      }
      if (anyUniverse) {
        if (z > cu || (z === cu && x > ca)) {
          cu = z;
          ca = x;
        }
      } else if (z === universe && x > ca) {
        ca = x;
      }
      z += 1;
      k = 1;
    }
  }
  if (ca > 512) return nextFreeDmxSlot(device, cu + 1, anyUniverse);
  return { universe: cu, address: ca };
}

// --- Local effects of the group commands ---

const groupsOf = (device: Device) => device.fixture_gruppen ?? [];
const withoutFixture = (groups: FixtureGroup[], fixtureId: string) =>
  groups.map((group) => (group.fixture_ids.includes(fixtureId) ? { ...group, fixture_ids: group.fixture_ids.filter((id) => id !== fixtureId) } : group));

export function withGroupAssigned(device: Device, groupId: string, fixtureId: string, position: number | null | undefined): Device {
  const groups = withoutFixture(groupsOf(device), fixtureId).map((group) => {
    if (group.id !== groupId) return group;
    const ids = [...group.fixture_ids];
    const at = position === null || position === undefined || position > ids.length ? ids.length : Math.max(0, position);
    ids.splice(at, 0, fixtureId);
    return { ...group, fixture_ids: ids };
  });
  return { ...device, fixture_gruppen: groups };
}

export function withFixtureUnassigned(device: Device, fixtureId: string): Device {
  return { ...device, fixture_gruppen: withoutFixture(groupsOf(device), fixtureId) };
}

export function withFixtureReordered(device: Device, groupId: string, fixtureId: string, newIndex: number): Device {
  const groups = groupsOf(device).map((group) => {
    if (group.id !== groupId || !group.fixture_ids.includes(fixtureId)) return group;
    const ids = group.fixture_ids.filter((id) => id !== fixtureId);
    ids.splice(Math.max(0, Math.min(newIndex, ids.length)), 0, fixtureId);
    return { ...group, fixture_ids: ids };
  });
  return { ...device, fixture_gruppen: groups };
}

/** The device's fixtures that are in none of its groups, in fixture order. */
export function ungroupedFixtureIds(device: Device): string[] {
  const grouped = new Set(groupsOf(device).flatMap((group) => group.fixture_ids));
  return device.fixtures.filter((fixture) => !grouped.has(fixture.id)).map((fixture) => fixture.id);
}
