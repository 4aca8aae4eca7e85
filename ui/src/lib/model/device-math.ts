// The device records as the UI holds them and pure rules over the device list: DMX address
// arithmetic, the local effects of the group commands, and when two lists hold the same project
// content. Nothing here touches the bridge.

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

/** The fixture values `add_fixture` and `update_fixture` always carry. */
export interface FixtureFields {
  universe: number;
  name: string;
  ledType: string;
  startAddress: number;
  ledCount: number;
  pixelOffset: number;
}

/** The optional fields of `update_fixture`; each one left out keeps its old value. */
export interface FixtureOptionalFields {
  colorOrder?: number[] | null;
  colorTemperatureKelvin?: number | null;
  matrixBreite?: number | null;
  matrixSerpentin?: boolean | null;
  matrixVertikal?: boolean | null;
  matrixStart?: string | null;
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
