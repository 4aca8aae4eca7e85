// Rules of the preset editor: the fixture ticks it starts with, which slots drive a fixture and
// which would be skipped, the slots and the sequence a save stores, and when save is offered.
import type { Device } from '../lib/model/device-math';
import type { SlotSnapshot } from '../lib/model/effect-definitions';
import type { Preset } from '../lib/model/project-document';
import { PALETTE, type Sequence } from '../lib/model/sequence-edits';

/** The eight preset colours: the palette the timeline colours its segments with. */
export const PRESET_COLORS: readonly string[] = PALETTE;

export const randomPresetColor = (random: () => number = Math.random) =>
  PRESET_COLORS[Math.min(PRESET_COLORS.length - 1, Math.floor(random() * PRESET_COLORS.length))]!;

export type Ticks = Record<string, boolean>;

const hasTargets = (slot: Pick<SlotSnapshot, 'target_fixture_ids'>) => Array.isArray(slot.target_fixture_ids) && slot.target_fixture_ids.length > 0;

export const allFixtureIds = (devices: readonly Device[]) => devices.flatMap((device) => device.fixtures.map((fixture) => fixture.id));

/** Every fixture when no slot is considered or one drives all; else exactly the slots' targets. */
export function initialTicks(devices: readonly Device[], slots: readonly SlotSnapshot[]): Ticks {
  const everything = slots.length === 0 || slots.some((slot) => !hasTargets(slot));
  const named = new Set(slots.flatMap((slot) => slot.target_fixture_ids ?? []));
  const ticks: Ticks = {};
  for (const id of allFixtureIds(devices)) ticks[id] = everything || named.has(id);
  return ticks;
}

export const drives = (slot: Pick<SlotSnapshot, 'target_fixture_ids'>, fixtureId: string) =>
  !hasTargets(slot) || slot.target_fixture_ids!.includes(fixtureId);

export const tickedIds = (devices: readonly Device[], ticks: Ticks) => allFixtureIds(devices).filter((id) => ticks[id]);

/** "all", "some" or "none" of the device's fixtures ticked. */
export function deviceTickState(device: Device, ticks: Ticks): 'all' | 'some' | 'none' {
  const ticked = device.fixtures.filter((fixture) => ticks[fixture.id]).length;
  if (ticked === 0) return 'none';
  return ticked === device.fixtures.length ? 'all' : 'some';
}

/** A device checkbox click: ticks all of its fixtures unless all are ticked, then unticks them. */
export function toggleDeviceTicks(device: Device, ticks: Ticks): Ticks {
  const on = deviceTickState(device, ticks) !== 'all';
  const next = { ...ticks };
  for (const fixture of device.fixtures) next[fixture.id] = on;
  return next;
}

export function setAllTicks(devices: readonly Device[], on: boolean): Ticks {
  const ticks: Ticks = {};
  for (const id of allFixtureIds(devices)) ticks[id] = on;
  return ticks;
}

/** Slots a save would drop: one for all fixtures with nothing ticked, one with targets none ticked. */
export function skippedSlots(slots: readonly SlotSnapshot[], ticks: Ticks): SlotSnapshot[] {
  const anyTicked = Object.values(ticks).some(Boolean);
  return slots.filter((slot) => (hasTargets(slot) ? !slot.target_fixture_ids!.some((id) => ticks[id]) : !anyTicked));
}

/** The slots as saved: a slot for all fixtures gets the ticked list (none when all are ticked). */
export function savedSlots(slots: readonly SlotSnapshot[], devices: readonly Device[], ticks: Ticks): SlotSnapshot[] {
  const ticked = tickedIds(devices, ticks);
  const all = allFixtureIds(devices);
  const everyTicked = all.length > 0 && ticked.length === all.length;
  const saved: SlotSnapshot[] = [];
  for (const slot of slots) {
    if (!hasTargets(slot)) {
      saved.push({ ...slot, target_fixture_ids: everyTicked ? null : ticked });
      continue;
    }
    const kept = slot.target_fixture_ids!.filter((id) => ticks[id]);
    if (kept.length > 0) saved.push({ ...slot, target_fixture_ids: kept });
  }
  return saved;
}

export interface EditorContext {
  /** The edited preset, or none for a new one. */
  edited: Preset | null;
  fromSequencer: boolean;
  /** The sequence loaded in the sequencer, as it is now, and its sanitised form. */
  loaded: Sequence | null;
  sanitizedLoaded: Sequence | null;
}

export const isShow = (context: Pick<EditorContext, 'edited' | 'fromSequencer'>) =>
  context.edited ? context.edited.sequence !== null : context.fromSequencer;

/**
 * The sequence a save stores, which is also the one the show card shows. An edited show keeps its
 * stored sequence unless that very sequence is loaded, then its edited state is taken: renaming
 * show A while show B is loaded must not store B under A's name.
 */
export function savedSequence(context: EditorContext): Sequence | null {
  const { edited } = context;
  if (edited) {
    if (!edited.sequence) return null;
    if (context.loaded && context.loaded.id === edited.sequence.id && context.sanitizedLoaded) return context.sanitizedLoaded;
    return edited.sequence;
  }
  return context.fromSequencer ? context.sanitizedLoaded : null;
}

export function canSave(input: { name: string; show: boolean; sequence: Sequence | null; shownSlots: number; fixtureCount: number; tickedCount: number }): boolean {
  if (!input.name.trim()) return false;
  if (input.show) return input.sequence !== null;
  return input.shownSlots > 0 && !(input.fixtureCount > 0 && input.tickedCount === 0);
}

export type PresetWrite =
  | { op: 'save'; name: string; description: string; slots: SlotSnapshot[]; color: string; sequence: Sequence | null }
  | { op: 'update'; id: string; name: string; description: string; slots: SlotSnapshot[]; color: string; sequence: Sequence | null };

/** The store call a save makes, or nothing when there is no name or nothing to store. */
export function presetWrite(
  input: { name: string; description: string; color: string; slots: readonly SlotSnapshot[]; devices: readonly Device[]; ticks: Ticks },
  context: EditorContext,
): PresetWrite | null {
  const name = input.name.trim();
  if (!name) return null;
  const sequence = savedSequence(context);
  const slots = sequence ? [] : savedSlots(input.slots, input.devices, input.ticks);
  if (slots.length === 0 && !sequence) return null;
  const description = input.description.trim();
  return context.edited
    ? { op: 'update', id: context.edited.id, name, description, slots, color: input.color, sequence }
    : { op: 'save', name, description, slots, color: input.color, sequence };
}
